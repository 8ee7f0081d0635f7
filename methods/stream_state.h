// The buffers and positions through which a compression method reads its
// compressed input and writes its output: part of an entry's DecodeContext
// (methods/decode_context.h), one for each entry being decoded.
#pragma once
#include <cstdint>

namespace ombrex {

// Room for a read of 64 KiB beside the word that a refill keeps.
constexpr int inputBufferSize = 65536 + 2;
// Output goes to the archive's destination in whole blocks of this size.
constexpr int outputWindowSize = 65536;
// How far back a match may reach from any byte of the output window: the
// 65536 bytes of Deflate64 (Deflate reaches 32768).
constexpr uint32_t historySize = 65536;

struct StreamState {
    // Compressed bytes read from the archive, already decrypted. The valid bytes
    // run from the start to inputLimit + 2; readPos stays at an even offset.
    uint8_t inputBuffer[inputBufferSize];
    // Zeros after the valid bytes, whatever their count: a word read at the
    // end of the data, or a little past it, reads them.
    uint8_t inputMargin[8];
    // The last historySize bytes of output written before the window's
    // current contents (zeros before the entry's first byte): with it, the
    // bytes up to historySize behind any position of outputWindow lie
    // directly before it in memory.
    uint8_t outputHistory[historySize];
    // Decompressed bytes not yet folded into crc and written.
    uint8_t outputWindow[outputWindowSize];
    // A few zero bytes after the window, so that a word read at the last valid
    // position never leaves the record.
    uint8_t guard[8];

    uint8_t* readPos;     // start of the current 16-bit input word
    uint8_t* inputLimit;  // where the last whole word of the valid bytes starts
    uint16_t bitBuffer;   // the current word shifted right by bitCount
    uint8_t bitCount;     // bits of the current word consumed, 0 to 16
    uint64_t compressedLeft;  // compressed bytes not yet read from the archive
    // Whole words that a reader has entered past the end of the data since the
    // first fill. The first may hold the last bits of a read that began within
    // the data; the second is entered only by a read that began past the end.
    uint32_t wordsPastData;
    // The most bytes one fill or refill leaves in the buffer: inputBufferSize,
    // but a test may lower it (to an even count of 16 or more) to put the end
    // of the buffer at every offset of a stream.
    uint32_t readLimit;

    uint32_t historyFilled;  // the last historyFilled bytes of outputHistory hold
                             // output of this entry; every byte before them is 0
    uint8_t* outPos;      // next free byte of outputWindow; always before outLimit
    uint8_t* outLimit;    // end of outputWindow
    uint32_t crc;         // running CRC-32 over every byte flushed so far

    uint16_t entryFlags;        // general purpose bit flags; bit 0: encrypted
    uint64_t compressedSize;    // from the catalogue entry
    uint64_t uncompressedSize;  // from the catalogue entry

    // The tables of the running method. The driver empties all five before a
    // method; every method releases and empties the slots it filled.
    void* methodSlots[5];
};

}  // namespace ombrex
