// The one record through which every compression method reads its compressed
// input and writes its output. One entry is worked on at a time.
#pragma once
#include <cstdint>

#include "catalogue/file_io.h"

namespace ombrex {

constexpr int inputBufferSize = 4096;
constexpr int outputWindowSize = 4096;

struct StreamState {
    // Compressed bytes read from the archive, already decrypted. The valid bytes
    // run from the start to inputLimit + 2; readPos stays at an even offset.
    uint8_t inputBuffer[inputBufferSize];
    // Decompressed bytes not yet folded into crc and written. Lies directly
    // after inputBuffer: the stored copy uses both as one 8192-byte block.
    uint8_t outputWindow[outputWindowSize];
    // A few zero bytes after the window, so that a word read at the last valid
    // position never leaves the record.
    uint8_t guard[8];

    uint8_t* readPos;     // start of the current 16-bit input word
    uint8_t* inputLimit;  // where the last whole word of the valid bytes starts
    uint16_t bitBuffer;   // the current word shifted right by bitCount
    uint8_t bitCount;     // bits of the current word consumed, 0 to 16
    uint32_t compressedLeft;  // compressed bytes not yet read from the archive

    uint8_t* outPos;      // next free byte of outputWindow; always before outLimit
    uint8_t* outLimit;    // end of outputWindow
    uint32_t crc;         // running CRC-32 over every byte flushed so far

    uint16_t entryFlags;        // general purpose bit flags; bit 0: encrypted
    uint32_t compressedSize;    // from the catalogue record
    uint32_t uncompressedSize;  // from the catalogue record
    FileHandle archiveFile;     // positioned at the entry's data when a method starts
    FileHandle outputFile;      // the file being written, or noFile

    // The tables of the running method. The driver empties all five before a
    // method; every method releases and empties the slots it filled.
    void* methodSlots[5];
};

extern StreamState streamState;

}  // namespace ombrex
