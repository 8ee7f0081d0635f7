// What every fuzz target shares: reading an input from the front, a work
// folder of the process, the event recorder and the checks of an event
// sequence, and running one decompression routine over the stream state the
// way the extraction driver prepares it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "methods/decode_context.h"

namespace ombrex::fuzz {

// A broken invariant: says what broke (and, in the replay, for which input),
// then aborts, which libFuzzer and ctest both report. While a finding waits for
// its fix, fuzzing can go on past it: a message that contains one of the
// '|'-separated texts of OMBREX_FUZZ_KNOWN is printed once and the run goes on.
// The replay never sets it.
void violation(const char* format, ...);
#define FUZZ_EXPECT(condition, ...)                                         \
    do {                                                                    \
        if (!(condition)) ::ombrex::fuzz::violation(__VA_ARGS__);           \
    } while (0)

// How the recorder numbers the driver's own events beside the routines'
// (EntryBegin and the percentages): (code, detail) pairs.
namespace recorded {
constexpr int EntryDone = -1;         // (-1, -1)
constexpr int AskOverwrite = -2;      // (-2, 0)
constexpr int EntryCrcFailed = -2;    // (-2, -2)
constexpr int EntryBadPassword = -3;  // (-3, -3)
constexpr int EntrySkipped = -4;      // (-4, -4)
}  // namespace recorded

// The input being run, set by the replay driver for the messages.
extern std::string currentInput;

// Takes fields from the front of an input; past its end every byte is 0.
struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint16_t u16() { uint16_t lo = u8(); return uint16_t(lo | (u8() << 8)); }
    uint32_t u32() { uint32_t lo = u16(); return lo | (uint32_t(u16()) << 16); }
    const uint8_t* rest() const { return data + (at < size ? at : size); }
    size_t restSize() const { return at < size ? size - at : 0; }
};

// A folder of this process under the system's temporary folder, made on first
// use and emptied at exit.
const std::string& workFolder();
std::string pathIn(const std::string& folder, const std::string& name);
void writeWhole(const std::string& path, const void* data, size_t size);
bool readWhole(const std::string& path, std::string* out);
// Removes everything inside folder (read-only files included), keeping it.
void emptyFolder(const std::string& folder);
// Every path under folder, relative to it, with '/' separators.
std::vector<std::string> listTree(const std::string& folder);

// The ZIP CRC-32 of bytes.
uint32_t crcOf(const void* data, size_t size);
// True for a code that the result table defines (never 4 or 17 and above).
bool isDefinedResult(ResultCode rc);

// One callback event, with the entry and name it came with.
enum class EventKind { Percent, Begin, Done, Ask, CrcFailed, BadPassword, Skipped, Unknown };
struct RecordedEvent {
    EventKind kind;
    int code;
    int detail;
    const EntryRecord* entry;
    std::string name;
};
EventKind kindOf(int code, int detail);
const char* kindName(EventKind kind);

// The recorder behind recordEvent: every event of a run, and the one answer
// that asks to stop. The callback also stops a run that has sent more than
// percentValve percent events, so that a huge declared size (output comes at
// most 32767 bytes per event) cannot make one run long.
struct Recorder {
    std::vector<RecordedEvent> events;
    int stopAt = -1;      // index of the event answered with stop; -1: none
    int stoppedAt = -1;   // index of the first event answered with stop
    size_t percentEvents = 0;
    size_t percentValve = 200;
    void reset(int stopIndex, size_t valve);
};
extern Recorder recorder;
// A ProgressCallback that records into `recorder`.
int recordEvent(const EntryRecord* entry, int code, int detail);

// The events of one routine as the driver may send them: at most one
// EntryBegin, first; then percent events, never falling, the last one 100.
// beginRequired: the routine must have announced the entry.
void expectRoutineEvents(const std::vector<RecordedEvent>& events, size_t from, size_t to,
                         bool beginRequired, const char* routine);

// A routine over arbitrary compressed bytes. The input starts with a small
// header (options, flags, sizes, the stop index), then the compressed bytes.
struct MethodRun {
    const char* routineName;
    uint16_t method;       // the ZIP method the routine decodes
    ResultCode (*routine)(DecodeContext& c, int argument);
    int argument;
    uint32_t longestItem;  // the most bytes one decoded item can yield
    // Reads whole bytes through methods/byte_stream.h (BZip2, LZMA, PPMd): it
    // finds the end of its data by itself, and may refuse an entry (Skipped,
    // with its reason and without events).
    bool readsBytes = false;
};
struct MethodOutcome {
    ResultCode result;
    std::string output;       // what reached the output file (when there was one)
    bool toFile;
    bool stopped;             // the callback asked to stop
    uint16_t entryFlags;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    std::string compressed;   // the bytes of the entry's data in the archive file
    uint32_t dataStart;       // where they begin in the file
    uint32_t positionAfter;   // the archive's position after the routine
};
// Runs the routine on the input and checks what holds for every routine: a
// defined result, empty slots, the event sequence, the output window, the CRC
// over exactly what was written, the amount written and where the input was
// left. The options byte's bits 4 and 5 are left to the target.
MethodOutcome runMethod(const MethodRun& run, const uint8_t* data, size_t size, uint8_t* options);

}  // namespace ombrex::fuzz
