#include "tests/support/event_recorder.h"

#include "catalogue/catalogue.h"

namespace ombrex::test {

EventRecorder& recorder() {
    static EventRecorder instance;
    return instance;
}

void EventRecorder::reset() { *this = EventRecorder{}; }

int recordingCallback(const EntryRecord* entry, int code, int detail) {
    EventRecorder& r = recorder();
    RecordedEvent e{entry ? std::string(entry->name) : "?", code, detail, entry};
    r.events.push_back(e);
    int answer = r.hook ? r.hook(e) : 0;
    if (r.stopAtNumber != 0 && int(r.events.size()) == r.stopAtNumber) answer = 1;
    if (r.stopAtPair && code == r.stopCode && detail == r.stopDetail) answer = 1;
    return answer;
}

std::string eventToken(int code, int detail) {
    if (code >= 0) return std::to_string(code) + "%";
    if (code == -1 && detail == 0) return "begin";
    if (code == -1 && detail == -1) return "done";
    if (code == -2 && detail == 0) return "ask";
    if (code == -2 && detail == -2) return "crc";
    if (code == -3 && detail == -3) return "password";
    if (code == -4 && detail == -4) return "skipped";
    return "?(" + std::to_string(code) + "," + std::to_string(detail) + ")";
}

std::string EventRecorder::render(bool allPercents) const {
    std::string out;
    const std::string* last = nullptr;
    for (const RecordedEvent& e : events) {
        if (!allPercents && e.code >= 0 && e.code != 100) continue;
        if (!last || *last != e.name) {
            if (last) out += "; ";
            out += e.name + ":";
            last = &e.name;
        }
        out += " " + eventToken(e.code, e.detail);
    }
    return out;
}

std::vector<int> EventRecorder::percents() const {
    std::vector<int> out;
    for (const RecordedEvent& e : events)
        if (e.code >= 0) out.push_back(e.code);
    return out;
}

}  // namespace ombrex::test
