// Packs a folder into a plain ZIP file with the writer, every file deflated at
// level 12, in sorted order; names are relative to the folder.
//   usage: pack_level12 FOLDER OUT.zip
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "writer/zip_writer.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack_level12 FOLDER OUT.zip\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files.push_back(item.path());
    std::sort(files.begin(), files.end());

    std::vector<ombrex::writer::WriterEntry> entries;
    for (const fs::path& path : files) {
        ombrex::writer::WriterEntry e;
        e.name = fs::relative(path, root).generic_string();
        std::ifstream in(path, std::ios::binary);
        e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        e.mode = ombrex::writer::Mode::Deflate;
        e.level = 12;
        entries.push_back(std::move(e));
    }
    std::string error;
    if (!ombrex::writer::writeArchiveFile(argv[2], entries, {}, &error)) {
        std::fprintf(stderr, "pack_level12: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
