// The engine's decoding speed on one archive, in-process: every entry tested
// (decoded and checked, nothing written) RUNS times. Built in the native and
// the win32 tree, so that the same program measures both builds on the same
// archive (the win32 one under Wine).
//
// usage: decode_speed ARCHIVE [RUNS]
// prints: bytes N, then seconds of the fastest and the median run
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"

using namespace ombrex;

namespace {
// The archive each run opens.
Archive archive;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<double> seconds;
    uint64_t bytes = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (catalogueOpen(&archive, argv[1]) != ResultCode::Ok) {
            std::fprintf(stderr, "cannot open %s\n", argv[1]);
            return 1;
        }
        if (run == 0) {
            for (EntryRecord* e = archive.head; e; e = e->next) bytes += e->uncompressedSize;
        }
        ExtractOptions options;
        options.testOnly = options.allEntries = options.includeHidden = true;
        const RunResult result = extractEntries(archive, options, nullptr);
        ignore(catalogueClose(&archive, true));
        if (result.end != RunEnd::Clean) {
            std::fprintf(stderr, "testing did not end clean (%d, %s)\n", int(result.end), resultName(result.failure));
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("bytes %llu\nfastest %.4f\nmedian %.4f\n", (unsigned long long)bytes, seconds.front(),
                seconds[seconds.size() / 2]);
    return 0;
}
