// Where tests find data: the shared fixtures made by other tools, and a fresh
// scratch folder per test.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace ombrex::test {

// The folder of fixtures made by other tools, or empty when it is absent.
std::string fixturesDir();
// A new, empty folder for one test, under the system's temporary folder.
std::string scratchDir(const std::string& label);
// Whole-file helpers.
// Paths are UTF-8 text, as the engine's names are (on Windows too); bytes
// that are not well-formed UTF-8 are the system's narrow text.
std::filesystem::path utf8Path(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
// A path written with '/' between its folders as the system takes it: with
// '\' on Windows.
std::string systemPath(std::string path);

// The data of one entry of an archive, as its local header gives it.
struct CommittedEntry {
    std::string payload;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
};
// The first entry named name (with method, unless it is 0xFFFF) in the
// archive at zipPath; an empty payload when there is none.
CommittedEntry committedEntry(const std::string& zipPath, const std::string& name, uint16_t method = 0xFFFF);

}  // namespace ombrex::test
