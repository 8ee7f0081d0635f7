// The catalogue: where the archive begins, and the walk of its records into
// entries, on archives built here, made by peers, and cut short.
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include "common/little_endian.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/paths.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_image.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

using test::pathIn;
using test::RawEntry;

// The archive every test opens, closed at its end.
Archive opened;

// Follows the next links only; the tests compare head, tail and prev with the result separately.
// The pointers are the catalogue's own records, so take a new list after each opening and use none
// once the list is released.
std::vector<EntryRecord*> listed() {
    std::vector<EntryRecord*> out;
    for (EntryRecord* e = opened.head; e; e = e->next) out.push_back(e);
    return out;
}

// The state after a failed opening and after a close that releases the list. The fields are
// checked one by one, so a leftover pool, name store or handle shows up by itself.
void expectClosedAndEmpty() {
    EXPECT_EQ(opened.count, 0u);
    EXPECT_EQ(opened.head, nullptr);
    EXPECT_EQ(opened.tail, nullptr);
    EXPECT_EQ(opened.pool, nullptr);
    EXPECT_EQ(opened.names, nullptr);
    EXPECT_EQ(opened.file, noFile);
    EXPECT_STREQ(opened.path, "");
}

// Writes bytes to a new file of a scratch folder and returns its path.
std::string fileWith(const std::string& bytes, const char* label = "catalogue") {
    std::string path = pathIn(test::scratchDir(label), "archive.zip");
    test::writeFile(path, bytes);
    return path;
}

// Ends every test with the catalogue closed, as the program does at its end.
class Catalogue : public ::testing::Test {
protected:
    // Closing must also give Ok on an archive that is already closed, because several tests end
    // that way after a failed opening or a close of their own.
    void TearDown() override { EXPECT_EQ(catalogueClose(&opened, true), ResultCode::Ok); }
};

// Four shapes of entry: a file with data, a folder, a file with an extra field and a comment, and
// a file with no data. The extra field needs its length of 9 given, since it holds zero bytes that
// would end a plain literal.
const std::vector<RawEntry> sampleEntries() {
    std::vector<RawEntry> entries(4);
    entries[0].name = "a.txt";
    entries[0].data = "hello";
    entries[1].name = "dir/";
    entries[1].externalAttributes = 0x10;
    entries[2].name = "dir/b c.txt";
    entries[2].data = "bbb";
    entries[2].extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    entries[2].comment = "a comment";
    entries[3].name = "empty";
    return entries;
}

// Reads the expected values back out of the bytes that buildRawZip wrote, so a change of its
// constants does not break this test, while a field read from the wrong place does.
TEST_F(Catalogue, EveryCentralRecordBecomesAnEntryInOrder) {
    const std::vector<RawEntry> entries = sampleEntries();
    test::RawArchive a = test::buildRawZip(entries);
    std::string path = fileWith(a.bytes);
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);

    // Names are kept with backslashes, whatever separator the archive stores.
    const char* names[] = {"a.txt", "dir\\", "dir\\b c.txt", "empty"};
    std::vector<EntryRecord*> list = listed();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(opened.count, 4u);
    EXPECT_EQ(opened.head, list.front());
    EXPECT_EQ(opened.tail, list.back());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const EntryRecord* e = list[i];
        // The list is linked both ways: the first entry has no prev, and each later one points
        // back at its neighbour.
        EXPECT_EQ(e->prev, i ? list[i - 1] : nullptr);
        EXPECT_STREQ(e->name, names[i]);
        EXPECT_EQ(e->nameCut, 0);
        EXPECT_EQ(e->selected, 1u);
        // Every field is the stored central header's, and so is the stored name.
        size_t stored = a.centralOffset;
        // A central record is 46 fixed bytes and then its name, extra field and comment. The
        // record of "a.txt" takes 46 + 5 bytes, so the one of "dir/" begins 51 bytes after
        // centralOffset.
        for (size_t j = 0; j < i; ++j)
            stored += 46 + entries[j].name.size() + entries[j].extra.size() + entries[j].comment.size();
        const auto* h = reinterpret_cast<const uint8_t*>(a.bytes.data()) + stored;
        EXPECT_EQ(e->centralOffset, stored);
        EXPECT_EQ(e->versionMadeBy, get16(h + hdr::versionMadeBy));
        EXPECT_EQ(e->versionNeeded, get16(h + hdr::versionNeeded));
        EXPECT_EQ(e->flags, get16(h + hdr::flags));
        EXPECT_EQ(e->method, get16(h + hdr::method));
        EXPECT_EQ(e->modTime, get16(h + hdr::modTime));
        EXPECT_EQ(e->modDate, get16(h + hdr::modDate));
        EXPECT_EQ(e->compressedSize, get32(h + hdr::compressedSize));
        EXPECT_EQ(e->extraLength, get16(h + hdr::extraLength));
        EXPECT_EQ(e->commentLength, get16(h + hdr::commentLength));
        EXPECT_EQ(e->diskNumberStart, get16(h + hdr::diskNumberStart));
        EXPECT_EQ(e->internalAttributes, get16(h + hdr::internalAttributes));
        // storedName is compared by its length and keeps the raw bytes: "dir/" here, where name
        // reads "dir\".
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->storedName), e->storedNameLength), entries[i].name);
        // Holds because these names are plain ASCII; a name that is converted to UTF-8 can have
        // another length than the stored one.
        EXPECT_EQ(e->nameLength, entries[i].name.size());
        EXPECT_EQ(e->localHeaderOffset, a.localOffsets[i]);
        EXPECT_EQ(e->crc32, test::crcOf(entries[i].data));
        EXPECT_EQ(e->uncompressedSize, entries[i].data.size());
        EXPECT_EQ(e->externalAttributes, entries[i].externalAttributes);
        // The name takes nameLength bytes and its terminator.
        EXPECT_EQ(e->name[e->nameLength], 0);
    }
    EXPECT_NE(opened.file, noFile);
    char full[pathBufferSize];
    // The catalogue keeps the full form of the path, so the argument goes through fullPath before
    // the comparison.
    EXPECT_STREQ(opened.path, fullPath(full, path.c_str()));

    EXPECT_EQ(catalogueClose(&opened, false), ResultCode::Ok);  // the list stays
    EXPECT_EQ(opened.file, noFile);
    EXPECT_STREQ(opened.path, "");
    EXPECT_EQ(int32_t(opened.count), 4);
    EXPECT_EQ(catalogueClose(&opened, true), ResultCode::Ok);
    expectClosedAndEmpty();
}

