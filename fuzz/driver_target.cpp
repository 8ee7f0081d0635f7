// The whole driver on arbitrary archives, testing only or extracting into a
// scratch folder. The input starts with five bytes: the run's flags, the
// callback's behaviour, the entries to deselect, the entries whose output file
// exists before the run, and whether the run before this one was cancelled;
// the archive follows.
//
// Checked after every run: a result the driver may give; one group of events
// per processed entry, in list order, each one an event the driver sends; every
// entry reported done has a file whose CRC-32 is the entry's once the run is
// over (its file may be finished on a worker after it is told); nothing appeared
// outside the destination and the archive is unchanged; no partial file was
// left; a file that existed before changed only where the run was allowed to
// replace it; testing wrote nothing at all.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/decode_ahead.h"
#include "engine/output_finisher.h"
#include "engine/extract_driver.h"
#include "fuzz/catalogue_model.h"
#include "fuzz/harness.h"
#include "methods/progress.h"
#include "tests/support/run_result.h"

using namespace ombrex;
using namespace ombrex::fuzz;
namespace fs = std::filesystem;

namespace {

// The archive the tests open.
Archive opened;

// The destination lies a few folders below the folder that is watched, with
// the archive and a bystander file beside those folders.
const char* const destinationLevels[] = {"d1", "d1/d2", "d1/d2/d3", "d1/d2/d3/dest"};

struct Layout {
    std::string root;         // watched: nothing may appear here but what we made
    std::string archive;
    std::string bystander;
    std::string destination;  // as handed to the driver
};

const Layout& layout() {
    static const Layout l = [] {
        Layout made;
        made.root = pathIn(workFolder(), "run");
        made.archive = pathIn(made.root, "archive.zip");
        made.bystander = pathIn(made.root, "bystander.txt");
        made.destination = (fs::path(made.root) / "d1" / "d2" / "d3" / "dest").string();
        return made;
    }();
    return l;
}
const char bystanderText[] = "not to be touched";

// A path as the system names it, and as a key for comparing paths the way
// the system does.
std::string systemPath(std::string enginePath) {
#ifndef _WIN32
    std::replace(enginePath.begin(), enginePath.end(), '\\', '/');
#endif
    return enginePath;
}
std::string pathKey(const std::string& path) {
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
#ifdef _WIN32
    // Windows ignores case and drops trailing dots and blanks of a component.
    std::string trimmed;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '/') {
            while (!trimmed.empty() && trimmed.back() != '/' &&
                   (trimmed.back() == '.' || trimmed.back() == ' '))
                trimmed.pop_back();
            if (i < key.size()) trimmed += '/';
        } else {
            trimmed += char(std::tolower(static_cast<unsigned char>(key[i])));
        }
    }
    key = trimmed;
#endif
    return key;
}

struct Run {
    ExtractOptions options;
    bool withCallback;
    bool deleteOnAsk;
    std::vector<const EntryRecord*> processed;
    std::map<std::string, std::string> existing;   // key: content before the run
    std::map<std::string, std::string> completed;  // key: content of the entry last done there
    std::map<std::string, const EntryRecord*> done;  // key: the entry last done there
    std::set<std::string> confirmed;               // keys removed at AskOverwrite
};
Run run;

bool testOnly() { return run.options.testOnly; }
bool storedFolders() { return run.options.storedFolders; }

bool outputPathOf(const char* name, std::string* path) {
    char out[pathBufferSize];
    if (!formOutputPath(out, layout().destination.c_str(), name, storedFolders())) return false;
    *path = systemPath(out);
    return true;
}

