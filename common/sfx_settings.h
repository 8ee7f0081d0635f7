// The installer settings that `ombrex pack` writes into a self-extracting
// file and the Windows program reads at start-up: RCDATA resource 1
// (`settingsResourceId`), one record:
//
//   offset  size  field
//   0       4     signature "OSFX"
//   4       2     layout version, 1
//   6       2     flags: bit 0 silent (as if /s were given), bit 1 flat (stored
//                 folders off), bit 2 the command runs in a temporary folder
//                 that is deleted after it (--temp-run), bit 3 the program
//                 waits for the command and ends with its exit code (--wait);
//                 other bits 0
//   8       1     overwrite policy: 0 none given, 1 all, 2 none, 3 newer, 4 ask,
//                 5 freshen
//   9       1     0
//   10      2     length of the destination, bytes (at most 519)
//   12      2     length of the command, bytes (at most 1023)
//   14      2     0
//   16      4     CRC-32 of the whole record with these four bytes left out
//   20      ...   the destination, then the command: UTF-8, no terminators
//
// The record is exactly 20 bytes plus the two lengths. The destination may
// hold environment variables (%ProgramFiles%), expanded when the program
// starts. A record that breaks any rule is ignored whole: the program then
// behaves as it does without one.
//
// Two more RCDATA resources, each UTF-8 text without a terminator, stand
// beside the record when they are given: 2, a licence the user accepts
// before anything else (`licenseResourceId`), and 3, a message shown after a
// clean run (`finishResourceId`).
#pragma once
#include <cstdint>

namespace ombrex {

constexpr uint32_t settingsResourceId = 1;
constexpr uint32_t licenseResourceId = 2;
constexpr uint32_t finishResourceId = 3;
constexpr uint32_t maxLicenseBytes = 65536;
constexpr uint32_t maxFinishBytes = 1023;

namespace settingsRec {
constexpr uint32_t signature = 0x5853464F;  // "OSFX"
constexpr uint32_t version = 1;
constexpr int signatureAt = 0;
constexpr int versionAt = 4;
constexpr int flags = 6;
constexpr int overwrite = 8;
constexpr int reserved = 9;
constexpr int destinationLength = 10;
constexpr int commandLength = 12;
constexpr int reserved2 = 14;
constexpr int crc32 = 16;
constexpr int size = 20;
constexpr uint32_t maxDestination = 519;
constexpr uint32_t maxCommand = 1023;
}  // namespace settingsRec

namespace settingsFlag {
constexpr uint16_t silent = 0x0001;
constexpr uint16_t flat = 0x0002;
constexpr uint16_t tempRun = 0x0004;
constexpr uint16_t wait = 0x0008;
constexpr uint16_t all = silent | flat | tempRun | wait;
}  // namespace settingsFlag

enum class SettingsOverwrite : uint8_t { NotGiven, All, None, Newer, Ask, Freshen };

// The settings as read; all zero (no flags, no texts) means none were given.
struct SfxSettings {
    uint16_t flags;
    SettingsOverwrite overwrite;
    char destination[settingsRec::maxDestination + 1];  // UTF-8, terminated
    char command[settingsRec::maxCommand + 1];          // UTF-8, terminated
};

// The CRC-32 that the record's field 16 holds.
uint32_t settingsChecksum(const uint8_t* record, uint32_t size);

// Reads a settings record. False, with *out all zero, when it breaks a rule.
bool readSettings(const uint8_t* record, uint32_t size, SfxSettings* out);

}  // namespace ombrex

namespace ombrex::stubResource {
// The resources of the Windows program that `ombrex pack` rewrites.
constexpr uint32_t mainDialog = 101;    // the caption and the introduction line
constexpr uint32_t icon = 102;          // the icon group
constexpr uint32_t captionString = 4;   // the message boxes' caption
constexpr uint32_t manifest = 1;
constexpr uint32_t version = 1;
constexpr uint16_t language = 0x0409;   // the language of every resource of the program
}  // namespace ombrex::stubResource
