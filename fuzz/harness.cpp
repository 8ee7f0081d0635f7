/*
 * Runs one decompression routine on a fuzz input and ends the process when the outcome breaks a
 * rule. runMethod splits the input into a small header and compressed bytes, resets the recorder,
 * runs the routine with recordEvent as its callback, then checks the events, the archive position
 * and the output. The recorder is shared by the whole process and gathers both the events and the
 * decision to stop, so it has to be reset before each run. The file helpers serve the targets that
 * need files in the work folder, which belongs to one process.
 */
#include "fuzz/harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define currentProcessId _getpid
#else
#include <unistd.h>
#define currentProcessId getpid
#endif

#include "common/crc32.h"
#include "files/file_io.h"
#include "methods/method_refusal.h"
#include "methods/progress.h"
#include "methods/stream_state.h"
#include "methods/zip_crypto.h"
#include "tests/support/routine_run.h"

namespace fs = std::filesystem;

namespace ombrex::fuzz {

// When not empty, violation prints it before the message, so that a failure can be traced to its
// input.
std::string currentInput;
Recorder recorder;

namespace {

// True when the message contains one of the '|'-separated parts of OMBREX_FUZZ_KNOWN. Empty parts
// are passed over, because find would report an empty string in every message: "a||b" lists only a
// and b.
bool isKnownFinding(const std::string& message) {
    static std::set<std::string> reported;
    const char* known = std::getenv("OMBREX_FUZZ_KNOWN");
    if (!known || !*known) return false;
    std::string list = known;
    // The bound includes size() so that an empty tail ends normally; the last part sets from to
    // size() + 1, which ends the loop.
    for (size_t from = 0; from <= list.size();) {
        size_t to = list.find('|', from);
        if (to == std::string::npos) to = list.size();
        std::string part = list.substr(from, to - from);
        if (!part.empty() && message.find(part) != std::string::npos) {
            // insert tells whether the part is new, so each listed part is printed once per
            // process however many inputs hit it.
            if (reported.insert(part).second)
                std::fprintf(stderr, "known finding, going on: %s\n", message.c_str());
            return true;
        }
        from = to + 1;
    }
    return false;
}

}  // namespace

// Does not return unless the message is a known finding; in that case the caller goes on with its
// broken condition. Messages are cut at 1023 characters, and the search for known parts sees only
// the cut text.
void violation(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (isKnownFinding(message)) return;
    // abort need not flush stdio buffers, so pending output is written out here, ahead of the
    // report.
    std::fflush(stdout);
    if (!currentInput.empty()) std::fprintf(stderr, "input %s\n", currentInput.c_str());
    std::fprintf(stderr, "broken invariant: %s\n", message);
    std::fflush(stderr);
    // abort skips atexit handlers, so the work folder stays behind after a violation.
    std::abort();
}

namespace {

std::string& folderName() {
    static std::string name;
    return name;
}

// Goes through emptyFolder first because that makes read-only entries writable, which remove_all
// alone does not do.
void removeWorkFolder() {
    std::error_code ec;
    if (!folderName().empty()) {
        emptyFolder(folderName());
        fs::remove_all(folderName(), ec);
    }
}

}  // namespace

// Makes the folder on the first call and returns the same name afterwards. The process id in the
// name keeps fuzzers running side by side apart; a folder left by an earlier process with the same
// id is removed first.
const std::string& workFolder() {
    std::string& name = folderName();
    if (name.empty()) {
        fs::path dir = fs::temp_directory_path() /
                       ("ombrex-fuzz-" + std::to_string(long(currentProcessId())));
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        FUZZ_EXPECT(!ec, "cannot make the work folder %s", dir.string().c_str());
        name = dir.string();
        // Registered after the static string was constructed, so the handler runs before that
        // string is destroyed and can still read the name.
        std::atexit(removeWorkFolder);
    }
    return name;
}

// An absolute name would replace the folder, as the path operator does, so names must be relative.
std::string pathIn(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

void writeWhole(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Closed before the check, since buffered bytes may fail to reach the disk only at this point.
    // A failed open shows in good() as well.
    out.close();
    FUZZ_EXPECT(out.good(), "cannot write %s", path.c_str());
}

// False only when the file cannot be opened, and *out then keeps its old content.
bool readWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void emptyFolder(const std::string& folder) {
    std::error_code ec;
    // Read-only files and folders (the entries' attributes) first become writable.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // Removes what is in the folder but keeps the folder itself. Errors are dropped, so a caller
    // cannot tell from here whether something stayed.
    for (const auto& entry : fs::directory_iterator(folder, ec)) fs::remove_all(entry.path(), ec);
}

// Lists files and folders at every depth, relative to the folder and with forward slashes on every
// system, so callers can compare them with literals such as "d1/d2". The order is whatever the
// system gives.
std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        found.push_back(fs::relative(it->path(), folder, ec).generic_string());
    return found;
}

uint32_t crcOf(const void* data, size_t size) {
    // Starting from all ones and inverting at the end gives the CRC-32 that ZIP entries store.
    return crc32UpdateLong(static_cast<const uint8_t*>(data), size, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

bool isDefinedResult(ResultCode rc) {
    unsigned code = unsigned(rc);
    return code <= 16 && code != 4;
}

// Both numbers must fit: (50, 0) is a percent event, while each way an entry can end has its own
// negative detail. A pair that matches no line is Unknown, which recordEvent reports.
EventKind kindOf(int code, int detail) {
    if (code >= 0 && code <= 100 && detail == 0) return EventKind::Percent;
    if (code == event::EntryBegin && detail == 0) return EventKind::Begin;
    if (code == recorded::EntryDone && detail == -1) return EventKind::Done;
    if (code == recorded::AskOverwrite && detail == 0) return EventKind::Ask;
    if (code == recorded::EntryCrcFailed && detail == -2) return EventKind::CrcFailed;
    if (code == recorded::EntryBadPassword && detail == -3) return EventKind::BadPassword;
    if (code == recorded::EntrySkipped && detail == -4) return EventKind::Skipped;
    return EventKind::Unknown;
}

const char* kindName(EventKind kind) {
    switch (kind) {
    case EventKind::Percent: return "percent";
    case EventKind::Begin: return "EntryBegin";
    case EventKind::Done: return "EntryDone";
    case EventKind::Ask: return "AskOverwrite";
    case EventKind::CrcFailed: return "EntryCrcFailed";
    case EventKind::BadPassword: return "EntryBadPassword";
    case EventKind::Skipped: return "EntrySkipped";
    case EventKind::Unknown: break;
    }
    return "unknown event";
}

// stopIndex counts events from 0, and -1 never matches. The valve is the number of percent events
// let through: with 24, the 25th asks the run to stop.
void Recorder::reset(int stopIndex, size_t valve) {
    events.clear();
    stopAt = stopIndex;
    stoppedAt = -1;
    percentEvents = 0;
    percentValve = valve;
}

namespace {

// True while a decompression routine decodes bits beyond its compressed data:
// nothing is left to read and the current word lies past the valid bytes. A
// routine ends with CrcError there by itself; should one go on, the recorder
// stops it at its next percent event.
// A routine that reads whole bytes finds the end of its data by itself.
bool byteRoutine = false;

bool decodingPastData(const EntryRecord* entry) {
    const DecodeContext* c = test::runningContext();
    if (!c) return false;
    const StreamState& s = c->stream;
    // Method 0 is stored data, which has no codes to decode. The null checks must precede the
    // pointer comparison below.
    if (byteRoutine || entry->method == 0 || !s.readPos || !s.inputLimit) return false;
    return s.compressedLeft == 0 && s.readPos >= s.inputLimit + 2;
}

}  // namespace

// Returns 1 to ask for a stop and 0 to go on. The event is stored before the decision, so its
// index is already valid and a stopping event stays in the list.
int recordEvent(const EntryRecord* entry, int code, int detail) {
    RecordedEvent e{kindOf(code, detail), code, detail, entry, {}};
    FUZZ_EXPECT(e.kind != EventKind::Unknown, "event (%d, %d) is none the callback knows", code,
                detail);
    FUZZ_EXPECT(entry != nullptr, "event (%d, %d) came without an entry", code, detail);
    FUZZ_EXPECT(fitsPathBuffer(entry->name), "the entry's name has no terminator within a path buffer");
    // Copied after the terminator check, so the event keeps the name even if the entry's record
    // changes later.
    e.name = entry->name;
    recorder.events.push_back(e);
    int index = int(recorder.events.size()) - 1;
    if (e.kind == EventKind::Percent) ++recorder.percentEvents;
    bool stop = index == recorder.stopAt || recorder.percentEvents > recorder.percentValve ||
                (e.kind == EventKind::Percent && e.code < 100 && decodingPastData(entry));
    // Only the first stop is kept: events may still arrive after it, and the checks need to know
    // where stopping began.
    if (stop && recorder.stoppedAt < 0) recorder.stoppedAt = index;
    return stop ? 1 : 0;
}

// Checks events from up to but not including to. EntryBegin, 0, 40, 40, 100 passes; 40, 30 fails
// on the fall. A range without percent events fails too, because last is still -1.
void expectRoutineEvents(const std::vector<RecordedEvent>& events, size_t from, size_t to,
                         bool beginRequired, const char* routine) {
    size_t i = from;
    if (i < to && events[i].kind == EventKind::Begin)
        ++i;
    else
        FUZZ_EXPECT(!beginRequired, "%s: its events do not start with EntryBegin", routine);
    int last = -1;
    for (; i < to; ++i) {
        FUZZ_EXPECT(events[i].kind == EventKind::Percent, "%s: %s among its percent events",
                    routine, kindName(events[i].kind));
        FUZZ_EXPECT(events[i].code >= last, "%s: percent fell from %d to %d", routine, last,
                    events[i].code);
        last = events[i].code;
    }
    FUZZ_EXPECT(last == 100, "%s: the last percent event is %d, not 100", routine, last);
}

namespace {

// The input's header: options, flags, sizes and the stop index, then the
// compressed bytes. The archive holds a few bytes before the entry's data and
// a few after it, which a routine may read ahead but must give back.
test::RoutineInput routineInput(const uint8_t* data, size_t size, MethodOutcome* out, uint8_t* options,
                                uint8_t* stop) {
    ByteReader in{data, size};
    // Option bits: 1 writes to a file, 2 keeps all 32 bits of the uncompressed size, 4 takes the
    // compressed size from the header, 8 puts three bytes before the data. The whole header is 12
    // bytes.
    const uint8_t opts = in.u8();
    *options = opts;
    out->toFile = (opts & 1) != 0;
    out->entryFlags = in.u16();
    uint32_t uncompressed = in.u32();
    // Without bit 2 the size stays below 64 KiB, which keeps runs short: 0x12345 becomes 0x2345.
    out->uncompressedSize = (opts & 2) ? uncompressed : uncompressed & 0xFFFF;
    uint32_t compressed = in.u32();
    *stop = in.u8();
    out->compressed.assign(reinterpret_cast<const char*>(in.rest()), in.restSize());
    // With bit 4 the declared size may be smaller or larger than the bytes that follow.
    out->compressedSize = (opts & 4) ? compressed : uint32_t(out->compressed.size());
    out->dataStart = (opts & 8) ? 3 : 0;

    test::RoutineInput input;
    input.compressed = out->compressed;
    input.compressedSize = out->compressedSize;
    input.uncompressedSize = out->uncompressedSize;
    input.entryFlags = out->entryFlags;
    input.key = "fuzz";
    input.before.assign(out->dataStart, '\x5A');
    input.after.assign(8, '\xA5');
    input.callback = recordEvent;
    input.toFile = out->toFile;
    input.folder = workFolder();
    return input;
}

// What every routine leaves: a result it can give, empty slots, the output
// window flushed and within its bounds, the reader within its buffer.
void expectRoutineState(const char* name, const DecodeContext& c, ResultCode result) {
    const StreamState& s = c.stream;
    FUZZ_EXPECT(isDefinedResult(result), "%s returned the undefined code %u", name, unsigned(result));
    // Skipped is accepted only from routines that read whole bytes, and only with a reason; from
    // others it falls to the default case below.
    if (result == ResultCode::Skipped && byteRoutine)
        FUZZ_EXPECT(c.refusal.why != Refusal::None, "%s refused an entry without a reason", name);
    else switch (result) {
    case ResultCode::Ok: case ResultCode::NoMemory: case ResultCode::ReadError:
    case ResultCode::WriteError: case ResultCode::SeekError: case ResultCode::EndOfFile:
    case ResultCode::Aborted: case ResultCode::CrcError:
        break;
    default:
        violation("%s returned %s, which no routine gives", name, resultName(result));
    }
    for (void* slot : s.methodSlots) FUZZ_EXPECT(slot == nullptr, "%s left a method slot filled", name);
    // The guard bytes must still be zero; a changed one means that output ran over the window's
    // end.
    for (uint8_t b : s.guard) FUZZ_EXPECT(b == 0, "%s wrote past the output window", name);
    if (s.outPos) {
        FUZZ_EXPECT(s.outLimit == s.outputWindow + outputWindowSize, "%s moved outLimit", name);
        FUZZ_EXPECT(s.outPos == s.outputWindow, "%s returned with output not flushed", name);
    }
    if (s.readPos) {
        ptrdiff_t at = s.readPos - s.inputBuffer;
        // The reader takes its input in words of two bytes, so its position has to be even.
        FUZZ_EXPECT(at >= 0 && at < inputBufferSize && at % 2 == 0,
                    "%s left readPos at %td, outside the input buffer or odd", name, at);
        FUZZ_EXPECT(s.bitCount <= 16, "%s left bitCount at %u", name, unsigned(s.bitCount));
    }
}

// Aborted exactly when asked to stop, and the events a routine may send.
void expectStopAndEvents(const char* name, const MethodRefusal& refusal, MethodOutcome* out) {
    out->stopped = recorder.stoppedAt >= 0;
    if (out->stopped)
        FUZZ_EXPECT(out->result == ResultCode::Aborted, "%s was asked to stop but returned %s",
                    name, resultName(out->result));
    else
        FUZZ_EXPECT(out->result != ResultCode::Aborted, "%s returned Aborted unasked", name);
    // A refusal comes before any event, but for a Zstandard frame after the
    // first, which is only read once the frames before it are written.
    const bool lateRefusal = refusal.why == Refusal::NeedsDictionary || refusal.why == Refusal::WindowTooLarge;
    if (out->result == ResultCode::Skipped && !(lateRefusal && !recorder.events.empty())) {
        FUZZ_EXPECT(recorder.events.empty(), "%s sent events for an entry it refused", name);
        return;
    }
    // EntryBegin is compulsory only for Ok and CrcError, but every result that gets this far,
    // Aborted included, needs a final 100 percent.
    bool announced = out->result == ResultCode::Ok || out->result == ResultCode::CrcError;
    expectRoutineEvents(recorder.events, 0, recorder.events.size(), announced, name);
}

// The archive left within the entry's data; the CRC over exactly the bytes
// written, and no more bytes than the size and one item.
void expectPositionAndOutput(const MethodRun& run, const test::RoutineOutcome& got,
                             const MethodOutcome& out) {
    const char* name = run.routineName;
    const uint32_t position = uint32_t(got.archivePosition);
    uint64_t readable = got.fileSize - out.dataStart;
    // The end is the declared size or the end of the file, whichever comes first. With dataStart 3
    // and a file of 21 bytes, a compressed size of 10 gives 13, and one of 1000 gives 21.
    uint64_t last = out.dataStart + (out.compressedSize < readable ? out.compressedSize : readable);
    FUZZ_EXPECT(position >= out.dataStart && position <= last,
                "%s left the archive at %u, outside its data (%u to %llu)", name, position,
                out.dataStart, (unsigned long long)last);
    if (!out.toFile) return;
    FUZZ_EXPECT(crcOf(out.output.data(), out.output.size()) == got.crc,
                "%s: crc does not cover exactly the bytes written", name);
    // Added in 64 bits, as a size near 4 GiB plus the longest item would wrap in 32. With a
    // longest item of 321, an entry of 100 bytes may yield up to 421.
    FUZZ_EXPECT(out.output.size() <= uint64_t(out.uncompressedSize) + run.longestItem,
                "%s wrote %zu bytes for an entry of %u", name, out.output.size(), out.uncompressedSize);
}

}  // namespace

MethodOutcome runMethod(const MethodRun& run, const uint8_t* data, size_t size, uint8_t* options) {
    MethodOutcome out{};
    // A stop byte of 255 means no chosen stop; other values are the index of the event that stops
    // the run.
    uint8_t stop = 0;
    test::RoutineInput input = routineInput(data, size, &out, options, &stop);
    // Static because the recorded events keep its address after this call returns.
    static EntryRecord entry{};
    entry.name = "";
    entry.method = uint16_t(run.method);
    input.entry = &entry;
    // An entry of up to 65535 bytes sends at most 67 percent events.
    recorder.reset(stop == 255 ? -1 : stop, (*options & 2) ? 24 : 200);
    // Set before the routine starts, since both recordEvent and the state check depend on it.
    byteRoutine = run.readsBytes;

    ResultCode result = ResultCode::Ok;
    // Captures result by reference: the value it checks is the one the routine's wrapper below
    // stores, not the Ok set above.
    input.inspect = [&](const DecodeContext& c) { expectRoutineState(run.routineName, c, result); };
    const test::RoutineOutcome got = test::runRoutine(
        [&](DecodeContext& c) {
            result = run.routine(c, run.argument);
            return result;
        },
        input);
    out.result = got.result;
    out.output = got.output;
    out.positionAfter = uint32_t(got.archivePosition);
    expectStopAndEvents(run.routineName, got.refusal, &out);
    expectPositionAndOutput(run, got, out);
    return out;
}

}  // namespace ombrex::fuzz