int driverEvent(const EntryRecord* entry, int code, int detail) {
    int answer = recordEvent(entry, code, detail);
    const RecordedEvent& e = recorder.events.back();
    uint8_t attributes = uint8_t(entry->externalAttributes);
    // A name that ends in a separator is a folder's, whatever its attributes say.
    bool regular = (attributes & 0x18) == 0 && (e.name.empty() || e.name.back() != '\\');
    std::string path;
    if (e.kind == EventKind::Ask) {
        FUZZ_EXPECT(!testOnly(), "AskOverwrite while testing");
        FUZZ_EXPECT(outputPathOf(e.name.c_str(), &path), "AskOverwrite for \"%s\", which has no output path",
                    e.name.c_str());
        if (run.deleteOnAsk) {
            std::error_code ec;
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove(path, ec);
            run.confirmed.insert(pathKey(path));
            run.done.erase(pathKey(path));
        }
    } else if (e.kind == EventKind::Done && regular && !testOnly()) {
        FUZZ_EXPECT(outputPathOf(e.name.c_str(), &path), "\"%s\" done without an output path", e.name.c_str());
        run.done[pathKey(path)] = entry;
    }
    return answer;
}

// The files of the entries done, once the run is over.
void checkDoneFiles() {
    for (const auto& [key, entry] : run.done) {
        std::string content;
        FUZZ_EXPECT(readWhole(key, &content), "\"%s\" done, but %s cannot be read", entry->name, key.c_str());
        FUZZ_EXPECT(crcOf(content.data(), content.size()) == entry->crc32,
                    "\"%s\" done, but its file does not match its CRC-32", entry->name);
        run.completed[key] = content;
    }
}

// The observer of a run: every event goes to driverEvent as the harness
// records it, with the entry and the pair of numbers that names the event.
struct DriverObserver final : ExtractObserver {
    int send(const EntryRecord& entry, int code, int detail) {
        FUZZ_EXPECT(std::find(run.processed.begin(), run.processed.end(), &entry) != run.processed.end(),
                    "an event names no entry that the run processes");
        return driverEvent(&entry, code, detail);
    }
    static Reply reply(int answer) { return answer != 0 ? Reply::Stop : Reply::GoOn; }
    Reply entryBegin(const EntryRecord& entry) override { return reply(send(entry, event::EntryBegin, 0)); }
    Reply progress(const EntryRecord& entry, int percent) override { return reply(send(entry, percent, 0)); }
    OverwriteChoice existingFile(const EntryRecord& entry) override {
        return send(entry, recorded::AskOverwrite, 0) != 0 ? OverwriteChoice::Stop : OverwriteChoice::Keep;
    }
    Reply entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) override {
        switch (outcome.kind) {
        case OutcomeKind::Done: return reply(send(entry, recorded::EntryDone, recorded::EntryDone));
        case OutcomeKind::Skipped: return reply(send(entry, recorded::EntrySkipped, recorded::EntrySkipped));
        case OutcomeKind::BadPassword: return reply(send(entry, recorded::EntryBadPassword, recorded::EntryBadPassword));
        default: return reply(send(entry, recorded::EntryCrcFailed, recorded::EntryCrcFailed));
        }
    }
};

// Makes a file that exists before the run for the entry, when its output path
// lies inside the destination.
void makeExisting(const EntryRecord* entry, int index) {
    std::string path;
    if (!outputPathOf(entry->name, &path)) return;
    fs::path lexical = fs::path(path).lexically_normal();
    std::string inside = fs::path(layout().destination).lexically_normal().string();
    if (lexical.string().compare(0, inside.size() + 1, inside + char(fs::path::preferred_separator)) != 0)
        return;
    std::error_code ec;
    if (fs::exists(lexical, ec)) return;
    fs::create_directories(lexical.parent_path(), ec);
    if (ec) return;
    std::string content = "existing " + std::to_string(index);
    FileHandle h;
    if (fileCreate(&h, path.c_str(), 0x20) != ResultCode::Ok) return;
    ignore(fileWrite(h, content.data(), uint32_t(content.size()), nullptr));
    ignore(fileSetTime(h, 0x2821, 0x6000));  // 2000-01-01 12:00
    ignore(fileClose(h));
    run.existing[pathKey(path)] = content;
}

void expectGroupHeader(const RecordedEvent& e, const EntryRecord* entry, size_t k) {
    FUZZ_EXPECT(e.entry == entry && e.name == entry->name,
                "event %s for entry %zu carries another entry (\"%s\")", kindName(e.kind),
                k, e.name.c_str());
}

