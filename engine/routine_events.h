// The events that a routine sends while it decodes (its begin and its
// percentages), handed to an ExtractObserver about the entry being decoded.
#pragma once

#include "catalogue/catalogue.h"
#include "engine/extract_observer.h"

namespace ombrex {

struct RoutineEvents {
    ExtractObserver* observer;  // null: the events go nowhere
    const EntryRecord* entry;   // the entry the routine decodes
};

// The routines of the calling thread send their events to `events` until the
// next call; null ends that. events must outlive the routines it serves.
void routeRoutineEvents(RoutineEvents* events);

}  // namespace ombrex
