// The bit reader and the output window over streams written to real files.
#include "methods/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "methods/zip_crypto.h"
#include "tests/support/bit_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/random_bytes.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

using test::BitWriter;
using test::StreamFeed;
using test::feedContext;

uint16_t piece(uint8_t bits) {
    uint16_t v = 0xDEAD;
    EXPECT_EQ(readShortBits(feedContext(), &v, bits), ResultCode::Ok);
    return v;
}

size_t readOffset() { return size_t(feedContext().stream.readPos - feedContext().stream.inputBuffer); }

TEST(BitReader, PiecesOfEveryWidthAcrossWordsAndRefills) {
    // About 30000 bytes of pieces of 0 to 16 bits: many words crossed, several
    // refills of 4096 bytes.
    std::mt19937 gen(7);
    std::vector<std::pair<uint16_t, uint8_t>> pieces;
    BitWriter w;
    while (w.bitCount() < 30000 * 8) {
        uint8_t bits = uint8_t(gen() % 17);
        uint16_t value = uint16_t(gen() & bitMask[bits]);
        pieces.push_back({value, bits});
        w.put(value, bits);
    }
    StreamFeed feed(w.bytes());
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), feedContext().stream.compressedSize), ResultCode::Ok);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(piece(pieces[i].second), pieces[i].first) << "piece " << i;
        ASSERT_EQ(readOffset() % 2, 0u);
        ASSERT_EQ(feedContext().stream.bitBuffer, wordAt(feedContext().stream.readPos) >> feedContext().stream.bitCount);
    }
}

TEST(BitReader, WordBoundaryRules) {
    StreamFeed feed(std::string("\x34\x12\x78\x56\xBC\x9A", 6));
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), 6), ResultCode::Ok);
    // 16 bits from bitCount 0: the word is used up but readPos stays.
    EXPECT_EQ(piece(16), 0x1234);
    EXPECT_EQ(feedContext().stream.bitCount, 16);
    EXPECT_EQ(readOffset(), 0u);
    // The next piece moves to the next word.
    EXPECT_EQ(piece(4), 0x8);
    EXPECT_EQ(feedContext().stream.bitCount, 4);
    EXPECT_EQ(readOffset(), 2u);
    // A piece in two words: its low bits from the old word, its high bits from
    // the new one.
    EXPECT_EQ(piece(12), 0x567);
    // The last word of the data: the refill moves it to the start.
    EXPECT_EQ(piece(8), 0xBC);
    EXPECT_EQ(readOffset(), 0u);
    EXPECT_EQ(piece(6), 0x9A & 0x3F);
    EXPECT_EQ(piece(6), 0x9A >> 6);  // past the end: zeros above the data
}

TEST(BitReader, ReadBitsFillsOnePiecePerElement) {
    StreamFeed feed(std::string("\xFF\xEE\xDD\xCC\xBB", 5));
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), 5), ResultCode::Ok);
    uint16_t out[3] = {0xAAAA, 0xAAAA, 0xAAAA};
    // Count 0 stores a 0 and consumes nothing.
    ASSERT_EQ(readBits(feedContext(), out, 0), ResultCode::Ok);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(feedContext().stream.bitCount, 0);
    // Count 20: 16 bits, then 4.
    ASSERT_EQ(readBits(feedContext(), out, 20), ResultCode::Ok);
    EXPECT_EQ(out[0], 0xEEFF);
    EXPECT_EQ(out[1], 0xD);
    EXPECT_EQ(out[2], 0xAAAA);
    // Bytes taken from the pieces low byte first.
    ASSERT_EQ(readBits(feedContext(), out, 20), ResultCode::Ok);
    EXPECT_EQ(out[0], 0xBCCD);
    EXPECT_EQ(out[1], 0xB);
}

