// Runs every file of the corpus folders named on the command line through the
// target's LLVMFuzzerTestOneInput, as an ordinary test: a broken invariant
// aborts with the input's name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/harness.h"

// Gathers one folder's files, sorts them and hands each to the target in this process, folder by
// folder in argument order. The exit code is 2 without arguments, 1 for an unreadable folder or
// file or when nothing ran, and 0 otherwise.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
        return 2;
    }
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<fs::path> inputs;
        std::error_code ec;
        // A folder that cannot be opened sets ec and yields the end iterator, so the body is
        // skipped. Subfolders are not entered.
        for (const auto& entry : fs::directory_iterator(argv[i], ec))
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        if (ec) {
            std::fprintf(stderr, "cannot read the corpus folder %s\n", argv[i]);
            return 1;
        }
        // Directory order is unspecified; sorting makes runs repeatable.
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs) {
            std::string bytes;
            // Set before the target runs, so that an abort can name this input.
            ombrex::fuzz::currentInput = input.string();
            if (!ombrex::fuzz::readWhole(input.string(), &bytes)) {
                std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    // Without this, empty folders would pass as a successful test.
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs in the corpus\n");
        return 1;
    }
    std::printf("%zu inputs replayed, every invariant held\n", replayed);
    return 0;
}
