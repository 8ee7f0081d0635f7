/*
 * Turns observer calls and routine callbacks into RecordedEvents, which all pass through record().
 * That keeps the event, asks the hook and applies the stop rules; each caller then translates the
 * Answer into its own reply type. Tests read the kept list through render() and percents().
 */
#include "tests/support/event_recorder.h"

#include "catalogue/catalogue.h"

namespace ombrex::test {

// The instance lives as long as the process, so events and stop rules carry over between tests
// until reset() is called.
EventRecorder& recorder() {
    static EventRecorder instance;
    return instance;
}

void EventRecorder::reset() {
    events.clear();
    stopAtNumber = 0;
    stopAtKind = false;
    stopKind = EventKind::Begin;
    hook = nullptr;
}

Answer EventRecorder::record(RecordedEvent e) {
    // Stored before the hook runs, so the hook sees the kept copy and the count below includes
    // this event.
    events.push_back(e);
    Answer answer = hook ? hook(events.back()) : Answer::GoOn;
    // With stopAtNumber 3 only the third event is stopped by this rule; it also overrides a
    // Replace from the hook.
    if (stopAtNumber != 0 && int(events.size()) == stopAtNumber) answer = Answer::Stop;
    if (stopAtKind && e.kind == stopKind) answer = Answer::Stop;
    return answer;
}

namespace {

Reply replyOf(Answer a) { return a == Answer::Stop ? Reply::Stop : Reply::GoOn; }

EventKind kindOf(OutcomeKind k) {
    switch (k) {
        case OutcomeKind::Done: return EventKind::Done;
        case OutcomeKind::Skipped: return EventKind::Skipped;
        case OutcomeKind::BadPassword: return EventKind::Password;
        // Every other outcome is recorded as Crc; the exact one stays in the event's outcome
        // field.
        default: return EventKind::Crc;
    }
}

}  // namespace

Reply EventRecorder::entryBegin(const EntryRecord& entry) {
    // The name is kept as a string but the entry only as a pointer, which is valid no longer than
    // the record itself.
    return replyOf(record(RecordedEvent{entry.name, EventKind::Begin, 0, {}, 0, &entry}));
}

Reply EventRecorder::progress(const EntryRecord& entry, int percent) {
    return replyOf(record(RecordedEvent{entry.name, EventKind::Percent, percent, {}, 0, &entry}));
}

OverwriteChoice EventRecorder::existingFile(const EntryRecord& entry) {
    Answer a = record(RecordedEvent{entry.name, EventKind::Ask, 0, {}, 0, &entry});
    // A plain GoOn keeps the existing file.
    return a == Answer::Stop ? OverwriteChoice::Stop : a == Answer::Replace ? OverwriteChoice::Replace : OverwriteChoice::Keep;
}

Reply EventRecorder::entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) {
    return replyOf(record(RecordedEvent{entry.name, kindOf(outcome.kind), 0, outcome, 0, &entry}));
}

int recordingCallback(const EntryRecord* entry, int code, int detail) {
    // A negative code is recorded as Begin, zero and above as a percentage.
    RecordedEvent e{entry ? std::string(entry->name) : "?", code >= 0 ? EventKind::Percent : EventKind::Begin,
                    code >= 0 ? code : 0, {}, detail, entry};
    return recorder().record(e) == Answer::Stop ? 1 : 0;
}

std::string eventToken(const RecordedEvent& e) {
    switch (e.kind) {
        case EventKind::Percent: return std::to_string(e.percent) + "%";
        case EventKind::Begin: return "begin";
        case EventKind::Done: return "done";
        case EventKind::Ask: return "ask";
        case EventKind::Crc: return "crc";
        case EventKind::Password: return "password";
        case EventKind::Skipped: return "skipped";
    }
    return "?";
}

std::string EventRecorder::render(bool allPercents) const {
    std::string out;
    const std::string* last = nullptr;
    for (const RecordedEvent& e : events) {
        // Skipped before the name is written, so an entry with nothing but lower percentages does
        // not show at all.
        if (!allPercents && e.kind == EventKind::Percent && e.percent != 100) continue;
        // Only neighbouring events are grouped: a, b, a gives the name a twice, while two
        // successive entries of the same name share one group.
        if (!last || *last != e.name) {
            if (last) out += "; ";
            out += e.name + ":";
            last = &e.name;
        }
        out += " " + eventToken(e);
    }
    return out;
}

std::vector<int> EventRecorder::percents() const {
    std::vector<int> out;
    for (const RecordedEvent& e : events)
        if (e.kind == EventKind::Percent) out.push_back(e.percent);
    return out;
}

}  // namespace ombrex::test