TEST(BitReader, RefillKeepsThePartlyUsedWord) {
    // Exactly 4096 bytes: the first refill keeps two bytes and reads nothing.
    std::string data = test::randomBytes(4096, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    StreamFeed feed(data);
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), 4096), ResultCode::Ok);
    EXPECT_EQ(feedContext().stream.compressedLeft, 0u);
    for (int i = 0; i < 2047; ++i) ASSERT_EQ(piece(16), wordAt(bytes + 2 * i));
    EXPECT_EQ(piece(3), wordAt(bytes + 4094) & 7);
    EXPECT_EQ(readOffset(), 0u);  // refilled: the last word moved to the start
    EXPECT_EQ(feedContext().stream.inputLimit, feedContext().stream.inputBuffer);
    EXPECT_EQ(piece(13), wordAt(bytes + 4094) >> 3);
    EXPECT_EQ(piece(16), 0);  // nothing left: zeros, no error
}

TEST(BitReader, InputEndsAtTheCompressedSizeOrTheFile) {
    {
        // A compressed size of 0 asks for nothing.
        StreamFeed feed("abc");
        ASSERT_TRUE(feed.ok());
        EXPECT_EQ(initInput(feedContext(), 0), ResultCode::Ok);
        EXPECT_EQ(feed.position(), 0u);
        EXPECT_EQ(piece(16), 0);
    }
    {
        // The file ends before the compressed size: the first fill finds nothing.
        StreamFeed feed("abc", 3);
        ASSERT_TRUE(feed.ok());
        EXPECT_EQ(initInput(feedContext(), 10), ResultCode::EndOfFile);
    }
    {
        // A refill that finds the end of the file.
        std::string data = test::randomBytes(4096, 2);
        StreamFeed feed(data);
        ASSERT_TRUE(feed.ok());
        ASSERT_EQ(initInput(feedContext(), 5000), ResultCode::Ok);
        uint16_t v;
        ResultCode rc = ResultCode::Ok;
        for (int i = 0; i < 2047 && rc == ResultCode::Ok; ++i) rc = readShortBits(feedContext(), &v, 16);
        EXPECT_EQ(rc, ResultCode::Ok);
        // The next word starts the last of the buffer: the refill is due.
        EXPECT_EQ(readShortBits(feedContext(), &v, 16), ResultCode::EndOfFile);
    }
}

TEST(BitReader, AlignedBytesFromEveryBitCount) {
    // Each case consumes `bits` bits somewhere in the stream, then copies 5
    // bytes; the copy starts at the next whole byte, and the bits after it
    // continue from the byte that follows.
    std::string data = test::randomBytes(9000, 3);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t startWord : {size_t(0), size_t(2045), size_t(2046)}) {
        for (int bits = 0; bits <= 16; ++bits) {
            SCOPED_TRACE("word " + std::to_string(startWord) + ", " + std::to_string(bits) + " bits");
            StreamFeed feed(data);
            ASSERT_TRUE(feed.ok());
            ASSERT_EQ(initInput(feedContext(), uint32_t(data.size())), ResultCode::Ok);
            for (size_t i = 0; i < startWord; ++i) piece(16);
            piece(uint8_t(bits));
            size_t from = 2 * startWord + (bits > 8 ? 2 : bits > 0 ? 1 : 0);
            if (bits == 0 && startWord > 0) from = 2 * startWord;  // last word used up
            uint8_t out[5];
            ASSERT_EQ(readAlignedBytes(feedContext(), out, 5), ResultCode::Ok);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), data.substr(from, 5));
            // Ending at an odd offset leaves the word half used.
            EXPECT_EQ(readOffset() % 2, 0u);
            EXPECT_TRUE(feedContext().stream.bitCount == 0 || feedContext().stream.bitCount == 8);
            if (startWord == 0) {
                EXPECT_EQ(feedContext().stream.bitCount, (from + 5) % 2 ? 8 : 0);
            }
            EXPECT_EQ(feedContext().stream.bitBuffer, wordAt(feedContext().stream.readPos) >> feedContext().stream.bitCount);
            EXPECT_EQ(piece(8), bytes[from + 5]);
            EXPECT_EQ(piece(16), wordAt(bytes + from + 6));
        }
    }
}