// Covers names just below, at and above the limits, and checks that a cut name costs neither its
// entry nor the ones after it.
TEST_F(Catalogue, LongNamesAreKeptCutAndMarked) {
    // Names are kept as long as a path of the system: maxPathChars characters
    // in at most maxKeptNameBytes bytes.
    std::vector<RawEntry> entries(4);
    // 44 characters too many: the prefix takes 4 of the kept ones, which leaves room for
    // maxPathChars - 4 of the x's.
    entries[0].name = "top/" + std::string(maxPathChars + 40, 'x');
    entries[0].data = "long";
    entries[0].comment = "passed over with the unkept name";
    // Found only if the reader passes the whole stored name and comment of the entry before, not
    // just the part it keeps.
    entries[1].name = "next.txt";
    entries[2].name = std::string(maxPathChars - 4, 'y') + "/end";  // exactly as long as a path
    entries[3].name = std::string(maxPathChars + 1, 'z');           // one too many
    // Characters are counted, not bytes: as many Greek letters (two bytes
    // each) as a kept name holds fit whole; an emoji (two UTF-16 units, four
    // bytes) after them is too many.
    size_t letters = std::min(size_t(maxKeptNameBytes) / 2, size_t(maxPathChars));
    std::string alphas;
    for (size_t i = 0; i < letters; ++i) alphas += "\xCE\xB1";
#ifdef _WIN32
    // Within the 65535 bytes of a stored name: two letters fewer, and an 'a'.
    std::string cutBefore = alphas.substr(0, alphas.size() - 4) + "a";
#else
    std::string cutBefore = alphas + "a";
#endif
    // Growing the vector keeps the four entries set above and adds two default ones.
    entries.resize(6);
    entries[4].name = alphas;
    // Flag bit 11 declares the name to be UTF-8; without it the bytes could be read as OEM text
    // and the lengths planned here would not hold.
    entries[4].flags = 0x800;
    entries[5].name = cutBefore + "\xF0\x9F\x98\x80";
    entries[5].flags = 0x800;
    std::string path = fileWith(test::buildRawZip(entries).bytes);
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    std::vector<EntryRecord*> list = listed();
    ASSERT_EQ(list.size(), 6u);

    EXPECT_EQ(list[0]->nameCut, 1);
    // nameLength counts what was kept, without the terminator, and not the stored length.
    EXPECT_EQ(list[0]->nameLength, maxPathChars);
    EXPECT_EQ(std::string(list[0]->name), "top\\" + std::string(maxPathChars - 4, 'x'));
    // The 4 bytes of "long": the other fields are still read correctly when the name is cut.
    EXPECT_EQ(list[0]->uncompressedSize, 4u);

    EXPECT_EQ(list[1]->nameCut, 0);
    EXPECT_STREQ(list[1]->name, "next.txt");

    EXPECT_EQ(list[2]->nameCut, 0);
    // A name of exactly maxPathChars is kept whole; the entry after it, one character longer, is
    // marked as cut.
    EXPECT_EQ(list[2]->nameLength, maxPathChars);
    EXPECT_EQ(std::string(list[2]->name), std::string(maxPathChars - 4, 'y') + "\\end");

    EXPECT_EQ(list[3]->nameCut, 1);
    EXPECT_EQ(std::string(list[3]->name), std::string(maxPathChars, 'z'));

    EXPECT_EQ(list[4]->nameCut, 0);
    EXPECT_EQ(std::string(list[4]->name), alphas);
#ifndef _WIN32
    // Bytes count here: the emoji passes the bytes of a path.
    ASSERT_GT(entries[5].name.size(), size_t(maxKeptNameBytes));
#endif
    EXPECT_EQ(list[5]->nameCut, 1);
    // The cut falls on a character boundary: the emoji goes as a whole, with none of its four
    // bytes left at the end.
    EXPECT_EQ(std::string(list[5]->name), cutBefore);
}