// Walks the events entry by entry; returns the most severe outcome (a CRC
// failure over a bad password over a skip), Ok when none. *complete: every
// processed entry had its whole group.
ResultCode checkEvents(bool* complete) {
    const std::vector<RecordedEvent>& ev = recorder.events;
    const size_t n = ev.size();
    auto kindAt = [&](size_t i) { return i < n ? ev[i].kind : EventKind::Unknown; };
    std::set<const EntryRecord*> listed;
    for (const EntryRecord* e = opened.head; e; e = e->next) listed.insert(e);
    for (const RecordedEvent& e : ev)
        FUZZ_EXPECT(listed.count(e.entry) == 1, "an event came with an entry that is not the archive's");

    ResultCode last = ResultCode::Ok;
    size_t at = 0;
    *complete = true;
    for (size_t k = 0; k < run.processed.size(); ++k) {
        if (at == n) {
            *complete = false;
            break;
        }
        const size_t start = at;
        bool asked = kindAt(at) == EventKind::Ask;
        if (asked) ++at;
        bool begun = kindAt(at) == EventKind::Begin;
        if (begun) ++at;
        int lastPercent = -1;
        for (; kindAt(at) == EventKind::Percent; ++at) {
            FUZZ_EXPECT(ev[at].code >= lastPercent, "entry %zu: percent fell from %d to %d", k,
                        lastPercent, ev[at].code);
            lastPercent = ev[at].code;
        }
        const bool percents = lastPercent >= 0;
        const EventKind end = kindAt(at);
        switch (end) {
        case EventKind::Done:
        case EventKind::CrcFailed:
            FUZZ_EXPECT(begun && lastPercent == 100,
                        "entry %zu (\"%s\"): %s without EntryBegin and a final 100 percent", k,
                        run.processed[k]->name, kindName(end));
            if (end == EventKind::CrcFailed) last = ResultCode::CrcError;
            ++at;
            break;
        case EventKind::BadPassword:
        case EventKind::Skipped:
            // The existing-file rules come before the password check, so a bad
            // password may follow a question too.
            FUZZ_EXPECT(begun && !percents,
                        "entry %zu (\"%s\"): %s after other events than EntryBegin", k,
                        run.processed[k]->name, kindName(end));
            if (end == EventKind::BadPassword && last != ResultCode::CrcError) last = ResultCode::BadPassword;
            if (end == EventKind::Skipped && last == ResultCode::Ok) last = ResultCode::Skipped;
            ++at;
            break;
        default:
            // The run ended inside this entry: after its question, or after its
            // routine's final report.
            FUZZ_EXPECT(at == n, "entry %zu (\"%s\"): %s where its group should end", k,
                        run.processed[k]->name, kindName(end));
            FUZZ_EXPECT((asked && !begun && !percents) || lastPercent == 100,
                        "entry %zu (\"%s\"): the run ended in the middle of its events", k,
                        run.processed[k]->name);
            *complete = false;
            break;
        }
        for (size_t i = start; i < at; ++i) expectGroupHeader(ev[i], run.processed[k], k);
        if (!*complete) break;
        if (recorder.stoppedAt >= 0 && size_t(recorder.stoppedAt) < at) {
            // A stop ends the run with the entry it came in.
            FUZZ_EXPECT(at == n, "events went on after the entry in which the run was stopped");
            *complete = k + 1 == run.processed.size();
            break;
        }
    }
    FUZZ_EXPECT(at == n, "%zu events beyond the groups of the %zu processed entries", n - at,
                run.processed.size());
    return last;
}