TEST(BitReader, AlignedBytesAcrossSeveralRefills) {
    std::string data = test::randomBytes(20000, 4);
    StreamFeed feed(data);
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), uint32_t(data.size())), ResultCode::Ok);
    piece(3);
    std::string out(12001, '\0');
    ASSERT_EQ(readAlignedBytes(feedContext(), reinterpret_cast<uint8_t*>(&out[0]), uint16_t(out.size())),
              ResultCode::Ok);
    EXPECT_EQ(out, data.substr(1, out.size()));
    EXPECT_EQ(piece(8), uint8_t(data[12002]));
}

TEST(BitReader, AlignedBytesCutByTheEndOfTheFileKeepTheWordState) {
    // The compressed size claims more than the file holds.
    std::string data = test::randomBytes(4097, 9);
    StreamFeed feed(data);
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), 5000), ResultCode::Ok);
    piece(3);
    std::string out(5000, '\0');
    EXPECT_EQ(readAlignedBytes(feedContext(), reinterpret_cast<uint8_t*>(&out[0]), 5000), ResultCode::EndOfFile);
    EXPECT_EQ(readOffset() % 2, 0u);
    EXPECT_EQ(feedContext().stream.bitBuffer, wordAt(feedContext().stream.readPos) >> feedContext().stream.bitCount);
}

TEST(BitReader, GivesBackWhatItReadAhead) {
    // The archive ends up just after the last byte of which a bit was used.
    struct Case {
        int sixteens;
        int bits;
        uint32_t want;
    };
    const Case cases[] = {
        {0, 0, 100},  {0, 1, 101},    {0, 8, 101},    {0, 9, 102},    {1, 0, 102},
        {1, 16, 104}, {2047, 0, 4194}, {2047, 5, 4195}, {2048, 0, 4196}, {3000, 7, 6101},
    };
    std::string data = test::randomBytes(100 + 10000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sixteens) + " x 16 + " + std::to_string(c.bits));
        StreamFeed feed(data, 100);
        ASSERT_TRUE(feed.ok());
        ASSERT_EQ(initInput(feedContext(), 10000), ResultCode::Ok);
        for (int i = 0; i < c.sixteens; ++i) piece(16);
        piece(uint8_t(c.bits));
        EXPECT_EQ(feed.position(), c.want);
    }
}

// Past the end of the data the reader gives zeros for the rest of the word
// the last read reached and the word after it; a read that needs a further
// word needs input wholly beyond the data and ends with CrcError. Nothing read
// ahead is given back.
TEST(BitReader, ReadingPastTheEndGivesNothingBack) {
    StreamFeed feed(std::string("xyz\x01\x02\x03", 6), 3);
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), 3), ResultCode::Ok);
    for (int i = 0; i < 3; ++i) piece(16);
    uint16_t v = 0;
    EXPECT_EQ(readShortBits(feedContext(), &v, 16), ResultCode::CrcError);
    EXPECT_EQ(feed.position(), 6u);
}

// Encrypts plain with the traditional cipher keyed by password.
// keys receives the keys after the last byte.
std::string encrypt(const std::string& plain, const char* password, ZipKeys* keys) {
    initKeys(*keys, password);
    std::string out = plain;
    for (char& c : out) {
        uint8_t p = uint8_t(c);
        c = char(p ^ decryptByte(*keys));
        updateKeys(*keys, p);
    }
    return out;
}

TEST(BitReader, EncryptedInputIsDecryptedExactlyOnce) {
    std::string plain = test::randomBytes(12000, 6);
    ZipKeys after{};
    std::string cipher = encrypt(plain, "secret", &after);
    // The keys after the first 12000 plain bytes: the state a reader must leave
    // once it has fetched everything, kept and given-back bytes included.
    uint32_t want0 = after.key0, want1 = after.key1, want2 = after.key2;

    StreamFeed feed(cipher, 0, 1);
    ASSERT_TRUE(feed.ok());
    initKeys(feedContext().keys, "secret");
    ASSERT_EQ(initInput(feedContext(), uint32_t(cipher.size())), ResultCode::Ok);
    std::string got;
    // Mixed reads: pieces that leave words partly used across refills, then
    // aligned bytes, then pieces again.
    for (int i = 0; i < 2500; ++i) got.push_back(char(piece(8)));
    piece(4);
    std::string aligned(3000, '\0');
    ASSERT_EQ(readAlignedBytes(feedContext(), reinterpret_cast<uint8_t*>(&aligned[0]), 3000), ResultCode::Ok);
    EXPECT_EQ(got, plain.substr(0, 2500));
    EXPECT_EQ(aligned, plain.substr(2501, 3000));
    for (size_t at = 5501; at < 11990; ++at) ASSERT_EQ(piece(8), uint8_t(plain[at])) << at;
    EXPECT_EQ(feed.position(), 11990u);
    EXPECT_EQ(feedContext().keys.key0, want0);
    EXPECT_EQ(feedContext().keys.key1, want1);
    EXPECT_EQ(feedContext().keys.key2, want2);
}