// Where the name of one entry comes from, and the text it becomes: UTF-8 on
// every system, OEM names read through CP437 (POSIX) or the OEM code page.
TEST_F(Catalogue, StoredNamesBecomeUtf8Text) {
#ifdef _WIN32
    // The OEM cases expect byte 0x81 to be a u-umlaut. That depends on the system's code page, so
    // it is tried first and the test is skipped where the byte means something else.
    char probe[8];
    uint32_t written = 0;
    const uint8_t oemUmlaut = 0x81;
    platform::oemToText(probe, sizeof probe, 4, &oemUmlaut, 1, &written);
    if (std::string(probe) != "\xC3\xBC") GTEST_SKIP() << "an OEM code page other than 437 or 850";
#endif
    const std::string u = "\xC3\xBC";  // u-umlaut
    // The Unicode path field: version 1, the CRC-32 of the stored name, the name.
    auto unicodePath = [](const std::string& stored, const std::string& utf8, bool crcMatches) {
        // Flipping one bit makes sure that the checksum differs from the right one.
        uint32_t crc = test::crcOf(stored) ^ (crcMatches ? 0 : 1);
        std::string data = std::string(1, '\x01');
        // Least significant byte first; the conversion to char keeps only the low 8 bits of each
        // shifted value.
        for (int i = 0; i < 4; ++i) data += char(crc >> (8 * i));
        data += utf8;
        // The ID bytes, then the length of the data. For "m\xC3\xBCnchen.txt" the data is 1 + 4 +
        // 12 = 17 bytes, so the length goes out as 11 00 and the field takes 21 bytes in all.
        std::string field = "\x75\x70";
        field += char(data.size() & 0xFF);
        field += char(data.size() >> 8);
        return field + data;
    };
    // An empty want means that the text of the name is not checked, only the problem.
    struct Case {
        const char* name;
        std::string stored;
        uint16_t flags;
        uint8_t host;
        std::string extra;
        std::string want;
        EntryProblem problem;
    };
    // The literal is split before "ber" because b and e are hex digits and would be read as part
    // of the \x81 escape.
    const std::string oem = "m\x81" "nchen/\x81" "ber.txt";
    const std::string utf8 = "m\xC3\xBCnchen/\xC3\xBC" "ber.txt";
    const std::string shown = "m" + u + "nchen\\" + u + "ber.txt";
    // Flag bit 11, the host byte and the Unicode path field each decide how the stored bytes are
    // read. The field counts only if its checksum fits the stored name, so "plain.txt" stays
    // although its field offers another name. Bit 11 with bad or misleading UTF-8 marks the entry
    // instead of failing the opening.
    const std::vector<Case> cases = {
        {"OEM text", oem, 0, 0, "", shown, EntryProblem::None},
        {"UTF-8 with flag bit 11", utf8, 0x800, 0, "", shown, EntryProblem::None},
        {"UTF-8 from a Unix writer", utf8, 0, 3, "", shown, EntryProblem::None},
        {"UTF-8 from a macOS writer", utf8, 0, 19, "", shown, EntryProblem::None},
        {"a Unicode path field that matches", "m?nchen.txt", 0, 0, unicodePath("m?nchen.txt", "m\xC3\xBCnchen.txt", true),
         "m" + u + "nchen.txt", EntryProblem::None},
        {"a Unicode path field for another name", "plain.txt", 0, 0, unicodePath("other.txt", "m\xC3\xBC.txt", false),
         "plain.txt", EntryProblem::None},
        {"an overlong '/' with flag bit 11", "a\xC0\xAF..\xC0\xAFx.txt", 0x800, 0, "", "", EntryProblem::UnsafeUtf8Name},
        {"a sequence cut short with flag bit 11", "x\xE6\x97.txt", 0x800, 0, "", "", EntryProblem::UnsafeUtf8Name},
        {"a right-to-left override", "evil\xE2\x80\xAEtxt.exe", 0x800, 0, "", "", EntryProblem::UnsafeUtf8Name},
        // Characters outside every ANSI code page stay themselves.
        {"Greek and Japanese with flag bit 11", "\xCE\xB1\xCE\xB2/\xE6\x97\xA5.txt", 0x800, 0, "",
         "\xCE\xB1\xCE\xB2\\\xE6\x97\xA5.txt", EntryProblem::None},
    };
    // Each round opens over the archive of the round before, without a close between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawEntry> entries(2);
        entries[0].name = c.stored;
        entries[0].flags = c.flags;
        entries[0].extra = c.extra;
        entries[0].data = "data";
        // The entry right after it: a kept name longer than the stored one
        // (OEM or UTF-8 bytes as UTF-8) does not move where the data ends.
        entries[1].name = "next.txt";
        entries[1].data = "next";
        test::RawArchive a = test::buildRawZip(entries);
        // Byte 5 of a central record is the upper half of the version made by, the host system.
        // buildRawZip writes 20 there, which is host 0, so other hosts are patched in.
        a.bytes[a.centralOffset + 5] = char(c.host);
        ASSERT_EQ(catalogueOpen(&opened, fileWith(a.bytes).c_str()), ResultCode::Ok);
        const EntryRecord* e = listed()[0];
        EXPECT_EQ(e->problem, c.problem);
        // A problem belongs to its own entry: a bad name next door leaves this one usable.
        EXPECT_EQ(listed()[1]->problem, EntryProblem::None);
        if (!c.want.empty()) {
            EXPECT_EQ(std::string(e->name), c.want);
            // Counts UTF-8 bytes, not characters: the u-umlaut adds 2, also where the stored name
            // had one OEM byte for it.
            EXPECT_EQ(e->nameLength, c.want.size());
        }
    }
}

// Two groups of files: those that must be refused with a given result and leave nothing behind,
// and those that the record walk cannot pass but the central directory still lists.
TEST_F(Catalogue, FailedOpeningsLeaveItClosedAndEmpty) {
    std::vector<RawEntry> described = sampleEntries();
    // The local header then gives sizes of zero, so a walk that trusts it lands on the data and
    // not on the next record.
    described[0].descriptor = true;
    described[0].data = "some data that is not a record";
    std::string noEnd = test::buildRawZip(sampleEntries(), "", false).bytes;
    std::string backwards = test::buildRawZip(sampleEntries()).bytes;
    // Offset 18 of the first local header, after the signature (4), version, flags, method, time
    // and date (2 each) and the CRC (4). Only the local copy changes; the central record keeps the
    // true size.
    test::put32(backwards, 18, 0xFFFFFFF0);  // a compressed size of nearly 4 GiB

    struct Case {
        const char* name;
        std::string bytes;
        ResultCode want;
        ResultCode alsoWant = ResultCode::Ok;  // Ok: no second outcome
    };
    // The result tells the two failures apart: EndOfFile when the bytes run out before the end
    // record is reached, ArchiveCorrupt when four bytes are there but are no signature that the
    // walk knows.
    const std::vector<Case> cases = {
        {"an empty file", "", ResultCode::EndOfFile},
        {"one byte", "P", ResultCode::EndOfFile},
        {"no end record after the entries", noEnd, ResultCode::EndOfFile},
        {"an unknown signature", "PK\x07\x08 and more", ResultCode::ArchiveCorrupt},
        {"plain text", "not an archive at all", ResultCode::ArchiveCorrupt},
        {"MZ without a PE header", "MZ" + std::string(300, '\0'), ResultCode::ArchiveCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = fileWith(c.bytes);
        // A successful opening first, so that a failure must also free it.
        ASSERT_EQ(catalogueOpen(&opened, fileWith(test::buildRawZip(sampleEntries()).bytes).c_str()), ResultCode::Ok);
        // Opens over an archive that is still open, so the check below also proves that the
        // earlier list, handle and path are gone.
        ResultCode r = catalogueOpen(&opened, path.c_str());
        if (c.alsoWant != ResultCode::Ok && r == c.alsoWant) r = c.want;
        EXPECT_EQ(r, c.want);
        expectClosedAndEmpty();
    }

    // Where the walk cannot pass the data, the central directory serves: sizes
    // that follow the data, and a size that would take the walk 4 GiB on
    // (never backwards) to the end of the file.
    const std::vector<Case> rescued = {
        {"sizes in data descriptors", test::buildRawZip(described).bytes, ResultCode::Ok},
        {"a compressed size that would seek backwards", backwards, ResultCode::Ok},
    };
    for (const Case& c : rescued) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catalogueOpen(&opened, fileWith(c.bytes).c_str()), ResultCode::Ok);
        // Tells that the list came from the central directory and not from the walk, so an opening
        // that worked the other way would not pass.
        EXPECT_TRUE(opened.fromDirectory);
        EXPECT_EQ(int32_t(opened.count), int32_t(sampleEntries().size()));
    }

    // Three paths that cannot be opened as a file: a missing one, a folder, and one whose last
    // name of 300 characters is longer than common file systems allow.
    std::string dir = test::scratchDir("catalogue-paths");
    EXPECT_EQ(catalogueOpen(&opened, pathIn(dir, "missing.zip").c_str()), ResultCode::OpenError);
    expectClosedAndEmpty();
    EXPECT_EQ(catalogueOpen(&opened, dir.c_str()), ResultCode::OpenError);
    expectClosedAndEmpty();
    std::string tooLong = pathIn(dir, std::string(300, 'p'));
    EXPECT_EQ(catalogueOpen(&opened, tooLong.c_str()), ResultCode::OpenError);
    expectClosedAndEmpty();
}

