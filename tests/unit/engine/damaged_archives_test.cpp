// Damaged archives end to end: each kind of damage to an entry's data, as a whole
// archive through the catalogue and the driver, ends with a clear code, the
// message the Windows program shows for it, the events of its entry, and no
// file of the damaged entry on disk; testing it gives the same code.
// The routines' own tests hold the detail of each stream; this table holds
// what a user meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "resources/texts.h"
#include "tests/support/bit_writer.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/malformed_deflate.h"
#include "tests/support/pe_image.h"
#include "tests/support/result_text.h"
#include "tests/support/run_result.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::BitWriter;
using test::pathIn;
using test::recorder;
using writer::WriterEntry;

// A good entry first, then the damaged one, whose data is taken as it is.
std::string archiveWith(uint16_t method, const std::string& data, uint32_t size, uint16_t flags = 0,
                        uint32_t crc = 0x1234ABCD) {
    WriterEntry damaged = writer::rawEntry("damaged.bin", method, data, crc, size);
    damaged.flags = flags;
    std::string bytes, error;
    EXPECT_TRUE(writer::buildArchive({writer::fileEntry("first.txt", "good"), damaged}, {}, &bytes, &error)) << error;
    return bytes;
}

// Codes of a shrunk stream at the width the decoder expects.
struct Codes {
    BitWriter bits;
    int width = 9;
    Codes& code(uint32_t c) {
        bits.put(c, width);
        return *this;
    }
    Codes& raise() {
        code(256).code(1);
        ++width;
        return *this;
    }
    Codes& clear() { return code(256).code(2); }
    std::string bytes() const { return bits.bytes() + std::string(16, '\0'); }
};

struct DamagedCase {
    std::string point;        // the kind of damage the row shows
    std::string bytes;        // the whole archive
    ResultCode want;
    std::string message;      // what the Windows program shows; at opening its own message
    std::string events;       // the damaged entry's events (only 100 percent shown)
    bool atOpening = false;   // the catalogue refuses the file
};

std::vector<DamagedCase> damagedCases() {
    const std::string crcMessage = "One or more files failed CRC check";
    const std::string endMessage = "Error, End Of File encountered";
    const std::string corrupted = "Error, archive is corrupted.";
    const std::string crcEvents = "damaged.bin: begin 100% crc";
    std::vector<DamagedCase> cases;

    // Catalogue: a file that ends inside a central record's fixed part. (An
    // executable whose debug entries lie partly outside the file is read from
    // its central directory: the catalogue's own tests hold it.)
    {
        test::RawEntry e;
        e.name = "a.txt";
        e.data = "abc";
        test::RawArchive zip = test::buildRawZip({e});
        cases.push_back({"a record cut short by the end of the file", zip.bytes.substr(0, zip.centralOffset + 20),
                         ResultCode::EndOfFile, corrupted, "", true});
    }
    // An encryption header cut by the end of the file.
    {
        test::RawEntry good, e;
        good.name = "first.txt";
        good.data = "good";
        e.name = "damaged.bin";
        e.data = "12345";
        e.flags = 1;
        test::RawArchive zip = test::buildRawZip({good, e});
        // The damaged entry's local header moves to the end of the file,
        // followed by 5 bytes.
        uint32_t at = uint32_t(zip.bytes.size());
        zip.bytes += zip.bytes.substr(zip.localOffsets[1], 30 + e.name.size()) + "abcde";
        size_t second = zip.centralOffset + 46 + good.name.size();
        for (int i = 0; i < 4; ++i) zip.bytes[second + 42 + i] = char(at >> (8 * i));
        cases.push_back({"an encryption header of 5 bytes", zip.bytes, ResultCode::EndOfFile, endMessage, ""});
    }
    // Inflate: symbols that never occur, codes that are no complete code.
    for (const test::MalformedStream& m : test::malformedDeflateStreams()) {
        if (m.archiveCase.empty()) continue;
        cases.push_back({m.archiveCase, archiveWith(8, m.stream, m.size), ResultCode::CrcError, crcMessage,
                         crcEvents});
    }
    // Explode: more records than the list holds; a tree of one code.
    {
        BitWriter b;
        b.put(16, 8);
        for (int i = 0; i < 17; ++i) b.put(0xF7, 8);
        cases.push_back({"explode: a description of 272 records", archiveWith(6, b.bytes(), 2), ResultCode::CrcError,
                         crcMessage, crcEvents});
    }
    {
        BitWriter b;
        test::putTreeDescription(b, std::vector<uint8_t>{1});
        test::putTreeDescription(b, std::vector<uint8_t>(64, 6));
        b.put(0, 1).put(0, 6).putCode(63, 6).put(0, 1);
        cases.push_back({"explode: a tree of one code walked on its empty side",
                         archiveWith(6, b.bytes() + std::string(8, '\xFF'), 2), ResultCode::CrcError, crcMessage,
                         crcEvents});
    }
    // Unshrink: widths past 13, a table damaged into a cycle, a code of a
    // stage not opened yet, an empty entry.
    {
        Codes c;
        c.code('a').raise().raise().raise().raise().code(256).code(1);
        cases.push_back({"unshrink: a code width above 13", archiveWith(1, c.bytes(), 100), ResultCode::CrcError,
                         crcMessage, crcEvents});
    }
    {
        Codes c;
        c.code('a').code('b').code(257).clear().code('c').code(257);
        cases.push_back({"unshrink: a string walk longer than its buffer", archiveWith(1, c.bytes(), 100),
                         ResultCode::CrcError, crcMessage, crcEvents});
    }
    {
        // Entry 743 belongs to the second stage, opened only once the first
        // is used up: it reads as byte 0 and decodes to wrong bytes.
        Codes c;
        c.code('a').raise().code(1000);
        cases.push_back({"unshrink: a code of a stage not opened", archiveWith(1, c.bytes(), 20),
                         ResultCode::CrcError, crcMessage, crcEvents});
    }
    {
        Codes c;
        c.code('a');
        cases.push_back({"unshrink: an entry of size 0", archiveWith(1, c.bytes(), 0, 0, 0), ResultCode::Ok, "-",
                         "damaged.bin: begin 100% done"});
    }
    // Unreduce: an index past the follower set.
    {
        BitWriter b;
        for (int v = 255; v >= 0; --v) {
            b.put(v == 0 ? 3 : 0, 6);
            if (v == 0) b.put('x', 8).put('y', 8).put('z', 8);
        }
        b.put(0, 1).put(3, 2);
        cases.push_back({"unreduce: an index past the follower set", archiveWith(3, b.bytes(), 10),
                         ResultCode::CrcError, crcMessage, crcEvents});
    }
    return cases;
}

