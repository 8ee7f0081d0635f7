// The events that a routine tells its decoding context's observer (its begin
// and its percentages), handed to an ExtractObserver about the entry being
// decoded.
#pragma once

#include "catalogue/catalogue.h"
#include "engine/extract_observer.h"
#include "methods/decode_context.h"

namespace ombrex {

class RoutineEvents final : public DecodeObserver {
public:
    explicit RoutineEvents(ExtractObserver* o) : observer(o) {}

    ExtractObserver* observer;           // null: the events go nowhere
    const EntryRecord* entry = nullptr;  // the entry the routine decodes

    bool entryBegin() override;
    bool progress(int percent) override;
};

}  // namespace ombrex