// Tries each length from the empty file to the whole archive, so that a cut inside any field of
// any record is met once.
TEST_F(Catalogue, FileCutAtEveryOffsetFailsCleanly) {
    std::vector<RawEntry> entries(2);
    entries[0].name = "first.txt";
    entries[0].data = "first contents";
    entries[0].extra = "\x01\x00\x02\x00ab";
    entries[1].name = "second/name.bin";
    entries[1].data = std::string(40, '\x5A');
    entries[1].comment = "note";
    test::RawArchive a = test::buildRawZip(entries);
    std::string dir = test::scratchDir("catalogue-cut");
    std::string path = pathIn(dir, "cut.zip");
    // The walk reaches the end record once its signature is read; a record
    // cut inside its fixed part is no end record.
    const size_t reached = a.endOffset + 4, complete = a.endOffset + 22;
    // Three outcomes by length: EndOfFile below endOffset + 4, ArchiveCorrupt from there while the
    // 22 fixed bytes of the end record are incomplete, and Ok with both entries once they are
    // there.
    for (size_t length = 0; length <= a.bytes.size(); ++length) {
        SCOPED_TRACE(length);
        test::writeFile(path, a.bytes.substr(0, length));
        ResultCode r = catalogueOpen(&opened, path.c_str());
        if (length < complete) {
            // ASSERT stops at the first wrong length; the trace above names it, and later lengths
            // would mostly repeat the same failure.
            ASSERT_EQ(r, length < reached ? ResultCode::EndOfFile : ResultCode::ArchiveCorrupt);
            expectClosedAndEmpty();
        } else {
            ASSERT_EQ(r, ResultCode::Ok);
            ASSERT_EQ(int32_t(opened.count), 2);
            EXPECT_STREQ(listed()[1]->name, "second\\name.bin");
        }
    }
}

TEST_F(Catalogue, SecondOpeningReplacesTheFirst) {
    std::vector<RawEntry> one(1);
    one[0].name = "only.txt";
    // Both files get the same label, so the test relies on scratchDir giving a new folder for each
    // call: a shared one would let the second file replace the first, and the count of 4 would
    // fail.
    std::string first = fileWith(test::buildRawZip(sampleEntries()).bytes);
    std::string second = fileWith(test::buildRawZip(one).bytes);
    ASSERT_EQ(catalogueOpen(&opened, first.c_str()), ResultCode::Ok);
    ASSERT_EQ(int32_t(opened.count), 4);
    ASSERT_EQ(catalogueOpen(&opened, second.c_str()), ResultCode::Ok);
    std::vector<EntryRecord*> list = listed();
    // One entry and not five: the new list takes the place of the old one and is not added to it.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0]->name, "only.txt");
    char full[pathBufferSize];
    EXPECT_STREQ(opened.path, fullPath(full, second.c_str()));
}

// Archives are values: two open at once keep their own lists, paths and
// handles, and closing one leaves the other whole.
TEST_F(Catalogue, TwoArchivesOpenAtOnceStayApart) {
    std::vector<RawEntry> one(1);
    one[0].name = "only.txt";
    one[0].data = "only";
    std::string first = fileWith(test::buildRawZip(sampleEntries()).bytes, "catalogue-first");
    std::string second = fileWith(test::buildRawZip(one).bytes, "catalogue-second");
    Archive other;
    ASSERT_EQ(catalogueOpen(&opened, first.c_str()), ResultCode::Ok);
    ASSERT_EQ(catalogueOpen(&other, second.c_str()), ResultCode::Ok);
    EXPECT_EQ(opened.count, 4u);
    EXPECT_EQ(other.count, 1u);
    // Both files are open at this moment, so equal handles would mean that one archive had taken
    // over the file of the other.
    EXPECT_NE(opened.file, other.file);
    char full[pathBufferSize];
    EXPECT_STREQ(opened.path, fullPath(full, first.c_str()));
    EXPECT_STREQ(other.path, fullPath(full, second.c_str()));

    EXPECT_EQ(catalogueClose(&opened, true), ResultCode::Ok);
    expectClosedAndEmpty();
    ASSERT_NE(other.head, nullptr);
    EXPECT_STREQ(other.head->name, "only.txt");
    std::vector<uint8_t> scratch(localCheckScratchSize);
    uint64_t dataOffset = 0;
    // Starts at a value other than None, so the check below proves that the call has set it.
    EntryProblem problem = EntryProblem::Overlaps;
    // Uses the file handle of other as well as its list, so it shows that closing the first
    // archive left both working.
    EXPECT_EQ(catalogueLocalHeader(other, other.head, scratch.data(), &dataOffset, &problem), ResultCode::Ok);
    EXPECT_EQ(problem, EntryProblem::None);
    EXPECT_EQ(dataOffset, 30u + 8u);  // the local header and the name
    // TearDown closes only the shared archive, so this one is closed here.
    EXPECT_EQ(catalogueClose(&other, true), ResultCode::Ok);
    EXPECT_EQ(other.file, noFile);
    EXPECT_EQ(other.head, nullptr);
}

// Enough entries that the records need more room than a handful would. Names and data differ from
// entry to entry, so a record overwritten by a neighbour shows in its name or CRC.
TEST_F(Catalogue, ManyEntriesSpanPoolBlocks) {
    std::vector<RawEntry> entries(120);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "f/" + std::to_string(i);
        entries[i].data = std::to_string(i * 7);
    }
    ASSERT_EQ(catalogueOpen(&opened, fileWith(test::buildRawZip(entries).bytes).c_str()), ResultCode::Ok);
    std::vector<EntryRecord*> list = listed();
    ASSERT_EQ(list.size(), entries.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // ASSERT rather than EXPECT: one damaged record ends the test instead of giving up to 120
        // failures.
        ASSERT_EQ(std::string(list[i]->name), "f\\" + std::to_string(i));
        ASSERT_EQ(list[i]->crc32, test::crcOf(entries[i].data));
    }
}

// --- Where the image ends ---------------------------------------------------

