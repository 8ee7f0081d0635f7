#include "tests/support/malformed_deflate.h"

#include "tests/support/deflate_builder.h"

namespace ombrex::test {

std::vector<MalformedStream> malformedDeflateStreams() {
    std::vector<MalformedStream> cases;
    auto add = [&](const char* name, DeflateBuilder& b, uint32_t size, std::string flushed,
                   std::string archiveCase = "") {
        cases.push_back({name, b.finish(), size, std::move(flushed), std::move(archiveCase)});
    };
    {
        DeflateBuilder b;
        b.bits(1 | (3 << 1), 3);
        add("block type 3", b, 10, "");
    }
    {
        DeflateBuilder b;
        b.storedBlock(false, "ok");
        b.storedHeader(true, 5, 0xFFFF);
        b.rawBytes("12345");
        add("stored length without its complement", b, 7, "ok");
    }
    {
        DeflateBuilder b;
        b.storedBlock(false, "ok");
        b.storedBlock(true, "toolong");
        add("stored block past the entry's size", b, 8, "ok");
    }
    {
        DeflateBuilder b;
        b.fixedHeader(true);
        for (char c : std::string("abcd")) b.fixedLiteral(uint8_t(c));
        b.fixedEnd();
        add("literal past the entry's size", b, 3, "abcd");
    }
    {
        DeflateBuilder b;
        b.fixedHeader(true);
        b.fixedLiteral('z');
        b.fixedMatch(10, 1);
        b.fixedEnd();
        add("match past the entry's size", b, 5, std::string(11, 'z'));
    }
    for (int sym : {286, 287}) {
        DeflateBuilder b;
        b.fixedHeader(true);
        b.fixedLiteral('a');
        b.fixedSymbol(sym);
        b.fixedDistanceSymbol(0);
        b.fixedEnd();
        add(sym == 286 ? "literal/length symbol 286" : "literal/length symbol 287", b, 100, "a",
            "inflate: length symbol " + std::to_string(sym));
    }
    for (int sym : {30, 31}) {
        DeflateBuilder b;
        b.fixedHeader(true);
        b.fixedLiteral('a');
        b.fixedSymbol(257);
        b.fixedDistanceSymbol(sym);
        b.fixedEnd();
        add(sym == 30 ? "distance symbol 30" : "distance symbol 31", b, 100, "a",
            "inflate: distance symbol " + std::to_string(sym));
    }
    {
        // 18 with 0 in its extra bits: 11 zeros from position 250 of 258.
        std::vector<uint8_t> lit = completeLengths(257, literalsAnd({}));
        std::vector<CodeLengthStep> steps;
        for (int i = 0; i < 250; i++) steps.push_back({lit[i]});
        steps.push_back({18, 0});
        DeflateBuilder b;
        b.dynamicHeader(true, lit, {1}, steps);
        add("code lengths past HLIT + HDIST", b, 100, "");
    }
    {
        // An incomplete code: 'a' and 256 of length 2, the codes 10 and 11 unused.
        std::vector<uint8_t> lit(257, 0);
        lit['a'] = 2;
        lit[256] = 2;
        DeflateBuilder b;
        b.dynamicHeader(true, lit, {1});
        b.code(0, 2);     // 'a'
        b.code(3, 2);     // unused
        add("incomplete literal/length code", b, 100, "a",
            "inflate: an incomplete code walked where it has no symbol");
    }
    {
        // Literal/length lengths all 0: the tree holds no code at all.
        std::vector<uint8_t> lit(257, 0);
        DeflateBuilder b;
        b.dynamicHeader(true, lit, {1});
        b.bits(0x5555, 16);
        add("no literal/length code", b, 100, "",
            "inflate: a literal/length code without any length");
    }
    {
        // An over-full code: three codes of length 1.
        std::vector<uint8_t> lit(257, 0);
        lit['a'] = lit['b'] = lit[256] = 1;
        DeflateBuilder b;
        b.dynamicHeader(true, lit, {1});
        for (int i = 0; i < 40; i++) b.bits(i & 1, 1);
        // 'a' and 'b' in turn, then the 7 zero bits that pad the last byte
        // decode as 'a'; the next code would lie past the data.
        std::string flushed;
        for (int i = 0; i < 20; i++) flushed += "ab";
        flushed.append(7, 'a');
        add("over-full literal/length code", b, 100, flushed,
            "inflate: an over-full code");
    }
    {
        // A distance code with one code of length 1: the unused code 1.
        std::vector<uint8_t> lit = completeLengths(258, literalsAnd({257}));
        DeflateBuilder b;
        b.dynamicHeader(true, lit, {1});
        b.symbol('a');
        b.symbol(257);
        b.bits(1, 1);
        add("unused code of a single distance code", b, 100, "a");
    }
    {
        // A distance code that is needed but has no code.
        std::vector<uint8_t> lit = completeLengths(258, literalsAnd({257}));
        DeflateBuilder b;
        b.dynamicHeader(true, lit, {0});
        b.symbol('a');
        b.symbol(257);
        b.bits(0, 16);
        add("match without distance codes", b, 100, "a");
    }
    return cases;
}

}  // namespace ombrex::test
