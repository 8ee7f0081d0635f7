#include "tests/support/fixtures.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "catalogue/utf8.h"

namespace fs = std::filesystem;

namespace ombrex::test {

std::string fixturesDir() {
#ifdef OMBREX_FIXTURES
    const char* dir = OMBREX_FIXTURES;
#else
    const char* dir = "";
#endif
    std::error_code ec;
    std::string path = dir;
#ifdef _WIN32
    // Under Wine the build machine's folders are reached through drive Z:.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
    if (!path.empty() && fs::is_directory(path, ec)) return path;
    return {};
}

namespace {

// Every scratch folder of one test program lies under one root, which goes
// when the program ends (unless OMBREX_KEEP_SCRATCH is set, for a look after a
// failure).
struct ScratchRoot {
    fs::path path;
    ~ScratchRoot() {
        if (path.empty() || std::getenv("OMBREX_KEEP_SCRATCH")) return;
        std::error_code ec;
        // Read-only files and folders made by tests must not stop the removal.
        for (auto it = fs::recursive_directory_iterator(path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(path, ec);
    }
};

const fs::path& scratchRoot() {
    static ScratchRoot root;
    if (root.path.empty()) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // Test programs run side by side: the stamp and a random number keep
        // their roots apart.
        root.path = fs::temp_directory_path() /
                    ("ombrex-tests-" + std::to_string(stamp) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(root.path);
    }
    return root.path;
}

}  // namespace

fs::path utf8Path(const std::string& path) {
    // Bytes that are no UTF-8 (raw names of hostile cases) are taken as the
    // system's narrow text, as a plain std::string path would be.
    bool utf8 = isWellFormedUtf8(reinterpret_cast<const uint8_t*>(path.data()), path.size());
    return utf8 ? fs::u8path(path) : fs::path(path);
}

std::string scratchDir(const std::string& label) {
    static std::atomic<int> counter{0};
    fs::path dir = scratchRoot() / (label + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return dir.u8string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(utf8Path(path), ec);
}

std::string systemPath(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

CommittedEntry committedEntry(const std::string& zipPath, const std::string& name, uint16_t method) {
    const std::string zip = readFile(zipPath);
    auto at16 = [&](size_t i) { return uint32_t(uint8_t(zip[i]) | (uint8_t(zip[i + 1]) << 8)); };
    auto at32 = [&](size_t i) { return at16(i) | (at16(i + 2) << 16); };
    for (size_t at = 0; at + 30 <= zip.size() && at32(at) == 0x04034b50;) {
        const size_t start = at + 30 + at16(at + 26) + at16(at + 28);
        const uint32_t packed = at32(at + 18);
        if (zip.compare(at + 30, at16(at + 26), name) == 0 && (method == 0xFFFF || at16(at + 8) == method))
            return {zip.substr(start, packed), uint16_t(at16(at + 8)), uint16_t(at16(at + 6)), at32(at + 22),
                    at32(at + 14)};
        at = start + packed;
    }
    return {};
}

}  // namespace ombrex::test
