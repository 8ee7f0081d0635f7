// The catalogue over arbitrary file bytes: a file that begins with "MZ" is
// walked from where its image ends, any other from its first byte.
#include <string>

#include "catalogue/catalogue.h"
#include "fuzz/catalogue_model.h"
#include "fuzz/harness.h"

using namespace ombrex;
using namespace ombrex::fuzz;

namespace {
// The archive each input opens.
ombrex::Archive opened;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = pathIn(workFolder(), "archive.zip");
    writeWhole(path, bytes.data(), bytes.size());

    uint32_t start = 0;
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') {
        FileHandle h;
        FUZZ_EXPECT(fileOpenRead(&h, path.c_str()) == ResultCode::Ok, "cannot open %s", path.c_str());
        start = findArchiveStart(h);
        ignore(fileClose(h));
        FUZZ_EXPECT(start <= size, "image end %u beyond the file's %zu bytes", start, size);
    }
    ignore(openAndCheckCatalogue(&opened, path, bytes, start));
    FUZZ_EXPECT(catalogueClose(&opened, true) == ResultCode::Ok, "catalogueClose failed");
    return 0;
}
