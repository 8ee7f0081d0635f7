// The option bits of an extraction run.
#pragma once
#include <cstdint>

namespace ombrex {

namespace ExtractFlags {
constexpr uint32_t OverwriteExisting = 0x00010000;
constexpr uint32_t UseStoredFolders = 0x00020000;
constexpr uint32_t UpdateNewer = 0x00040000;
constexpr uint32_t TestOnly = 0x00400000;
constexpr uint32_t FreshenOnly = 0x00800000;
constexpr uint32_t AllEntries = 0x01000000;
constexpr uint32_t IncludeHidden = 0x02000000;
// What the main dialog passes with stored folders on (bit 20 is never examined)
// and off.
constexpr uint32_t ShellStoredFolders = 0x00120000;
constexpr uint32_t ShellFlat = 0x02000000;
}  // namespace ExtractFlags

}  // namespace ombrex