uint32_t archiveStartOf(const std::string& bytes) {
    std::string path = fileWith(bytes, "pe");
    // findArchiveStart works on an open handle, so the helper opens and closes the file itself. A
    // start of 0 means that no image end was found.
    FileHandle h = noFile;
    EXPECT_EQ(fileOpenRead(&h, path.c_str()), ResultCode::Ok);
    uint32_t start = findArchiveStart(h);
    EXPECT_EQ(fileClose(h), ResultCode::Ok);
    return start;
}

// Each case is an image with one property changed, and the offset at which an archive behind it
// would begin. The layouts count on a PE header at 0x80.
TEST(FindArchiveStart, ImageEndFromTheHeaders) {
    using test::PeLayout;
    // Takes the layout by value, so each case changes a copy and plain and debug stay as they are
    // for the next one.
    auto with = [](PeLayout layout, auto change) {
        change(layout);
        return layout;
    };
    test::PeLayout plain = test::plainLayout();
    test::PeLayout debug = test::debugLayout();
    // Two sections at the debug directory's address: the last one counts.
    test::PeLayout twice = with(debug, [](PeLayout& l) { l.sections.push_back({0x2000, 0x200, 0x600}); });
    std::string twiceBytes = test::buildPeImage(twice, 0x1000);
    // The size stands 16 bytes into a 28-byte debug entry, and the data begins at 0x600: 0x600 +
    // 0x500 is 0xB00. The second section's entry gives 0x600 + 0x100 = 0x700, which rounds up to
    // the wanted 0x800, a value below the end of the first one.
    test::put32(twiceBytes, 0x400 + 16, 0x500);  // first debug section: data to 0xB00
    test::put32(twiceBytes, 0x600 + 16, 0x100);  // last debug section: data to 0x700
    std::string manySections = test::buildPeImage(plain, 0x600);
    // The section count stands 6 bytes into the PE header at 0x80, after the signature and the
    // machine type. 0xFFFF sections of 40 bytes each need 2,621,400 bytes, far more than the file
    // has.
    test::put16(manySections, 0x86, 0xFFFF);
    // The header is complete but stands at 0x100, and the expected result is 0: only a header at
    // 0x80 counts.
    std::string lfanewElsewhere = test::buildPeImage(with(plain, [](PeLayout& l) { l.peOffset = 0x100; }), 0x600);

    struct Case {
        const char* name;
        std::string bytes;
        uint32_t want;
    };
    // Pairs at a limit: 0x600 bytes hold all sections and 0x5FF do not. A debug end is rounded up,
    // so a last entry ending at 0x610 gives 0x800. A debug size of 27 holds no whole entry of 28
    // bytes, so the end of the sections counts, while a size of 2800 reaches past the file and
    // gives 0. Debug data that cannot be located is passed over; debug data that is found but
    // broken gives no start at all.
    const std::vector<Case> cases = {
        {"sections only, nothing appended", test::buildPeImage(plain, 0x600), 0x600},
        {"sections only, data appended", test::buildPeImage(plain, 0x700), 0x600},
        {"a file shorter than its sections", test::buildPeImage(plain, 0x5FF), 0},
        {"debug data after the sections", test::buildPeImage(debug, 0x800), 0x800},
        {"debug data, data appended", test::buildPeImage(debug, 0x900), 0x800},
        {"a file shorter than its debug data", test::buildPeImage(debug, 0x7FF), 0},
        {"the debug entries run past the end of the file",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.debugSize = 28 * 100; }), 0x800), 0},
        {"debug information with a file alignment of 0",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.fileAlignment = 0; }), 0x800), 0},
        {"a last debug entry that ends at 0",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.debugEntries = {{0, 0}}; }), 0x800), 0},
        {"several debug entries: the last counts",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.debugSize = 56; l.debugEntries = {{0x900, 0x600}, {0x10, 0x600}}; }), 0x800),
         0x800},
        {"the debug size counts whole entries only",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.debugSize = 27; }), 0x600), 0x600},
        {"a debug section beyond the end of the file is not used",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.sections[1].rawPointer = 0x10000; }), 0x600), 0x600},
        {"a debug section without raw data is not used",
         test::buildPeImage(with(debug, [](PeLayout& l) { l.sections[1].rawPointer = 0; }), 0x600), 0x600},
        {"two debug sections: the last counts", twiceBytes, 0x800},
        {"no PE signature at 0x80", std::string("MZ") + std::string(0x600, '\0'), 0},
        {"a PE header elsewhere is not followed", lfanewElsewhere, 0},
        {"a section table beyond the end of the file",
         test::buildPeImage(with(plain, [](PeLayout& l) { l.optionalHeaderSize = 0xFFFF; }), 0x600), 0},
        {"a section count beyond the end of the file", manySections, 0},
        {"headers cut inside the optional header", test::buildPeImage(plain, 0x600).substr(0, 0xD0), 0},
        {"a file that ends inside the signature", std::string("MZ") + std::string(0x80, '\0') + "PE", 0},
        {"headers and sections that overflow 32 bits",
         test::buildPeImage(with(plain, [](PeLayout& l) { l.headersSize = 0xFFFFFF00; }), 0x600), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the other cases run, and the trace names the one that failed.
        EXPECT_EQ(archiveStartOf(c.bytes), c.want);
    }
    EXPECT_EQ(archiveStartOf(""), 0u);  // an empty file has no view
}

// The image is found in the head of a file of any size: only the head is
// mapped, so a self-extracting file beyond 4 GiB (sparse here) has its start.
TEST(FindArchiveStart, AFileBeyond4GiBHasItsImageEnd) {
    std::string path = fileWith(test::buildPeImage(test::plainLayout(), 0x700), "pe-big");
    std::error_code ec;
    // Growing the file leaves its head as it was and reads as zeros behind it. The error code is
    // taken instead of an exception, so a disk without room or sparse files skips the test.
    std::filesystem::resize_file(test::utf8Path(path), (uint64_t(9) << 29), ec);  // 4.5 GiB
    if (ec) GTEST_SKIP() << "no sparse file of 4.5 GiB here: " << ec.message();
    FileHandle h = noFile;
    ASSERT_EQ(fileOpenRead(&h, path.c_str()), ResultCode::Ok);
    EXPECT_EQ(findArchiveStart(h), 0x600u);
    EXPECT_EQ(fileClose(h), ResultCode::Ok);
    // Removed at once because of its size. A failure to remove it lands in ec and does not fail
    // the test.
    std::filesystem::remove(test::utf8Path(path), ec);
}

