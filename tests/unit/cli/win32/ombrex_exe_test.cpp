// ombrex.exe end to end under Wine: started with a UTF-16 command line the
// way a console starts it, its output read as UTF-8, the files it makes read
// back through their wide names.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

const fs::path binaryDir = fs::u8path(OMBREX_BINARY_DIR);
const fs::path tool = binaryDir / "cli" / "ombrex.exe";

std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

// One word quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& word) {
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void spit(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Outcome {
    DWORD status = 0xFFFFFFFF;
    std::string out;  // UTF-8, line ends as written
    std::string err;
};

// Runs program with words (UTF-8) in dir, stdin empty, stdout and stderr to files.
Outcome run(const fs::path& program, const std::vector<std::string>& words, const fs::path& dir) {
    std::wstring line = quoted(program.wstring());
    for (const std::string& w : words) line += L" " + quoted(wide(w));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Files of their own per run: a console helper that Wine starts for the
    // program may hold the last run's a moment longer.
    static int runs = 0;
    ++runs;
    fs::path outPath = dir / (".stdout" + std::to_string(runs)), errPath = dir / (".stderr" + std::to_string(runs));
    auto create = [&](const fs::path& p, DWORD access, DWORD disposition) {
        return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE in = create(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = create(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = create(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = in;
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    Outcome o;
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &start, &process)) {
        if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &o.status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    o.out = slurp(outPath);
    o.err = slurp(errPath);
    std::error_code ec;
    fs::remove(outPath, ec);
    fs::remove(errPath, ec);
    return o;
}

Outcome ombrex(const std::vector<std::string>& words, const fs::path& dir) { return run(tool, words, dir); }

// Every file and folder under root by its UTF-8 path relative to root.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& p : fs::recursive_directory_iterator(root))
        files[fs::relative(p.path(), root).generic_u8string()] = p.is_directory() ? "<folder>" : slurp(p.path());
    return files;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class OmbrexExe : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(tool)) << "ombrex.exe not built";
        dir = fs::u8path(test::scratchDir("ombrex-exe"));
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// Names with characters beyond ASCII everywhere a name can stand: inputs,
// stored folders and files, the output, the destination, a NAME to extract.
TEST_F(OmbrexExe, RoundTripsNamesBeyondAscii) {
    std::string binary(70000, '\0');
    uint32_t x = 11;
    for (char& c : binary) c = char((x = x * 1664525u + 1013904223u) >> 24);
    const fs::path src = dir / fs::u8path(u8"Quelle für Grüße");
    spit(src / fs::u8path(u8"Größe.txt"), std::string(5000, 'g') + "\r\n");
    spit(src / fs::u8path(u8"déjà vu") / fs::u8path(u8"naïve café.bin"), binary);
    spit(src / "plain.txt", "plain\n");
    spit(src / "empty.txt", "");
    fs::create_directories(src / fs::u8path(u8"leer ¡"));
    const std::string srcName = u8"Quelle für Grüße";
    const std::string out = u8"Paket Ñandú.exe";

    Outcome packed = ombrex({"pack", "-o", out, srcName}, dir);
    ASSERT_EQ(packed.status, 0u) << packed.err;
    EXPECT_TRUE(contains(packed.out, out + ": 7 entries")) << packed.out;

    Outcome listed = ombrex({"list", out}, dir);
    ASSERT_EQ(listed.status, 0u) << listed.err;
    for (const char* name : {u8"Quelle für Grüße/Größe.txt", u8"Quelle für Grüße/déjà vu/naïve café.bin",
                             u8"Quelle für Grüße/leer ¡/"})
        EXPECT_TRUE(contains(listed.out, name)) << name << "\n" << listed.out;

    Outcome tested = ombrex({"test", out}, dir);
    EXPECT_EQ(tested.status, 0u) << tested.err;
    EXPECT_TRUE(contains(tested.out, u8"OK       Quelle für Grüße/déjà vu/naïve café.bin")) << tested.out;

    const std::string dest = u8"Ziel ñ";
    Outcome extracted = ombrex({"extract", out, "-d", dest}, dir);
    ASSERT_EQ(extracted.status, 0u) << extracted.err;
    EXPECT_EQ(treeOf(dir / fs::u8path(dest) / fs::u8path(srcName)), treeOf(src));

    // A NAME in other case and with '\', as a Windows user types it.
    Outcome exact = ombrex({"extract", out, "-d", "one", u8"QUELLE für grüße\\déjà VU\\*.bin"}, dir);
    ASSERT_EQ(exact.status, 0u) << exact.err;
    EXPECT_EQ(treeOf(dir / "one"),
              (std::map<std::string, std::string>{{u8"Quelle für Grüße", "<folder>"},
                                                  {u8"Quelle für Grüße/déjà vu", "<folder>"},
                                                  {u8"Quelle für Grüße/déjà vu/naïve café.bin", binary}}));

    // The program made finds its archive and tests it clean.
    Outcome program = run(dir / fs::u8path(out), {"/t"}, dir);
    EXPECT_EQ(program.status, 0u) << program.out;
}

// The bytes of a file named by a path of any length: through its full form
// in the \\?\ form, as the programs hand such paths on.
std::string slurpLong(const fs::path& path) {
    wchar_t full[4096];
    DWORD n = GetFullPathNameW(path.c_str(), 4096, full, nullptr);
    if (n == 0 || n >= 4096) return "<no full path>";
    HANDLE h = CreateFileW((L"\\\\?\\" + std::wstring(full)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(4096, '\0');
    DWORD got = 0;
    ReadFile(h, &bytes[0], DWORD(bytes.size()), &got, nullptr);
    CloseHandle(h);
    bytes.resize(got);
    return bytes;
}

// A path of over 300 characters extracts with ombrex.exe and through the
// program, /s /q /d: (the archive behind the program as it stands).
TEST_F(OmbrexExe, PathsLongerThanMaxPath) {
    const std::string folders = "long/" + std::string(200, 'd') + "/";
    const std::string name = folders + std::string(60, 'f') + ".txt";
    const std::string zip = test::buildRawZip({test::RawEntry{name, "far down"}}).bytes;
    spit(dir / "long.zip", zip);
    const std::string first = "first-" + std::string(40, 'e');
    Outcome extracted = ombrex({"extract", "long.zip", "-d", first}, dir);
    ASSERT_EQ(extracted.status, 0u) << extracted.err;
    fs::path written = dir / first / fs::u8path(name);
    EXPECT_GT(written.wstring().size(), 300u);
    EXPECT_EQ(slurpLong(written), "far down");

    spit(dir / "long.exe", slurp(binaryDir / "shell" / "ombrex-sfx.exe") + zip);
    const std::string second = (dir / ("second-" + std::string(40, 's'))).u8string();
    Outcome program = run(dir / "long.exe", {"/s", "/q", "/d:" + second}, dir);
    EXPECT_EQ(program.status, 0u) << program.out;
    EXPECT_EQ(slurpLong(fs::u8path(second) / fs::u8path(name)), "far down");
}

// Off a console no question can be asked: a missing password and existing
// files take the documented ways, by the statuses the Linux tool gives.
TEST_F(OmbrexExe, PasswordsAndExistingFilesOffAConsole) {
    spit(dir / "in" / fs::u8path(u8"geheim ö.txt"), std::string(3000, 's'));
    ASSERT_EQ(ombrex({"pack", "-o", "locked.exe", "-p", "k3y word", "in"}, dir).status, 0u);
    struct Case {
        std::vector<std::string> words;
        DWORD status;
        std::string message;  // on stderr, or "" for none
    };
    const std::vector<Case> cases = {
        {{"test", "locked.exe"}, 15, u8"in/geheim ö.txt: encrypted, and no password given (-p PASSWORD)"},
        {{"test", "locked.exe", "-p", "wrong"}, 15, u8"in/geheim ö.txt: wrong password"},
        {{"extract", "locked.exe", "-d", "out", "-p", "k3y word"}, 0, ""},
        {{"extract", "locked.exe", "-d", "out", "-p", "k3y word"}, 0, "1 entry left alone (--overwrite never)"},
        {{"extract", "locked.exe", "-d", "out", "-p", "k3y word", "--overwrite", "always"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words.back());
        Outcome o = ombrex(c.words, dir);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.err.empty(), c.message.empty()) << o.err;
        EXPECT_TRUE(contains(o.err, c.message)) << o.err;
    }
    EXPECT_EQ(slurp(dir / "out" / "in" / fs::u8path(u8"geheim ö.txt")), std::string(3000, 's'));
}

// Refusals name the path in its own characters, with the status of the fault.
TEST_F(OmbrexExe, RefusalsNameThePathInItsCharacters) {
    struct Case {
        std::vector<std::string> words;
        DWORD status;
        std::string message;
    };
    spit(dir / fs::u8path(u8"Жук") / "a.txt", "a");
    spit(dir / "in" / fs::u8path(u8"Ωmega.txt"), "o");
    spit(dir / fs::u8path(u8"kaputt é.zip"), "PK\x03\x04 not really");
    // A PNG header of 2^31 by 1 pixels.
    spit(dir / fs::u8path(u8"Bild ä.png"),
         std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\x80\0\0\0\0\0\0\x01\x08\x06\0\0\0", 29) + std::string(40, '\0'));
    const std::vector<Case> cases = {
        {{"list", u8"nicht da ü.zip"}, 5, u8"ombrex: nicht da ü.zip: no such file"},
        {{"test", u8"kaputt é.zip"}, 12, u8"ombrex: kaputt é.zip: "},
        {{"pack", "-o", "x.exe", "in", "in"}, 65, u8"\"in\" is in the archive already"},
        {{"pack", "-o", "x.exe", "--icon", u8"Bild ä.png", "in"}, 64,
         u8"ombrex: Bild ä.png: a PNG icon must be at most 256 by 256 pixels"},
        {{"extract", u8"Жук\\a.txt"}, 3, u8"ombrex: Жук\\a.txt: not a ZIP archive"},
        {{"frobnicate"}, 64, "ombrex: unknown command 'frobnicate'"},
        {{"pack", "-o", "x.exe", "--method", "xz", "in"}, 64, "ombrex: this build cannot write xz"},
        {{"pack", "-o", "x.exe", "--method", "zstd", "in"}, 64, "ombrex: this build cannot write zstd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words.back());
        Outcome o = ombrex(c.words, dir);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(contains(o.err, c.message)) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.exe"));
    // Paths that no ANSI or OEM code page spells are reached all the same.
    EXPECT_EQ(ombrex({"pack", "-o", u8"Жук.exe", "in"}, dir).status, 0u);
    Outcome listed = ombrex({"list", u8"Жук.exe"}, dir);
    EXPECT_EQ(listed.status, 0u) << listed.err;
    EXPECT_TRUE(contains(listed.out, u8"in/Ωmega.txt")) << listed.out;
}

// pack never destroys its inputs here either: the output named among the
// inputs, in another case or spelling, is refused before anything is
// written, and a good pack takes the old output's place, leaving no file of
// its own.
TEST_F(OmbrexExe, PackNeverDestroysItsInputs) {
    spit(dir / "same.txt", "same");
    spit(dir / "other.txt", "an older archive's file");
    ASSERT_EQ(ombrex({"pack", "--stub", "none", "-o", "in.zip", "same.txt"}, dir).status, 0u);
    ASSERT_EQ(ombrex({"pack", "--stub", "none", "-o", "old.zip", "other.txt"}, dir).status, 0u);
    const std::string inBytes = slurp(dir / "in.zip"), oldBytes = slurp(dir / "old.zip");
    struct Case {
        std::vector<std::string> words;
        DWORD status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"pack", "--stub", "none", "-o", "in.zip", "--force", "in.zip"}, 64, "in.zip: is the output file itself"},
        {{"pack", "--stub", "none", "-o", "SAME.TXT", "--force", "same.txt"}, 64, "same.txt: is the output file itself"},
        {{"pack", "--stub", "none", "-o", ".\\in.zip", "--force", "IN.ZIP"}, 64, "IN.ZIP: is the output file itself"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[4]);
        Outcome o = ombrex(c.words, dir);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(contains(o.err, c.message)) << o.err;
    }
    EXPECT_EQ(slurp(dir / "in.zip"), inBytes);
    EXPECT_EQ(slurp(dir / "same.txt"), "same");
    Outcome replaced = ombrex({"pack", "--stub", "none", "-o", "old.zip", "--force", "in.zip"}, dir);
    EXPECT_EQ(replaced.status, 0u) << replaced.err;
    // A copy's local headers take the central records' extra fields.
    ASSERT_EQ(ombrex({"pack", "--stub", "none", "-o", "copy.zip", "in.zip"}, dir).status, 0u);
    EXPECT_EQ(slurp(dir / "old.zip"), slurp(dir / "copy.zip"));
    EXPECT_NE(slurp(dir / "old.zip"), oldBytes);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// Files planted under names a replacement might be written under do not
// stop it: those names come from the system's random source.
TEST_F(OmbrexExe, PlantedNamesDoNotStopAReplacement) {
    spit(dir / "new" / "f.txt", "new");
    ASSERT_EQ(ombrex({"pack", "--stub", "none", "-o", "t.zip", "new"}, dir).status, 0u);
    spit(dir / "out" / "new" / "f.txt", "old");
    for (int i = 0; i <= 16; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "~ombrex-%06d.tmp", i);
        spit(dir / "out" / "new" / name, "planted");
    }
    Outcome o = ombrex({"extract", "t.zip", "-d", "out", "--overwrite", "always", "-q"}, dir);
    EXPECT_EQ(o.status, 0u) << o.err;
    EXPECT_EQ(slurp(dir / "out" / "new" / "f.txt"), "new");
    EXPECT_EQ(slurp(dir / "out" / "new" / "~ombrex-000001.tmp"), "planted");
}

}  // namespace
}  // namespace ombrex