// A failed opening has one message of its own, whatever the code.
std::string openingMessage() { return stringText(messageStringId(2)); }

TEST(DamagedArchives, EachEndsWithItsCodeAndMessageAndLeavesNoFile) {
    test::FigureTable figures;
    figures.title = "Damaged archives";
    figures.headings = {"damage", "result", "test only", "message", "left on disk"};
    for (const DamagedCase& c : damagedCases()) {
        SCOPED_TRACE(c.point);
        std::string dir = test::scratchDir("damaged");
        std::string archive = pathIn(dir, "arc.zip");
        std::string out = pathIn(dir, "out");
        test::writeFile(archive, c.bytes);
        ResultCode openResult = catalogueOpen(&opened, archive.c_str());
        if (c.atOpening) {
            EXPECT_EQ(openResult, c.want);
            EXPECT_EQ(int32_t(opened.count), 0);
            EXPECT_EQ(openingMessage(), c.message);
            figures.add({c.point, std::string("at opening: ") + resultName(openResult), "-", openingMessage(), "-"});
            continue;
        }
        ASSERT_EQ(openResult, ResultCode::Ok);
        recorder().reset();
        ResultCode tested = test::extract(opened, out.c_str(), nullptr, test::Options().shellStored().test(),
                                           &test::recorder());
        EXPECT_EQ(tested, c.want);
        EXPECT_FALSE(test::fileExists(out)) << "testing wrote to disk";

        recorder().reset();
        ResultCode rc =
            test::extract(opened, out.c_str(), nullptr, test::Options().shellStored(), &test::recorder());
        ignore(catalogueClose(&opened, true));
        EXPECT_EQ(rc, c.want);
        EXPECT_EQ(test::shownMessage(rc), c.message);
        std::string events = recorder().render();
        std::string mine = events.substr(std::min(events.size(), events.find("damaged.bin")));
        EXPECT_EQ(mine, c.events) << events;
        std::vector<std::string> left;
        for (const auto& entry : test::snapshotTree(out)) left.push_back(entry.first);
        std::vector<std::string> want = {"first.txt"};
        if (c.want == ResultCode::Ok) want.insert(want.begin(), "damaged.bin");
        EXPECT_EQ(left, want);
        std::string leftText;
        for (const std::string& name : left) leftText += (leftText.empty() ? "" : " ") + name;
        figures.add({c.point, resultName(rc), resultName(tested), test::shownMessage(rc), leftText});
    }
    figures.print();
}

}  // namespace
}  // namespace ombrex