// Joins the two halves of the catalogue: the image end sets where the walk starts, and the offsets
// of the entries still count from the start of the file.
TEST_F(Catalogue, ArchiveAfterAnImageWithDebugData) {
    std::string image = test::buildPeImage(test::debugLayout(), 0x800);
    const std::vector<RawEntry> entries = sampleEntries();
    test::RawArchive a = test::buildRawZip(entries, image);
    ASSERT_EQ(catalogueOpen(&opened, fileWith(a.bytes, "sfx").c_str()), ResultCode::Ok);
    std::vector<EntryRecord*> list = listed();
    ASSERT_EQ(list.size(), entries.size());
    // The image is 0x800 bytes long and the first local header follows it directly.
    EXPECT_EQ(list[0]->localHeaderOffset, 0x800u);
    EXPECT_STREQ(list[2]->name, "dir\\b c.txt");

    // Cut anywhere after the image, the walk fails cleanly too.
    std::string path = fileWith("", "sfx-cut");
    // Begins with the bare image and stops before endOffset + 4, from where the result would no
    // longer be EndOfFile. Steps of 7 keep the number of openings small and still land at varied
    // places within the records.
    for (size_t length = image.size(); length < a.endOffset + 4; length += 7) {
        SCOPED_TRACE(length);
        test::writeFile(path, a.bytes.substr(0, length));
        ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::EndOfFile);
        expectClosedAndEmpty();
    }

    // Debug entries that run past the end of the file give no image end: the
    // walk from the first byte meets "MZ", and the central directory, found
    // from the end of the file, lists the entries at their own offsets.
    test::PeLayout damaged = test::debugLayout();
    // 100 entries of 28 bytes are 0xAF0 bytes; from 0x400 they would reach 0xEF0, while this file,
    // image and archive together, ends at 0x99B.
    damaged.debugSize = 28 * 100;
    a = test::buildRawZip(entries, test::buildPeImage(damaged, 0x800));
    ASSERT_EQ(catalogueOpen(&opened, fileWith(a.bytes, "sfx-damaged").c_str()), ResultCode::Ok);
    EXPECT_TRUE(opened.fromDirectory);
    list = listed();
    ASSERT_EQ(list.size(), entries.size());
    EXPECT_EQ(list[0]->localHeaderOffset, 0x800u);
    // The recorded offsets already count from the start of the file, so they need no correction.
    EXPECT_EQ(opened.baseShift, 0u);
}

// The image end is also the end of the file here, so no signature can be read. The result is
// EndOfFile, the same as for an archive cut short, and not ArchiveCorrupt.
TEST_F(Catalogue, ImageWithNothingAppendedEndsTheWalkAtTheEndOfTheFile) {
    const std::vector<std::string> images = {test::buildPeImage(test::plainLayout(), 0x600),
                                             test::buildPeImage(test::debugLayout(), 0x800)};
    for (const std::string& image : images) {
        SCOPED_TRACE(image.size());
        EXPECT_EQ(catalogueOpen(&opened, fileWith(image, "bare").c_str()), ResultCode::EndOfFile);
        expectClosedAndEmpty();
    }
}

// --- Archives made by other tools --------------------------------------------

std::vector<std::string> splitTabs(const std::string& line) {
    // An empty field between two tabs is kept, but one after a last tab is not: "a\t\tb" gives
    // three fields and "a\t" gives one. An empty line gives none.
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) out.push_back(field);
    return out;
}

// Turns a name from a manifest or from Python into the form that the catalogue keeps; the
// parameter is a copy, so the caller's string stays as it was.
std::string backslashed(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// The manifest has one row per entry, and the rows of an archive are gathered first, so that each
// archive is opened once and compared as a whole.
TEST_F(Catalogue, SharedFixtures) {
    std::string dir = test::fixturesDir();
#ifdef OMBREX_FIXTURES
    // The folder named by this test program's build, when the support
    // library was built without it.
    if (dir.empty() && test::fileExists(OMBREX_FIXTURES "/MANIFEST.tsv")) dir = OMBREX_FIXTURES;
#endif
    if (dir.empty()) GTEST_SKIP() << "the shared fixtures are absent";
    std::ifstream manifest(dir + "/MANIFEST.tsv");
    ASSERT_TRUE(manifest) << "no MANIFEST.tsv in the shared fixtures";
    // Hides the catalogue's type of the same name within this test; the shared opened variable is
    // still of the other type.
    struct Archive {
        std::string file;
        std::string expect;
        std::vector<std::vector<std::string>> rows;
    };
    std::vector<Archive> archives;
    std::string line;
    std::getline(manifest, line);  // the column names
    while (std::getline(manifest, line)) {
        std::vector<std::string> f = splitTabs(line);
        // Eleven columns are needed, because the last one used is f[10], the expected outcome.
        if (f.size() < 11) continue;
        // A new archive begins when the file name changes, so the rows of one archive must stand
        // together. The expected outcome is taken from its first row.
        if (archives.empty() || archives.back().file != f[0]) archives.push_back({f[0], f[10], {}});
        archives.back().rows.push_back(f);
    }
    // A manifest with only its heading would otherwise pass without a single archive opened.
    ASSERT_FALSE(archives.empty());
    for (const Archive& archive : archives) {
        SCOPED_TRACE(archive.file);
        std::string path = dir + "/" + archive.file;
        ResultCode r = catalogueOpen(&opened, path.c_str());
        // The longer text must be tested first: it begins with "open fails" too, and the next
        // check would expect a failure for it. rfind with position 0 asks whether the text starts
        // that way.
        if (archive.expect.rfind("open fails (data descriptors", 0) == 0) {
            // What the record walk cannot pass, the central directory lists.
            EXPECT_EQ(r, ResultCode::Ok);
            EXPECT_TRUE(opened.fromDirectory);
            EXPECT_GT(int32_t(opened.count), 0);
            continue;
        }
        if (archive.expect.rfind("open fails", 0) == 0) {
            EXPECT_NE(r, ResultCode::Ok);
            expectClosedAndEmpty();
            continue;
        }
        ASSERT_EQ(r, ResultCode::Ok);
        std::vector<EntryRecord*> list = listed();
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(list.size(), archive.rows.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const std::vector<std::string>& row = archive.rows[i];
            SCOPED_TRACE(row[1]);
            // Names with bytes of 0x80 and above are left out of the comparison; the numbers of
            // those entries are still checked.
            bool ascii = true;
            for (unsigned char c : row[1]) ascii = ascii && c < 0x80;
            if (ascii) {
                EXPECT_EQ(std::string(list[i]->name), backslashed(row[1]));
            }
            EXPECT_EQ(list[i]->method, std::stoul(row[2]));
            // Flags and CRC are hexadecimal in the manifest, the method and the sizes decimal.
            EXPECT_EQ(list[i]->flags, std::stoul(row[3], nullptr, 16));
            EXPECT_EQ(list[i]->compressedSize, std::stoul(row[4]));
            EXPECT_EQ(list[i]->uncompressedSize, std::stoul(row[5]));
            EXPECT_EQ(list[i]->crc32, std::stoul(row[6], nullptr, 16));
            EXPECT_EQ(list[i]->selected, 1u);
        }
    }
}

#ifndef _WIN32

// 0 means that the command ran and succeeded. Other values are passed on as the system gives them
// and are only compared with 0.
int run(const std::string& command) { return std::system(command.c_str()); }

// Keeps spaces and other special characters from the shell. A single quote within s would end the
// quoting, so the paths must not hold one.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// Takes a whole command, not just a name, and runs it: "python3 -c pass" proves that the
// interpreter starts. Its output is dropped.
bool haveTool(const char* check) { return run(std::string(check) + " >/dev/null 2>&1") == 0; }

// The central directory as Python's zipfile reads it, one tab-separated line
// per entry: name, CRC, compressed size, size, local header offset, method, flags.
std::vector<std::vector<std::string>> pythonListing(const std::string& archive) {
    // A second reader, independent of the code under test. Python writes to a file that is read
    // back here, so a name with a tab or a line break in it would upset the rows.
    std::string dir = test::scratchDir("pylist");
    std::string script = dir + "/list.py";
    std::string out = dir + "/list.tsv";
    test::writeFile(script,
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], 'w') as o:\n"
                    "    for i in z.infolist():\n"
                    "        o.write('\\t'.join(str(v) for v in (i.orig_filename, i.CRC, i.compress_size,"
                    " i.file_size, i.header_offset, i.compress_type, i.flag_bits)) + '\\n')\n");
    // If the script fails, the rows stay empty and the caller's check of their number fails as
    // well.
    EXPECT_EQ(run("python3 " + shellQuoted(script) + " " + shellQuoted(archive) + " " + shellQuoted(out)), 0);
    std::vector<std::vector<std::string>> rows;
    std::stringstream in(test::readFile(out));
    std::string line;
    while (std::getline(in, line)) rows.push_back(splitTabs(line));
    return rows;
}

