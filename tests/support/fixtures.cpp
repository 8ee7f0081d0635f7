#include "tests/support/fixtures.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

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

std::string scratchDir(const std::string& label) {
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path dir = fs::temp_directory_path() /
                   ("ombrex-" + label + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(dir);
    return dir.string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace ombrex::test
