// A ProgressCallback that records every event of a run, and can be told to
// stop the run at the n-th event or at a given kind of event.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ombrex {
struct EntryRecord;
}

namespace ombrex::test {

struct RecordedEvent {
    std::string name;  // the kept name of the event's entry
    int code;
    int detail;
    const EntryRecord* entry;  // the entry the event came with
};

// One recorder for the process, since the callback is a plain function.
struct EventRecorder {
    std::vector<RecordedEvent> events;
    int stopAtNumber = 0;               // 1-based; 0: never
    bool stopAtPair = false;            // stop at the first (stopCode, stopDetail)
    int stopCode = 0, stopDetail = 0;
    // Called for every event before the stop rules; a non-zero answer stops.
    std::function<int(const RecordedEvent&)> hook;

    // Forgets the events and every stop rule.
    void reset();
    void stopAt(int number) { stopAtNumber = number; }
    void stopAtEvent(int code, int detail) {
        stopAtPair = true;
        stopCode = code;
        stopDetail = detail;
    }

    // Compact form of the events: entries separated by "; ", each "name:" and
    // its events: "begin", "done", "ask", "crc", "password", "skipped", "N%".
    // Without allPercents only the 100 percent events are shown.
    std::string render(bool allPercents = false) const;
    // The percentages sent, in order, over all entries.
    std::vector<int> percents() const;
};

EventRecorder& recorder();
// The ProgressCallback that feeds recorder().
int recordingCallback(const EntryRecord* entry, int code, int detail);
// The token render() uses for one event.
std::string eventToken(int code, int detail);

}  // namespace ombrex::test