// The catalogue of archive, entry by entry, against Python's reading of it.
void expectListingMatches(const std::string& archive, size_t wantEntries) {
    std::vector<std::vector<std::string>> rows = pythonListing(archive);
    // The number is given by the caller, so two readers that both find nothing do not count as
    // agreeing. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(rows.size(), wantEntries);
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    std::vector<EntryRecord*> list = listed();
    ASSERT_EQ(list.size(), rows.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(rows[i][0]);
        const EntryRecord* e = list[i];
        EXPECT_EQ(std::string(e->name), backslashed(rows[i][0]));
        EXPECT_EQ(e->crc32, std::stoul(rows[i][1]));
        EXPECT_EQ(e->compressedSize, std::stoul(rows[i][2]));
        EXPECT_EQ(e->uncompressedSize, std::stoul(rows[i][3]));
        // Python counts this offset from the start of the file, which also lets the
        // self-extracting file be compared here.
        EXPECT_EQ(e->localHeaderOffset, std::stoul(rows[i][4]));
        EXPECT_EQ(e->method, std::stoul(rows[i][5]));
        EXPECT_EQ(e->flags, std::stoul(rows[i][6]));
        EXPECT_EQ(e->selected, 1u);
    }
}

// A folder tree with text, an empty file, names with spaces and an empty folder.
std::string makeTree() {
    std::string dir = test::scratchDir("tree");
    std::string text;
    // Repeated wording gives deflate something to shrink, so the compressed and the plain size
    // differ.
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a text that deflates\n";
    test::writeFile(dir + "/a.txt", text);
    test::writeFile(dir + "/empty.txt", "");
    // The folders come before the files that go into them, and -p makes "sub dir" on the way.
    // Nothing is put into "empty folder", so it reaches the archive only as an entry of its own.
    EXPECT_EQ(run("mkdir -p " + shellQuoted(dir + "/sub dir/deeper") + " " + shellQuoted(dir + "/sub dir/empty folder")), 0);
    test::writeFile(dir + "/sub dir/b c.txt", "bee see");
    test::writeFile(dir + "/sub dir/deeper/d.bin", std::string(3000, '\x01'));
    return dir;
}

