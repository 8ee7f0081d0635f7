// Why an entry's method was not decoded. runMethod returns Skipped for an
// entry it refuses and leaves the reason in the entry's decoding context, for
// a caller that names it.
#pragma once
#include <cstdint>


namespace ombrex {

enum class Refusal : uint8_t {
    None,                // the last method ran (or was never asked)
    NoRoutine,           // no routine decodes this method
    DictionaryTooLarge,  // LZMA: the window the entry needs is over maxWindowBytes
    ModelTooLarge,       // PPMd: the declared model memory is over maxModelBytes
    UnknownVersion,      // the method's own header names a form we do not read
    UnknownFilter,       // XZ: a block names a filter we do not read, its id in `declared`
    WindowTooLarge,      // Zstandard: the window a frame needs is over maxWindowBytes
    NeedsDictionary,     // Zstandard: a frame needs the dictionary whose id is `declared`
};

struct MethodRefusal {
    Refusal why;
    uint16_t method;    // the entry's compression method
    uint64_t declared;  // DictionaryTooLarge, ModelTooLarge, WindowTooLarge: the bytes asked for;
                        // UnknownFilter: its id; NeedsDictionary: the dictionary's id
    uint64_t allowed;   // ... and the most we take
};

// The most memory an LZMA or Zstandard window or a PPMd model may take. An entry that asks
// for more is refused rather than tried: in a 32-bit process a larger block is
// rarely to be had, and a small archive must not claim gigabytes.
constexpr uint64_t maxWindowBytes = uint64_t(256) << 20;
constexpr uint64_t maxModelBytes = uint64_t(256) << 20;

}  // namespace ombrex
