// Recovery over arbitrary file bytes: the list that a walk of the local
// headers gives when the archive cannot be opened as it is, then a test run
// over that list.
#include <string>

#include "catalogue/local_walk.h"
#include "engine/extract_driver.h"
#include "fuzz/harness.h"
#include "tests/support/run_result.h"

using namespace ombrex;
using namespace ombrex::fuzz;

namespace {

// Stops a run after a few hundred percent events, so that a huge declared
// size cannot make one input slow.
struct Valve final : ExtractObserver {
    size_t percentEvents = 0;
    Reply progress(const EntryRecord&, int) override { return ++percentEvents > 200 ? Reply::Stop : Reply::GoOn; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = pathIn(workFolder(), "archive.zip");
    writeWhole(path, data, size);

    RecoveryReport report{};
    Archive archive;
    ResultCode rc = catalogueRecover(&archive, path.c_str(), &report);
    FUZZ_EXPECT(isDefinedResult(rc), "catalogueRecover gave %d", int(rc));
    if (rc == ResultCode::Ok && report.damage != ResultCode::Ok) {
        FUZZ_EXPECT(archive.count == report.found, "%u entries listed, %u found", archive.count, report.found);
        // Entries in file order, each one's header, name and data inside the
        // file and before the next one.
        uint64_t free = 0;
        for (const EntryRecord* e = archive.head; e; e = e->next) {
            FUZZ_EXPECT(e->localHeaderOffset >= free, "an entry at %llu before the end %llu of the one before",
                        (unsigned long long)e->localHeaderOffset, (unsigned long long)free);
            free = e->localHeaderOffset + 30 + e->storedNameLength + e->compressedSize;
            FUZZ_EXPECT(free <= size, "an entry ends at %llu, past the file's %zu bytes", (unsigned long long)free,
                        size);
            FUZZ_EXPECT(e->problem != EntryProblem::Overlaps, "a walked entry overlaps another");
        }
        FUZZ_EXPECT(report.stopOffset <= size, "the walk stops at %llu, past the file",
                    (unsigned long long)report.stopOffset);
        if (report.cut != CutPart::None) {
            FUZZ_EXPECT(report.stopOffset + report.cutPresent == size, "the cut entry does not reach the file's end");
            FUZZ_EXPECT(report.cutDataPresent <= report.cutPresent, "more data than bytes of the cut entry");
        }
        Valve valve;
        test::Options options;
        options.testOnly = options.allEntries = true;
        rc = test::extract(archive, nullptr, "fuzz", options, &valve);
        FUZZ_EXPECT(isDefinedResult(rc), "the test run gave %d", int(rc));
    }
    FUZZ_EXPECT(catalogueClose(&archive, true) == ResultCode::Ok, "catalogueClose failed");
    return 0;
}