void checkFiles(const std::string& archiveBytes, const std::set<std::string>& before) {
    const Layout& l = layout();
    for (const std::string& p : listTree(l.root)) {
        bool ours = p == "archive.zip" || p == "bystander.txt";
        for (const char* level : destinationLevels) ours = ours || p == level;
        ours = ours || p.compare(0, std::strlen("d1/d2/d3/dest/"), "d1/d2/d3/dest/") == 0;
        FUZZ_EXPECT(ours, "%s appeared outside the destination", p.c_str());
    }
    std::string bytes;
    FUZZ_EXPECT(readWhole(l.archive, &bytes) && bytes == archiveBytes, "the archive changed");
    FUZZ_EXPECT(readWhole(l.bystander, &bytes) && bytes == bystanderText, "the bystander changed");

    const bool mayReplace = !testOnly() && run.options.existing != ExistingFiles::Ask;
    for (const auto& [key, content] : run.existing) {
        if (mayReplace || run.confirmed.count(key)) continue;
        std::string now;
        FUZZ_EXPECT(readWhole(key, &now) && now == content,
                    "%s existed before the run and changed without being confirmed", key.c_str());
    }

    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(l.destination, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string key = pathKey(path);
        if (testOnly())
            FUZZ_EXPECT(before.count(key), "%s appeared while testing", path.c_str());
        if (it->is_directory(ec)) continue;
        std::string content;
        FUZZ_EXPECT(readWhole(path, &content), "cannot read %s", path.c_str());
        auto done = run.completed.find(key);
        auto old = run.existing.find(key);
        bool known = (done != run.completed.end() && done->second == content) ||
                     (old != run.existing.end() && old->second == content);
        FUZZ_EXPECT(!run.withCallback || known,
                    "%s is neither an extracted entry nor a file from before the run", path.c_str());
    }
}

// The five header bytes of an input: what the run is asked to do.
struct Setup {
    uint8_t flagBits;     // the run's flags, bit 7: with the key "fuzz"
    uint8_t behaviour;    // 0xFF: no callback; bit 7: delete on a Yes; the rest: stop at that event
    uint8_t deselect;     // the first eight entries unselected by bit
    uint8_t preexisting;  // the first eight entries' files made before the run, by bit
    uint8_t history;      // bit 0: the previous run was cancelled at a percent event;
                          // bit 1: entries of any size decode ahead on two threads;
                          // bit 2: every file finished in turn, not on two workers
    std::string archive;  // the archive's bytes
};

Setup readSetup(const uint8_t* data, size_t size) {
    ByteReader in{data, size};
    Setup s;
    s.flagBits = in.u8();
    s.behaviour = in.u8();
    s.deselect = in.u8();
    s.preexisting = in.u8();
    s.history = in.u8();
    s.archive.assign(reinterpret_cast<const char*>(in.rest()), in.restSize());
    return s;
}

void beginRun(const Setup& s) {
    using Set = test::Options& (test::Options::*)();
    static const Set optionOf[7] = {&test::Options::test,    &test::Options::stored, &test::Options::replace,
                                    &test::Options::newer,   &test::Options::freshen, &test::Options::all,
                                    &test::Options::hidden};
    run = Run{};
    test::Options options;
    for (int bit = 0; bit < 7; ++bit)
        if (s.flagBits & (1 << bit)) (options.*optionOf[bit])();
    run.options = options;
    run.withCallback = s.behaviour != 0xFF;
    run.deleteOnAsk = (s.behaviour & 0x80) != 0;
}

// A fresh destination, the archive and the bystander; then the catalogue, as
// the shell opens it. False when the archive does not open.
bool prepareArchive(const Setup& s) {
    const Layout& l = layout();
    std::error_code ec;
    fs::create_directories(l.destination, ec);
    FUZZ_EXPECT(!ec, "cannot make %s", l.destination.c_str());
    emptyFolder(l.destination);
    writeWhole(l.archive, s.archive.data(), s.archive.size());
    writeWhole(l.bystander, bystanderText, sizeof bystanderText - 1);

    uint32_t start = 0;
    if (s.archive.size() >= 2 && s.archive[0] == 'M' && s.archive[1] == 'Z') {
        FileHandle h;
        FUZZ_EXPECT(fileOpenRead(&h, l.archive.c_str()) == ResultCode::Ok, "cannot open the archive");
        start = findArchiveStart(h);
        ignore(fileClose(h));
    }
    return openAndCheckCatalogue(&opened, l.archive, s.archive, start) == ResultCode::Ok;
}

