/*
 * Forwards a routine's events with the current entry; with observer or entry null, the answer is
 * true.
 */
#include "engine/routine_events.h"

namespace ombrex {

bool RoutineEvents::entryBegin() {
    return !observer || !entry || observer->entryBegin(*entry) != Reply::Stop;
}

bool RoutineEvents::progress(int percent) {
    return !observer || !entry || observer->progress(*entry, percent) != Reply::Stop;
}

}  // namespace ombrex
