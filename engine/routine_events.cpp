#include "engine/routine_events.h"

#include "methods/progress.h"

namespace ombrex {

namespace {

int routineEvent(void* context, int code, int detail) {
    const RoutineEvents& r = *static_cast<const RoutineEvents*>(context);
    if (!r.observer || !r.entry) return 0;
    Reply reply = Reply::GoOn;
    if (code >= 0)
        reply = r.observer->progress(*r.entry, code);
    else if (code == event::EntryBegin && detail == 0)
        reply = r.observer->entryBegin(*r.entry);
    return reply == Reply::Stop ? 1 : 0;
}

}  // namespace

void routeRoutineEvents(RoutineEvents* events) {
    eventRecorder = events ? routineEvent : nullptr;
    eventRecorderContext = events;
}

}  // namespace ombrex