TEST_F(Catalogue, InfoZipArchives) {
    if (!haveTool("zip -v") || !haveTool("python3 -c pass")) GTEST_SKIP() << "needs Info-ZIP zip and python3";
    std::string tree = makeTree();
    struct Case {
        const char* name;
        const char* options;
    };
    // The same tree twice: the -0 of the second case stores all files without compression, so both
    // methods are read.
    const std::vector<Case> cases = {{"deflated", "-q -r -X"}, {"stored", "-q -r -X -0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string archive = test::scratchDir("infozip") + "/" + c.name + ".zip";
        // Runs from inside the tree, so that the stored names are relative to it and match on any
        // machine.
        ASSERT_EQ(run("cd " + shellQuoted(tree) + " && zip " + c.options + " " + shellQuoted(archive) +
                      " a.txt empty.txt 'sub dir'"),
                  0);
        // a.txt, empty.txt, sub dir/, its file, two folders, the file below one.
        expectListingMatches(archive, 7);
        bool sawFolder = false;
        // A nested folder is an entry of its own and keeps its separator at the end, now a
        // backslash.
        for (const EntryRecord* e : listed()) sawFolder = sawFolder || std::string(e->name) == "sub dir\\deeper\\";
        EXPECT_TRUE(sawFolder);
    }
}

TEST_F(Catalogue, PythonZipfileArchives) {
    if (!haveTool("python3 -c pass")) GTEST_SKIP() << "needs python3";
    std::string dir = test::scratchDir("pyzip");
    std::string archive = dir + "/py.zip";
    std::string script = dir + "/make.py";
    test::writeFile(script,
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                    "    z.writestr('stored.txt', 'plain ' * 50, zipfile.ZIP_STORED)\n"
                    "    z.writestr('deflated.txt', 'squeeze ' * 500, zipfile.ZIP_DEFLATED)\n"
                    "    z.writestr('folder/', '')\n"
                    "    z.writestr('folder/with space.txt', 'x', zipfile.ZIP_DEFLATED)\n"
                    "    z.writestr('folder/empty', '')\n"
                    "    z.writestr('a/b/c/deep.txt', 'deep', zipfile.ZIP_STORED)\n");
    ASSERT_EQ(run("python3 " + shellQuoted(script) + " " + shellQuoted(archive)), 0);
    // Six writestr calls in the script, so six entries, in the order of the calls.
    expectListingMatches(archive, 6);
    std::vector<EntryRecord*> list = listed();
    EXPECT_STREQ(list[2]->name, "folder\\");
    EXPECT_STREQ(list[5]->name, "a\\b\\c\\deep.txt");
    // Method 8 is deflate; entry 1 is the one that the script asked to be compressed.
    EXPECT_EQ(list[1]->method, 8);
}

// A writer on a pipe cannot go back to fill in the local header, so it puts the sizes behind the
// data. Both writers must then be listed through the central directory.
TEST_F(Catalogue, StreamedArchivesWithDataDescriptorsListFromTheCentralDirectory) {
    if (!haveTool("zip -v") || !haveTool("python3 -c pass")) GTEST_SKIP() << "needs Info-ZIP zip and python3";
    std::string dir = test::scratchDir("streamed");
    test::writeFile(dir + "/in.txt", "streamed contents that are not a record signature\n");
    std::string script = dir + "/stream.py";
    test::writeFile(script,
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:\n"
                    "    z.writestr('one.txt', 'first streamed entry', zipfile.ZIP_DEFLATED)\n"
                    "    z.writestr('two.txt', 'second', zipfile.ZIP_STORED)\n");
    struct Case {
        const char* name;
        std::string command;  // writes out.zip through a pipe, so that sizes follow the data
    };
    const std::vector<Case> cases = {
        {"Python's zipfile", "python3 " + shellQuoted(script) + " | cat > out.zip"},
        {"Info-ZIP zip", "zip -q - in.txt | cat > out.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run("cd " + shellQuoted(dir) + " && " + c.command), 0);
        std::string archive = dir + "/out.zip";
        std::string bytes = test::readFile(archive);
        // The length of a fixed local header, which makes the flag byte read next certain to be
        // there.
        ASSERT_GE(bytes.size(), 30u);
        // Byte 6 is the low half of the flags in the first local header, and bit 3 marks a data
        // descriptor. Without it the case would pass for the wrong reason.
        ASSERT_NE(bytes[6] & 0x08, 0) << "the writer did not use a data descriptor";
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
        EXPECT_TRUE(opened.fromDirectory);
        std::vector<EntryRecord*> list = listed();
        ASSERT_FALSE(list.empty());
        // The Python script writes two entries and zip writes one, so the number of entries tells
        // which first name to expect.
        EXPECT_STREQ(list[0]->name, list.size() == 2 ? "one.txt" : "in.txt");
        // Comes from the central directory, since the sizes of such an entry follow its data.
        EXPECT_NE(list[0]->compressedSize, 0u);
    }
}

// A stripped PE of the Windows tree: the real self-extractor when it has been
// built, else a small program cross-built here. Empty when neither is at hand.
std::string strippedPe() {
    // The program of the ./dev tree first, then that of any other tree.
    std::string builds = std::string(OMBREX_SOURCE_DIR) + "/build";
    std::string preferred = builds + "/win32/shell/ombrex-sfx.exe";
    if (test::fileExists(preferred)) return preferred;
    std::error_code ec;
    // A build folder that cannot be opened gives an empty loop here, not an exception. The order
    // of the trees is not fixed, so any of them may supply the program.
    for (const auto& tree : std::filesystem::directory_iterator(builds, ec)) {
        std::string sfx = tree.path().string() + "/shell/ombrex-sfx.exe";
        if (test::fileExists(sfx)) return sfx;
    }
    if (!haveTool("i686-w64-mingw32-gcc --version")) return {};
    // Kept for the whole run, so the program is compiled once. A failed attempt leaves it empty,
    // and the next call tries again.
    static std::string built;
    if (built.empty()) {
        std::string dir = test::scratchDir("stub");
        test::writeFile(dir + "/stub.c",
                        "#include <windows.h>\n"
                        "int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) {\n"
                        "    return MessageBoxA(0, \"stub\", \"stub\", MB_OK) == 0;\n"
                        "}\n");
        // -s strips the symbols, so that the image ends with its last section as the caller
        // expects.
        if (run("i686-w64-mingw32-gcc -O2 -mwindows -static -s -o " + shellQuoted(dir + "/stub.exe") + " " +
                shellQuoted(dir + "/stub.c") + " >/dev/null 2>&1") != 0)
            return {};
        built = dir + "/stub.exe";
    }
    return built;
}

TEST_F(Catalogue, SelfExtractingFileFromARealImage) {
    if (!haveTool("zip -v") || !haveTool("python3 -c pass")) GTEST_SKIP() << "needs Info-ZIP zip and python3";
    std::string pe = strippedPe();
    if (pe.empty()) GTEST_SKIP() << "no stripped PE of the Windows tree and no cross compiler to make one";
    std::string image = test::readFile(pe);
    // Guards against an empty or cut program file before it is used as an image.
    ASSERT_GT(image.size(), 0x200u);

    // A stripped image ends with its last section: nothing follows it.
    EXPECT_EQ(archiveStartOf(image), image.size());
    // The bare program has no archive behind its end, so it is refused like the built images
    // above.
    EXPECT_EQ(catalogueOpen(&opened, pe.c_str()), ResultCode::EndOfFile);
    expectClosedAndEmpty();

    std::string tree = makeTree();
    std::string dir = test::scratchDir("sfx");
    std::string sfx = dir + "/sfx.exe";
    ASSERT_EQ(run("cd " + shellQuoted(tree) + " && zip -q -r -X " + shellQuoted(dir + "/plain.zip") + " a.txt empty.txt 'sub dir'"), 0);
    test::writeFile(sfx, image + test::readFile(dir + "/plain.zip"));
    // The copied directory still counts from the start of plain.zip, and zip -A adds the length of
    // the image to its offsets. Without this step the offset check below would not hold.
    ASSERT_EQ(run("zip -q -A " + shellQuoted(sfx)), 0);  // offsets from the start of the file
    expectListingMatches(sfx, 7);
    // The first entry of plain.zip was at 0, so it now stands exactly at the length of the image.
    EXPECT_EQ(listed()[0]->localHeaderOffset, image.size());
}

#endif  // !_WIN32

}  // namespace
}  // namespace ombrex
