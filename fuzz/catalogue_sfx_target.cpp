// The catalogue over arbitrary bytes behind a real stub image: whatever follows
// the image, the archive begins where the image ends. The image is the file
// named by OMBREX_FUZZ_STUB (a stripped program of the Windows build), or a
// small one made here.
#include <cstdlib>
#include <string>

#include "catalogue/catalogue.h"
#include "fuzz/catalogue_model.h"
#include "fuzz/harness.h"
#include "tests/support/pe_image.h"

using namespace ombrex;
using namespace ombrex::fuzz;

namespace {

// The archive the tests open.
Archive opened;

const std::string& stubImage() {
    static const std::string stub = [] {
        std::string bytes;
        const char* path = std::getenv("OMBREX_FUZZ_STUB");
        if (path && *path) {
            FUZZ_EXPECT(readWhole(path, &bytes) && bytes.size() > 2, "cannot read the stub %s", path);
            return bytes;
        }
        // Headers and two sections of 0x200 bytes: the image ends at 0x600.
        return test::buildPeImage(test::plainLayout(), 0x600);
    }();
    return stub;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& stub = stubImage();
    const std::string bytes = stub + std::string(reinterpret_cast<const char*>(data), size);
    const std::string path = pathIn(workFolder(), "program.exe");
    writeWhole(path, bytes.data(), bytes.size());

    FileHandle h;
    FUZZ_EXPECT(fileOpenRead(&h, path.c_str()) == ResultCode::Ok, "cannot open %s", path.c_str());
    uint32_t start = findArchiveStart(h);
    ignore(fileClose(h));
    FUZZ_EXPECT(start == stub.size(), "image end %u, the stub has %zu bytes", start, stub.size());

    ignore(openAndCheckCatalogue(&opened, path, bytes, start));
    FUZZ_EXPECT(catalogueClose(&opened, true) == ResultCode::Ok, "catalogueClose failed");
    return 0;
}