TEST(OutputWindow, FlushesWhenFullAndAtTheEnd) {
    std::string dir = test::scratchDir("window");
    std::string path = test::pathIn(dir, "out.bin");
    StreamFeed feed("");
    StreamState& s = feedContext().stream;
    OutputSink& sink = feedContext().sink;
    ASSERT_EQ(fileCreate(&sink.file, path.c_str(), 0x20), ResultCode::Ok);
    s.crc = 0xFFFFFFFF;
    initOutput(feedContext());
    std::string data = test::randomBytes(outputWindowSize * 3 + 10, 7);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // The byte that fills the window flushes it at once and leaves outPos at the start.
    const uint32_t last = outputWindowSize - 1;
    ASSERT_EQ(putBytes(feedContext(), bytes, 32768), ResultCode::Ok);
    ASSERT_EQ(putBytes(feedContext(), bytes + 32768, uint16_t(last - 32768)), ResultCode::Ok);
    EXPECT_EQ(s.outPos, s.outputWindow + last);
    ASSERT_EQ(putBytes(feedContext(), bytes + last, 1), ResultCode::Ok);
    EXPECT_EQ(s.outPos, s.outputWindow);
    EXPECT_EQ(s.crc, crc32Update(bytes, outputWindowSize, 0xFFFFFFFF));
    // The last bytes written are the history before the window.
    EXPECT_EQ(std::memcmp(s.outputHistory, bytes + outputWindowSize - historySize, historySize), 0);
    // Runs that cross the window's end, and single bytes.
    size_t at = outputWindowSize;
    for (uint16_t n : {uint16_t(1), uint16_t(65000), uint16_t(3000), uint16_t(60000)}) {
        ASSERT_EQ(putBytes(feedContext(), bytes + at, n), ResultCode::Ok);
        at += n;
    }
    while (at < data.size()) ASSERT_EQ(putByte(feedContext(), bytes[at++]), ResultCode::Ok);
    ASSERT_EQ(flushOutput(feedContext()), ResultCode::Ok);
    // An empty window writes nothing and leaves crc as it is.
    uint32_t before = s.crc;
    ASSERT_EQ(flushOutput(feedContext()), ResultCode::Ok);
    EXPECT_EQ(s.crc, before);
    ASSERT_EQ(fileClose(sink.file), ResultCode::Ok);
    sink.file = noFile;
    EXPECT_EQ(test::readFile(path), data);
    EXPECT_EQ(s.crc ^ 0xFFFFFFFF, uint32_t(crc32(0, bytes, uInt(data.size()))));
}

TEST(OutputWindow, NoFileTakesEveryWriteAndStillCountsTheCrc) {
    StreamFeed feed("");
    StreamState& s = feedContext().stream;
    feedContext().sink.file = noFile;
    s.crc = 0xFFFFFFFF;
    initOutput(feedContext());
    std::string data = test::randomBytes(10000, 8);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    ASSERT_EQ(putBytes(feedContext(), bytes, uint16_t(data.size())), ResultCode::Ok);
    ASSERT_EQ(flushOutput(feedContext()), ResultCode::Ok);
    EXPECT_EQ(s.crc ^ 0xFFFFFFFF, uint32_t(crc32(0, bytes, uInt(data.size()))));
}

}  // namespace
}  // namespace ombrex
