#include "tests/support/routine_run.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#define currentProcessId _getpid
#else
#include <unistd.h>
#define currentProcessId getpid
#endif

#include "files/file_io.h"
#include "methods/method_table.h"
#include "methods/decode_context.h"
#include "methods/stream.h"
#include "methods/zip_crypto.h"

namespace fs = std::filesystem;

namespace ombrex::test {

namespace {

// A folder of this process, made on first use and removed at exit.
const std::string& processFolder() {
    static const struct Folder {
        std::string path;
        Folder() {
            fs::path dir = fs::temp_directory_path() /
                           ("ombrex-routine-" + std::to_string(long(currentProcessId())));
            std::error_code ec;
            fs::create_directories(dir, ec);
            path = dir.string();
        }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entry's data as the archive holds it: encrypted when a key is given.
std::string storedForm(const RoutineInput& input) {
    if (!(input.entryFlags & 1) || !input.key) return input.compressed;
    std::string stored;
    ZipKeys keys;
    initKeys(keys, input.key);
    for (char c : input.compressed) {
        const uint8_t plain = uint8_t(c);
        stored += char(plain ^ decryptByte(keys));
        updateKeys(keys, plain);
    }
    return stored;
}

// What the driver sets for an entry; the positions start out empty so that a
// routine that uses them before its first fill or its empty output window shows.
void prepareEntry(DecodeContext& c, const RoutineInput& input) {
    StreamState& s = c.stream;
    s.entryFlags = input.entryFlags;
    s.compressedSize = input.compressedSize < 0 ? uint32_t(input.compressed.size())
                                                : uint32_t(input.compressedSize);
    // An encrypted entry's size counts its 12-byte header, which the driver
    // reads before the routine starts.
    // (A size within 12 of 4 GiB stays at the largest.)
    if ((input.entryFlags & 1) && input.key)
        s.compressedSize = s.compressedSize > 0xFFFFFFFFu - 12 ? 0xFFFFFFFFu : s.compressedSize + 12;
    s.uncompressedSize = input.uncompressedSize;
    s.crc = 0xFFFFFFFF;
    for (void*& slot : s.methodSlots) slot = nullptr;
    s.readPos = s.inputLimit = nullptr;
    s.outPos = s.outLimit = nullptr;
    std::memset(s.guard, 0, sizeof s.guard);
    c.source.length = s.compressedSize;
    if ((input.entryFlags & 1) && input.key) initKeys(c.keys, input.key);
    if (input.readLimit) s.readLimit = input.readLimit;
    // The step an earlier entry of the run left; within a run a cancel always
    // ends it, so no routine starts with the cancel value.
    c.progress.step = 1000;
}

// Opens the archive at the entry's data and the output file.
ResultCode openFiles(DecodeContext& c, const RoutineInput& input, const std::string& archivePath,
                     const std::string& outputPath) {
    c.source = EntrySource{noFile, input.before.size(), 0, 0};
    c.sink.file = noFile;
    ResultCode rc = fileOpenRead(&c.source.file, archivePath.c_str());
    if (rc == ResultCode::Ok && input.toFile) {
        rc = fileCreate(&c.sink.file, outputPath.c_str(), 0x20);
        if (rc == ResultCode::Ok && input.outputFails) {
            ignore(fileClose(c.sink.file));
            rc = fileOpenRead(&c.sink.file, outputPath.c_str());
        }
    }
    return rc;
}

// The observer of a routine run: the callback with the header given.
class CallbackObserver final : public DecodeObserver {
public:
    ProgressCallback callback = nullptr;
    const EntryRecord* entry = nullptr;
    bool entryBegin() override { return !callback || callback(entry, event::EntryBegin, 0) == 0; }
    bool progress(int percent) override { return !callback || callback(entry, percent, 0) == 0; }
};

const DecodeContext* running = nullptr;

}  // namespace

const DecodeContext* runningContext() { return running; }

RoutineOutcome runRoutine(const std::function<ResultCode(DecodeContext&)>& routine, const RoutineInput& input) {
    RoutineOutcome outcome;
    const std::string& folder = input.folder.empty() ? processFolder() : input.folder;
    const std::string archivePath = (fs::path(folder) / "entry.bin").string();
    const std::string outputPath = (fs::path(folder) / "output.bin").string();
    const std::string file = input.before + storedForm(input) + input.after;
    writeBytes(archivePath, file);
    outcome.fileSize = file.size();

    static EntryRecord emptyEntry{};
    emptyEntry.name = "";
    CallbackObserver observer;
    observer.entry = input.entry ? input.entry : &emptyEntry;
    observer.callback = input.callback;
    DecodeContext* context = newDecodeContext();
    if (!context) {
        outcome.result = ResultCode::NoMemory;
        return outcome;
    }
    DecodeContext& c = *context;
    c.progress.observer = &observer;
    StreamState& s = c.stream;
    outcome.result = openFiles(c, input, archivePath, outputPath);
    if (outcome.result == ResultCode::Ok) {
        prepareEntry(c, input);
        running = &c;
        outcome.result = routine(c);
        running = nullptr;
        outcome.crc = s.crc ^ 0xFFFFFFFF;
        outcome.slotsEmpty = true;
        for (void* slot : s.methodSlots) outcome.slotsEmpty = outcome.slotsEmpty && slot == nullptr;
        outcome.archivePosition = c.source.start + inputConsumed(c);
        outcome.refusal = c.refusal;
        if (input.inspect) input.inspect(c);
    }
    ignore(fileClose(c.sink.file));
    ignore(fileClose(c.source.file));
    freeDecodeContext(context);
    if (input.toFile) outcome.output = readBytes(outputPath);
    std::error_code ec;
    fs::remove(archivePath, ec);
    fs::remove(outputPath, ec);
    return outcome;
}

RoutineOutcome runMethodOn(uint16_t method, const std::string& compressed, uint32_t uncompressedSize,
                           uint16_t entryFlags, ProgressCallback callback) {
    RoutineInput input;
    input.compressed = compressed;
    input.uncompressedSize = uncompressedSize;
    input.entryFlags = entryFlags;
    input.callback = callback;
    return runRoutine([method](DecodeContext& c) { return runMethod(c, method); }, input);
}

bool steadyPercents(const std::vector<int>& percents, size_t least) {
    if (percents.size() < least || percents.back() != 100) return false;
    for (size_t i = 1; i < percents.size(); ++i)
        if (percents[i] < percents[i - 1]) return false;
    return true;
}

}  // namespace ombrex::test
