// An encoder of our own for the Shrinking method (ZIP method 1), for tests. It
// keeps the same string table as the decoder: staged, with free entries used in
// ascending order; it raises the code width (256, 1) before the first code
// that needs it and issues partial clears (256, 2) when the table is full, or
// more often when asked to.
#pragma once
#include <cstdint>
#include <string>

namespace ombrex::test {

struct ShrinkSettings {
    // A partial clear after about this many new strings; 0: only when the
    // table is full.
    uint32_t clearEvery = 0;
    // false: a full table stays full; its strings are written with the codes
    // it has.
    bool clearWhenFull = true;
};

struct ShrinkStats {
    uint32_t codes = 0;          // codes written, control codes excepted
    uint32_t widthRaises = 0;
    uint32_t partialClears = 0;
    uint32_t kwkwk = 0;          // codes of the entry that the decoder is about to define
};

// The compressed data of a shrunk entry for data (empty data gives no bytes).
std::string shrinkEncode(const std::string& data, const ShrinkSettings& settings = {},
                         ShrinkStats* stats = nullptr);

}  // namespace ombrex::test