// Applies the selection and the files from before the run; returns the
// destination's paths before the run.
std::set<std::string> selectEntries(const Setup& s) {
    EntryRecord* head = nullptr;
    head = opened.head;
    int index = 0;
    bool decodes = false;
    for (EntryRecord* e = head; e; e = e->next, ++index) {
        if (index < 8 && (s.deselect & (1 << index))) e->selected = 0;
        if (e->selected || run.options.allEntries) run.processed.push_back(e);
        if (index < 8 && (s.preexisting & (1 << index))) makeExisting(e, index);
        decodes = decodes || e->method != 0;
    }
    // Every decompression routine decodes zero bits past the end of damaged
    // data up to the declared size, at most 4 GiB; only a callback can stop
    // that early, so archives with compressed entries always get one.
    run.withCallback = run.withCallback || decodes;
    std::set<std::string> before;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(layout().destination, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        before.insert(pathKey(it->path().string()));
    return before;
}

ResultCode extractInDestination(const Setup& s) {
    const Layout& l = layout();
    const char* password = (s.flagBits & 0x80) ? "fuzz" : nullptr;
    const int stopAt = (s.behaviour & 0x7F) < 100 ? (s.behaviour & 0x7F) : -1;
    // The shell makes the destination the current folder before a run.
    std::error_code ec;
    const fs::path previousFolder = fs::current_path(ec);
    fs::current_path(l.destination, ec);
    recorder.reset(stopAt, 150);
    setDecodeAhead((s.history & 2) ? 2 : 0, 1);
    setOutputFinishers((s.history & 4) ? 0 : 2);
    DriverObserver observer;
    const ResultCode result = test::extract(opened, l.destination.c_str(), password, run.options,
                                            run.withCallback ? &observer : nullptr);
    fs::current_path(previousFolder, ec);
    return result;
}

// The run's result against the codes a run gives and against its events.
void checkResult(ResultCode result, const Setup& s) {
    switch (result) {
    case ResultCode::Ok: case ResultCode::NoMemory: case ResultCode::BadPathname:
    case ResultCode::ReadError: case ResultCode::WriteError: case ResultCode::CloseError:
    case ResultCode::SeekError: case ResultCode::EndOfFile: case ResultCode::Aborted:
    case ResultCode::CrcError: case ResultCode::BadPassword: case ResultCode::Skipped:
        break;
    default:
        violation("extractEntries returned %s (%u), which a run never gives", resultName(result),
                  unsigned(result));
    }
    if (!run.withCallback) return;
    bool complete = false;
    ResultCode lastOutcome = checkEvents(&complete);
    if (recorder.stoppedAt >= 0)
        FUZZ_EXPECT(result == ResultCode::Aborted, "the run was asked to stop but gave %s",
                    resultName(result));
    else
        FUZZ_EXPECT(result != ResultCode::Aborted, "the run gave Aborted unasked (%s)",
                    (s.history & 1) ? "after a cancelled run" : "after a clean run");
    bool runEnding = unsigned(result) >= 1 && unsigned(result) <= 13;
    if (!runEnding) {
        FUZZ_EXPECT(complete, "the run gave %s, but not every entry was reported", resultName(result));
        FUZZ_EXPECT(result == lastOutcome, "the run gave %s, its most severe outcome was %s", resultName(result),
                    resultName(lastOutcome));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Setup s = readSetup(data, size);
    beginRun(s);
    if (!prepareArchive(s)) return 0;
    const std::set<std::string> before = selectEntries(s);
    const ResultCode result = extractInDestination(s);
    checkResult(result, s);
    checkDoneFiles();
    checkFiles(s.archive, before);
    if (std::getenv("OMBREX_FUZZ_VERBOSE")) {
        size_t done = 0;
        for (const RecordedEvent& e : recorder.events) done += e.kind == EventKind::Done;
        std::printf("%s: %zu entries processed, %zu done, %zu events\n", resultName(result),
                    run.processed.size(), done, recorder.events.size());
    }
    ignore(catalogueClose(&opened, true));
    return 0;
}
