// An ExtractObserver that records every event of a run, and can be told to
// stop the run at the n-th event or at a given kind of event.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/extract_observer.h"

namespace ombrex::test {

enum class EventKind { Begin, Percent, Done, Ask, Crc, Password, Skipped };

struct RecordedEvent {
    std::string name;  // the entry's kept name
    EventKind kind;
    int percent = 0;       // Percent
    EntryOutcome outcome;  // Done, Crc, Password, Skipped
    int detail = 0;        // recordingCallback's events: the detail the routine sent
    const EntryRecord* entry = nullptr;  // the observer's events: the entry itself
};

// What a hook answers; Replace counts only at Ask.
enum class Answer { GoOn, Stop, Replace };

struct EventRecorder final : ExtractObserver {
    std::vector<RecordedEvent> events;
    int stopAtNumber = 0;               // 1-based; 0: never
    bool stopAtKind = false;            // stop at the first event of stopKind
    EventKind stopKind = EventKind::Begin;
    // Called for every event before the stop rules; Stop stops, and Replace
    // answers the question about an existing file.
    std::function<Answer(const RecordedEvent&)> hook;

    // Forgets the events and every stop rule.
    void reset();
    void stopAt(int number) { stopAtNumber = number; }
    void stopAtEvent(EventKind kind) {
        stopAtKind = true;
        stopKind = kind;
    }

    // Compact form of the events: entries separated by "; ", each "name:" and
    // its events: "begin", "done", "ask", "crc", "password", "skipped", "N%".
    // Without allPercents only the 100 percent events are shown.
    std::string render(bool allPercents = false) const;
    // The percentages sent, in order, over all entries.
    std::vector<int> percents() const;

    Reply entryBegin(const EntryRecord& entry) override;
    Reply progress(const EntryRecord& entry, int percent) override;
    OverwriteChoice existingFile(const EntryRecord& entry) override;
    Reply entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) override;

    // Keeps e and answers it: the hook, then the stop rules.
    Answer record(RecordedEvent e);
};

// One recorder for the tests of a process.
EventRecorder& recorder();
// The ProgressCallback of a routine run on its own (routine_run.h), which
// feeds recorder() the routine's begin and percent events.
int recordingCallback(const EntryRecord* entry, int code, int detail);
// The token render() uses for one event.
std::string eventToken(const RecordedEvent& e);

}  // namespace ombrex::test
