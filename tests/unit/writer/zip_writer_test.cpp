/*
 * Builds ZIP archives from entries held in memory or streamed from disk, then checks them by exact
 * bytes, by reopening them in the project's own engine, and by running unzip, 7z and Python.
 * Fixed-seed generators supply the input, so the same contents come back on every run. Tests write
 * into a scratch folder owned by the fixture and pass the path to the helper functions. The
 * catalogue checks share one global archive, so each open has to be closed before the next. Where
 * the command-line tools are missing, the checks that need them are skipped.
 */
#include "writer/zip_writer.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "common/zip_records.h"
#include "engine/extract_driver.h"
#include "methods/winzip_aes.h"
#include "methods/zip_crypto.h"
#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_image.h"
#include "tests/support/run_result.h"

namespace ombrex::writer {
namespace {

// The archive the tests open.
Archive opened;

using test::runCommand;
using test::shellQuote;

// A linear congruential generator with a fixed seed picks the words, so a shorter text is a prefix
// of a longer one. The first step gives x = 3554416254; x >> 16 is 54236, which leaves 13 modulo
// 97, so the text starts with "word13 ". The loop may overshoot by part of a word.
std::string sampleText(size_t size) {
    std::string s;
    uint32_t x = 12345;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += "word" + std::to_string((x >> 16) % 97) + ((x >> 8) % 7 == 0 ? "\n" : " ");
    }
    // Cuts the last word so that the length is exact; tests compare sizes against it.
    s.resize(size);
    return s;
}

// Xorshift noise that deflating cannot shrink, which the stored-fallback tests count on. The seed
// must not be zero, because a zero state stays zero and would give highly compressible data.
std::string binaryData(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 99;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return s;
}

bool peersAvailable() { return test::haveTool("unzip") && test::haveTool("7z"); }

// Every peer accepts the archive and gives back each file byte for byte.
void expectPeersAccept(const std::string& path, const std::vector<WriterEntry>& entries,
                       const std::string& password = "") {
    // An empty password adds no option at all. unzip takes the key as a separate argument after
    // -P, while 7z wants it joined to -p.
    std::string unzipKey = password.empty() ? "" : " -P " + shellQuote(password);
    std::string sevenKey = password.empty() ? "" : " -p" + shellQuote(password);
    auto t = runCommand("unzip -t" + unzipKey + " " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.output;
    auto s = runCommand("7z t" + sevenKey + " " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(s.status, 0) << s.output;
    for (const WriterEntry& e : entries) {
        // Folders have no contents to print, and a raw entry's data is its packed form, which
        // would not match what unzip unpacks.
        if (e.isFolder || e.mode == Mode::Raw) continue;
        SCOPED_TRACE(e.name);
        auto p = runCommand("unzip -p" + unzipKey + " " + shellQuote(path) + " " + shellQuote(e.name));
        EXPECT_EQ(p.status, 0);
        // Compared through EXPECT_TRUE so that a mismatch reports a size and does not print the
        // whole contents.
        EXPECT_TRUE(p.output == e.data) << "contents differ, " << p.output.size() << " bytes";
    }
}

// The engine walks the archive and tests every entry clean.
void expectEngineAccepts(const std::string& path, size_t count, const char* password = nullptr) {
    // ASSERT leaves only this helper, so the calling test goes on after a failed open, and the
    // close below is not reached.
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    EXPECT_EQ(int32_t(opened.count), int16_t(count));
    EXPECT_EQ(test::extract(opened, nullptr, password, test::Options().test().all(), nullptr),
              ResultCode::Ok);
    ignore(catalogueClose(&opened, true));
}

// Covers a folder, stored data, three deflate levels and empty files both stored and deflated. The
// folder comes first, and the AES test relies on that when it erases the first element. Callers
// add passwords themselves.
std::vector<WriterEntry> mixedEntries() {
    return {
        folderEntry("docs/"),
        fileEntry("docs/read me.txt", sampleText(5000)),
        fileEntry("docs/deflated-1.txt", sampleText(70000), Mode::Deflate, 1),
        fileEntry("deflated-6.bin", binaryData(40000), Mode::Deflate, 6),
        fileEntry("deflated-12.txt", sampleText(100000), Mode::Deflate, 12),
        fileEntry("empty.txt", ""),
        fileEntry("empty-deflated.txt", "", Mode::Deflate),
    };
}

class ZipWriter : public ::testing::Test {
  protected:
    void SetUp() override { dir = test::scratchDir("writer"); }
    // A failed test leaves its folder for a look.
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir);
    }
    // Returns the path even when writing fails, since EXPECT only records the failure. Reusing a
    // name within one test writes to the same path again.
    std::string writeTemp(const std::string& name, const std::vector<WriterEntry>& entries,
                          const ArchiveOptions& options = {}) {
        std::string path = dir + "/" + name + ".zip";
        std::string error;
        EXPECT_TRUE(writeArchiveFile(path, entries, options, &error)) << error;
        return path;
    }
    std::string dir;
};

TEST_F(ZipWriter, PeersExtractEveryKindOfEntryByteExact) {
    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    auto entries = mixedEntries();
    std::string path = writeTemp("writer-mixed", entries);
    expectPeersAccept(path, entries);
}

TEST_F(ZipWriter, EncryptedEntriesOpenWithTheirKeyOnly) {
    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    auto entries = mixedEntries();
    // The folder and the empty files get the password too, so entries without contents are covered
    // as well.
    for (auto& e : entries) e.password = "s3cret key";
    std::string path = writeTemp("writer-encrypted", entries);
    expectPeersAccept(path, entries, "s3cret key");
    // The same archive has just passed with the right key, so a nonzero status here comes from the
    // key alone.
    auto wrong = runCommand("unzip -t -P wrong " + shellQuote(path) + " 2>&1");
    EXPECT_NE(wrong.status, 0) << wrong.output;
}

// Data that reaches every corner of Deflate64: copies from further back than
// 32 KiB (distance codes 30 and 31) and runs longer than 258 bytes (code 285).
std::string farAndLongData() {
    // The second copy of the noise starts 50000 bytes after the first: beyond Deflate64's
    // 32768-byte half window but within its 65536 bytes. The last copy starts at 143000, which is
    // 93000 after the second and so out of reach. The total is 163000 bytes.
    std::string far = binaryData(20000);
    return far + sampleText(30000) + far + std::string(70000, 'z') + sampleText(3000) + far;
}

// 7-Zip gives back every file byte for byte; Python's zipfile too for the
// methods it reads.
void expectSevenZipExtracts(const std::string& path, const std::vector<WriterEntry>& entries,
                            const std::string& password) {
    // Unlike the unzip helper, this one skips no entries, so callers must pass files only, with
    // their unpacked contents in data.
    std::string key = password.empty() ? "" : " -p" + shellQuote(password);
    auto t = runCommand("7z t" + key + " " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.output;
    for (const WriterEntry& e : entries) {
        SCOPED_TRACE(e.name);
        // -so sends the contents to standard output. The error stream is dropped here, because any
        // message mixed in would spoil the byte comparison.
        auto x = runCommand("7z x -so" + key + " " + shellQuote(path) + " " + shellQuote(e.name) + " 2>/dev/null");
        EXPECT_EQ(x.status, 0);
        EXPECT_TRUE(x.output == e.data) << "contents differ, " << x.output.size() << " bytes";
    }
}

TEST_F(ZipWriter, EveryCompressingModeReadsBackInPeers) {
    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    std::vector<WriterEntry> entries;
    for (Mode mode : {Mode::Deflate64, Mode::BZip2, Mode::Lzma}) {
        // A method that is not available adds no entries, so the test covers whatever is present.
        if (!modeAvailable(mode)) continue;
        for (int level : {1, 9}) {
            // The tag is the mode's numeric value, then the level, as in "far-3-1.bin". The unzip
            // patterns and the Python filter below select entries by these numbers, so the names
            // and the filters must change together.
            std::string tag = std::to_string(int(mode)) + "-" + std::to_string(level);
            entries.push_back(fileEntry("far-" + tag + ".bin", farAndLongData(), mode, level));
            entries.push_back(fileEntry("text-" + tag + ".txt", sampleText(5000), mode, level));
            entries.push_back(fileEntry("empty-" + tag + ".txt", "", mode, level));
        }
    }
    std::string path = writeTemp("writer-methods", entries);
    expectSevenZipExtracts(path, entries, "");
    // unzip 6.0 reads Deflate64 and BZip2.
    auto t = runCommand("unzip -t " + shellQuote(path) + " 'far-3*' 'text-3*' 'empty-3*' 'far-4*' 'text-4*' 2>&1");
    EXPECT_EQ(t.status, 0) << t.output;
    if (modeAvailable(Mode::Lzma) && test::haveTool("python3")) {
        // The filter leaves out the names holding "-3-", the Deflate64 entries, because Python's
        // zipfile cannot unpack that method. An exception would replace the expected "read" line
        // with a traceback.
        auto py = runCommand("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                             "[z.read(n) for n in z.namelist() if '-3-' not in n]; print('read')\" " +
                             shellQuote(path) + " 2>&1");
        EXPECT_EQ(py.output, "read\n");  // each read checks its CRC-32
    }
}

TEST_F(ZipWriter, AesEntriesOpenInSevenZipWithTheirKeyOnly) {
    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    auto entries = mixedEntries();
    uint8_t strength = 1;  // each key size in turn
    for (auto& e : entries) {
        e.password = "s3cret key";
        e.encryption = Encryption::Aes;
        e.aesStrength = strength;
        // Steps 1, 2, 3 and back to 1. The seven entries get 1, 2, 3, 1, 2, 3, 1, so after the
        // first is erased each strength is still used twice.
        strength = uint8_t(strength % 3 + 1);
    }
    entries.erase(entries.begin());  // 7z x -so takes files only
    std::string path = writeTemp("writer-aes", entries);
    expectSevenZipExtracts(path, entries, "s3cret key");
    auto wrong = runCommand("7z t -pwrong " + shellQuote(path) + " 2>&1");
    EXPECT_NE(wrong.status, 0) << wrong.output;
    // The count is taken after the erase, so six entries are expected.
    expectEngineAccepts(path, entries.size(), "s3cret key");
}

TEST_F(ZipWriter, StubPrefixedArchiveCountsOffsetsFromTheStartOfTheFile) {
    ArchiveOptions options;
    options.stub = test::buildPeImage(test::plainLayout(), 0x600);
    options.comment = "archive comment";
    std::vector<WriterEntry> entries = {fileEntry("a.txt", "alpha"), fileEntry("b/c.txt", sampleText(3000), Mode::Deflate)};
    std::string path = writeTemp("writer-stub", entries, options);

    std::string bytes = test::readFile(path);
    // Asserted, because the offsets checked below mean nothing unless the stub stands unchanged at
    // the front.
    ASSERT_EQ(bytes.compare(0, options.stub.size(), options.stub), 0);
    // Written entry by entry or built whole in memory: the same bytes.
    std::string built, error;
    ASSERT_TRUE(buildArchive(entries, options, &built, &error)) << error;
    EXPECT_TRUE(built == bytes);
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    EntryRecord* head = nullptr;
    head = opened.head;
    ASSERT_EQ(opened.count, 2u);
    // The first local header follows the stub directly. Counted from the start of the file its
    // offset is 0x600; counted from the end of the stub it would be 0.
    EXPECT_EQ(head->localHeaderOffset, 0x600u);
    // Follows the second entry's offset into the raw bytes, where a local header signature must
    // stand. This checks the offset without relying on a reader that might adjust it.
    EXPECT_EQ(get32(reinterpret_cast<const uint8_t*>(bytes.data()) + head->next->localHeaderOffset),
              signature::localHeader);
    // Closed before the helper below opens the same global archive again.
    ignore(catalogueClose(&opened, true));
    expectEngineAccepts(path, 2);

    // The skip comes this late so that the byte and catalogue checks above run even without the
    // tools.
    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    // unzip warns (status 1) when offsets do not match where records stand.
    auto t = runCommand("unzip -t " + shellQuote(path) + " 2>&1");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(runCommand("unzip -p " + shellQuote(path) + " a.txt").output, "alpha");
}

// One stored entry, field by field.
TEST_F(ZipWriter, RecordsHoldExactlyTheFieldsGiven) {
    WriterEntry e = fileEntry("a", "123456789");
    e.dosDate = 0x5A21;
    e.dosTime = 0x6000;
    e.attributes = 0x21;
    // An extra field block with id 0x9999, length 1 and the single byte X. The explicit length 5
    // is needed because the text holds a zero byte, where a plain literal would end.
    e.extra = std::string("\x99\x99\x01\x00X", 5);
    e.comment = "fc";
    std::string out, error;
    ASSERT_TRUE(buildArchive({e}, ArchiveOptions{{}, "zc", 1}, &out, &error)) << error;

    // Numbers are little-endian, so time 0x6000 appears as 00 60 and date 0x5A21 as 21 5A. The
    // record is 30 fixed bytes, 1 of name, 5 of extra and 9 of data, 45 in all.
    std::string local = std::string("PK\3\4", 4) +
                        std::string("\x0A\x00\x00\x00\x00\x00\x00\x60\x21\x5A", 10) +
                        std::string("\x26\x39\xF4\xCB", 4) +   // CRC-32 of "123456789"
                        std::string("\x09\0\0\0\x09\0\0\0", 8) +
                        std::string("\x01\x00\x05\x00", 4) + "a" + e.extra + "123456789";
    // The 26 bytes from "version needed" to the extra length have the same order in both records,
    // so they are copied from the local header. The comment length 2, the attributes 0x21 and the
    // local header offset 0 follow. The record comes to 54 bytes.
    std::string central = std::string("PK\1\2", 4) + std::string("\x14\x00", 2) + local.substr(4, 26) +
                          std::string("\x02\x00\x00\x00\x00\x00", 6) + std::string("\x21\0\0\0", 4) +
                          std::string("\0\0\0\0", 4) + "a" + e.extra + "fc";
    std::string end = std::string("PK\5\6", 4) + std::string("\0\0\0\0\1\0\1\0", 8);
    // One byte followed by three zeros makes a 32-bit number, which works only while the record is
    // shorter than 256 bytes; here it is 54.
    end += char(central.size());
    end += std::string("\0\0\0", 3);
    // With no stub, the central directory starts right after the local record, so its offset
    // equals that record's size, 45.
    end += char(local.size());
    end += std::string("\0\0\0\x02\x00", 5);
    end += "zc";
    EXPECT_EQ(out, local + central + end);
}

TEST_F(ZipWriter, RawEntriesKeepMethodSizesAndCrcAsGiven) {
    std::string text = sampleText(20000);
    // Built once the normal way to obtain genuine deflated bytes, which are then handed back as a
    // raw entry.
    WriterEntry deflated = fileEntry("x.txt", text, Mode::Deflate, 9);
    std::string once, error;
    ASSERT_TRUE(buildArchive({deflated}, {}, &once, &error)) << error;
    uint32_t packedSize = get32(reinterpret_cast<const uint8_t*>(once.data()) + 18);

    // The packed data starts after the 30-byte fixed header and the 5-byte name "x.txt". The
    // CRC-32 is read at offset 14 and the packed size at offset 18 of the same header.
    WriterEntry raw = rawEntry("x.txt", 8, once.substr(30 + 5, packedSize),
                               get32(reinterpret_cast<const uint8_t*>(once.data()) + 14), uint32_t(text.size()));
    // The method, CRC and unpacked size do not fit the six bytes of data, so the entry shows that
    // the writer passes the values on without checking or recomputing them.
    WriterEntry odd = rawEntry("odd.bin", 99, "opaque", 0xDEADBEEF, 1234);
    std::string path = writeTemp("writer-raw", {raw, odd});

    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    EntryRecord* head = nullptr;
    head = opened.head;
    ASSERT_EQ(opened.count, 2u);
    EXPECT_EQ(head->method, 8);
    EXPECT_EQ(head->next->method, 99);
    EXPECT_EQ(head->next->crc32, 0xDEADBEEFu);
    EXPECT_EQ(head->next->compressedSize, 6u);
    EXPECT_EQ(head->next->uncompressedSize, 1234u);
    ignore(catalogueClose(&opened, true));

    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    // Asks for x.txt alone, since the contents of odd.bin cannot be unpacked.
    EXPECT_TRUE(runCommand("unzip -p " + shellQuote(path) + " x.txt").output == text);
}

TEST_F(ZipWriter, EncryptionHeaderIsDeterministicAndEndsWithTheCrcHighByte) {
    WriterEntry e = fileEntry("f", "secret data");
    e.password = "pw";
    std::string a, b, c, error;
    // Two builds with the same last option must match byte for byte, and a third with another
    // value must differ. Only the encryption header can vary, since the entry is the same.
    ASSERT_TRUE(buildArchive({e}, ArchiveOptions{{}, {}, 7}, &a, &error));
    ASSERT_TRUE(buildArchive({e}, ArchiveOptions{{}, {}, 7}, &b, &error));
    ASSERT_TRUE(buildArchive({e}, ArchiveOptions{{}, {}, 8}, &c, &error));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    const uint8_t* p = reinterpret_cast<const uint8_t*>(a.data());
    EXPECT_EQ(get16(p + 6) & 1, 1);                        // flags: encrypted
    // With this bit set, readers take the check byte from the file time and not from the CRC, so
    // the last assertion on the header depends on it being clear.
    EXPECT_EQ(get16(p + 6) & 8, 0);                        // no data descriptor
    EXPECT_EQ(get32(p + 18), 12u + 11u);                   // compressed size counts the header
    uint32_t crc = get32(p + 14);
    ZipKeys keys{};
    initKeys(keys, "pw");
    std::string plain;
    // Covers 12 header bytes and 11 data bytes, starting after the 30-byte fixed header and the
    // one-byte name.
    for (size_t i = 0; i < 23; ++i) {
        // The key state advances on the decrypted byte, so each byte has to be decrypted before
        // the keys are updated. The header must go through first as well, or the data after it
        // would come out wrong.
        uint8_t byte = uint8_t(p[30 + 1 + i] ^ decryptByte(keys));
        updateKeys(keys, byte);
        plain.push_back(char(byte));
    }
    // Index 11 is the last of the 12 header bytes. Readers compare it with the CRC to turn down
    // most wrong passwords early.
    EXPECT_EQ(uint8_t(plain[11]), uint8_t(crc >> 24));
    EXPECT_EQ(plain.substr(12), "secret data");
}

TEST_F(ZipWriter, EngineTestsWhatItWrites) {
    auto entries = mixedEntries();
    // Needs no outside tools, so this round trip runs on every machine, first without a key and
    // then with one.
    expectEngineAccepts(writeTemp("writer-engine", entries), entries.size());
    for (auto& e : entries) e.password = "key";
    expectEngineAccepts(writeTemp("writer-engine-key", entries), entries.size(), "key");
}

// Deflating that gains nothing leaves the data stored, when asked.
TEST_F(ZipWriter, StoresWhatDeflatingDoesNotShrink) {
    WriterEntry noise = fileEntry("noise.bin", binaryData(5000), Mode::Deflate, 9);
    noise.storeWhenLarger = true;
    WriterEntry words = fileEntry("words.txt", sampleText(5000), Mode::Deflate, 9);
    words.storeWhenLarger = true;
    std::string path = writeTemp("writer-store", {noise, words});
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    EntryRecord* head = nullptr;
    head = opened.head;
    ASSERT_EQ(opened.count, 2u);
    // The noise falls back to method 0 at exactly its original size, while the text stays
    // deflated. Together they show that the choice is made for each entry.
    EXPECT_EQ(head->method, 0);
    EXPECT_EQ(head->compressedSize, 5000u);
    EXPECT_EQ(head->next->method, 8);
    EXPECT_LT(head->next->compressedSize, 5000u);
    ignore(catalogueClose(&opened, true));
    expectEngineAccepts(path, 2);
}

// An entry streamed from a file gives the bytes the same entry gives from
// memory: pieces that cross the 1 MiB blocks and the Deflate64 window's
// slides, a file that does not shrink (written compressed, then again stored
// over it, the rest cut off), an empty file, the traditional encryption's
// check byte from a pass of its own. The same seed gives the same headers.
TEST_F(ZipWriter, StreamedFilesGiveTheBytesOfTheSameEntriesInMemory) {
    struct Case {
        const char* name;
        std::string data;
    };
    // With 1 MiB blocks of 1048576 bytes, the text ends in its third block and the noise in its
    // second. The names serve both as files on disk and as entry names.
    const Case files[] = {
        {"text", sampleText(2600000)}, {"noise", binaryData(1200000)}, {"far", farAndLongData()}, {"empty", ""}};
    for (const Case& f : files) test::writeFile(dir + "/" + f.name, f.data);
    for (Mode mode : {Mode::Stored, Mode::Deflate, Mode::Deflate64, Mode::BZip2, Mode::Lzma}) {
        if (!modeAvailable(mode)) continue;
        for (const char* password : {"", "key"}) {
            SCOPED_TRACE(std::to_string(int(mode)) + (*password ? " encrypted" : ""));
            std::vector<WriterEntry> entries;
            for (const Case& f : files) {
                entries.push_back(fileEntry(f.name, f.data, mode, mode == Mode::Lzma ? 1 : 6));
                entries.back().storeWhenLarger = true;
                entries.back().password = password;
            }
            std::string inMemory = writeTemp("memory", entries), streamed = dir + "/streamed.zip", error;
            ArchiveFileWriter w;
            ASSERT_TRUE(beginArchiveFile(&w, streamed, {}, &error)) << error;
            for (const WriterEntry& e : entries) {
                WriterEntry fromFile = e;
                // With the contents cleared, the bytes can come only from the file on disk, so a
                // match proves that the file was read.
                fromFile.data.clear();
                ASSERT_TRUE(addArchiveFileEntry(&w, fromFile, dir + "/" + e.name, &error)) << error;
            }
            // The calls go begin, one add for each entry, then finish. The archive is read back
            // only after finish.
            ASSERT_TRUE(finishArchiveFile(&w, &error)) << error;
            // Whole files are compared, so headers, offsets and the central directory have to
            // match as well as the contents.
            EXPECT_TRUE(test::readFile(streamed) == test::readFile(inMemory));
            expectEngineAccepts(streamed, entries.size(), *password ? password : nullptr);
        }
    }
}

// What only the streamed form does: deflate through zlib beyond the size
// read whole, AES from pieces (its salt is new each time), and a source that
// cannot be read.
TEST_F(ZipWriter, StreamedFilesReadBackInPeers) {
    if (!peersAvailable()) GTEST_SKIP() << "unzip or 7z not installed";
    // 300000 bytes above the limit, so the file is too large to be deflated in one piece.
    std::vector<WriterEntry> entries = {fileEntry("large.txt", sampleText(size_t(wholeDeflateLimit) + 300000), Mode::Deflate, 9),
                                        fileEntry("aes.txt", sampleText(2600000), Mode::Deflate64, 6),
                                        fileEntry("aes-noise.bin", binaryData(1200000), Mode::BZip2, 9)};
    // Starts at 1, so large.txt stays unencrypted and its method can be checked below.
    for (size_t i = 1; i < entries.size(); ++i) {
        entries[i].password = "key";
        entries[i].encryption = Encryption::Aes;
    }
    std::string path = dir + "/streamed.zip", error;
    ArchiveFileWriter w;
    ASSERT_TRUE(beginArchiveFile(&w, path, {}, &error)) << error;
    // Taken by value, because the contents are cleared before the add while the original list is
    // still needed to compare the extracted files.
    for (WriterEntry e : entries) {
        e.storeWhenLarger = true;
        test::writeFile(dir + "/" + e.name, e.data);
        e.data.clear();
        ASSERT_TRUE(addArchiveFileEntry(&w, e, dir + "/" + e.name, &error)) << error;
    }
    ASSERT_TRUE(finishArchiveFile(&w, &error)) << error;
    expectSevenZipExtracts(path, entries, "key");
    expectEngineAccepts(path, entries.size(), "key");
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    EntryRecord* head = nullptr;
    head = opened.head;
    EXPECT_EQ(head->method, 8);
    // Noise does not shrink, so it is stored, and AES adds its salt, password check and
    // authentication code. For strength 3 that is 16 + 2 + 10 bytes, which gives 1200028.
    EXPECT_EQ(head->next->next->compressedSize, 1200000u + aesOverhead(3));  // stored under AES
    ignore(catalogueClose(&opened, true));

    // Begins again over the finished archive. After the source cannot be opened, the add has to
    // report the system error and leave no partial archive at the path.
    ASSERT_TRUE(beginArchiveFile(&w, path, {}, &error)) << error;
    EXPECT_FALSE(addArchiveFileEntry(&w, fileEntry("gone", ""), dir + "/gone", &error));
    EXPECT_EQ(w.inputErrno, ENOENT);
    EXPECT_EQ(error, dir + "/gone: no such file");
    EXPECT_FALSE(test::fileExists(path));
}

TEST_F(ZipWriter, RefusesWhatItCannotWrite) {
    std::string out, error;
    // Level 12 is accepted elsewhere in these tests; 13 has to be refused with a message that
    // mentions the level.
    EXPECT_FALSE(buildArchive({fileEntry("a", "x", Mode::Deflate, 13)}, {}, &out, &error));
    EXPECT_NE(error.find("level"), std::string::npos) << error;
    // ZIP stores the name length in 16 bits, so 65535 bytes is the most it can hold.
    EXPECT_FALSE(buildArchive({fileEntry(std::string(70000, 'n'), "x")}, {}, &out, &error));
    EXPECT_NE(error.find("name"), std::string::npos) << error;

    std::string missing = dir + "/no/such/folder/a.zip";
    EXPECT_FALSE(writeArchiveFile(missing, {fileEntry("a", "x")}, {}, &error));
    EXPECT_NE(error.find("a.zip"), std::string::npos) << error;
}

TEST_F(ZipWriter, DosDateTimeOfLocalTime) {
    struct Case {
        const char* name;
        int year, month, day, hour, minute, second;
        uint16_t date, time;
    };
    // The date packs year - 1980, month and day as 7, 4 and 5 bits: 2025-01-01 is 45 << 9 | 1 << 5
    // | 1 = 0x5A21. The time packs hours, minutes and half seconds, so 12:00 is 12 << 11 = 0x6000
    // and second 59 becomes 29, read back as 58. Earlier years clamp to 0x0021, 1 January 1980.
    const Case cases[] = {
        {"plain", 2025, 1, 1, 12, 0, 0, 0x5A21, 0x6000},
        {"odd second rounds down", 2024, 12, 31, 23, 59, 59, uint16_t((44 << 9) | (12 << 5) | 31),
         uint16_t((23 << 11) | (59 << 5) | 29)},
        {"first day", 1980, 1, 1, 0, 0, 0, 0x0021, 0},
        {"before 1980 clamps", 1975, 6, 1, 10, 0, 0, 0x0021, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::tm tm{};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        // Lets mktime work out whether daylight saving applies. A fixed value could shift the hour
        // in some time zones.
        tm.tm_isdst = -1;
        // Goes from local time to a timestamp, and the tested function turns it back, so the
        // expected values do not depend on the machine's time zone.
        std::time_t t = std::mktime(&tm);
        if (t == std::time_t(-1)) continue;  // before the epoch on this system
        uint16_t date = 0, time = 0;
        dosDateTimeOf(int64_t(t), &date, &time);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(time, c.time);
    }
}

}  // namespace
}  // namespace ombrex::writer
