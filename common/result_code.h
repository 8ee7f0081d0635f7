// The one result code of every file, catalogue, engine and method operation.
#pragma once
#include <cstdint>

namespace ombrex {

// 0 is success; 1 to 13 end an extraction run; 14 to 16 are per-entry outcomes.
enum class [[nodiscard]] ResultCode : uint8_t {
    Ok = 0,
    NoMemory = 1,        // a memory allocation failed
    BadPathname = 2,     // creating a folder of an output path failed
    ArchiveCorrupt = 3,  // the record walk met a signature it does not know
    // 4 is never produced
    OpenError = 5,       // opening a file for reading failed
    CreateError = 6,     // creating a file for writing failed
    ReadError = 7,       // the read call failed
    WriteError = 8,      // the write call failed or wrote fewer bytes than asked
    CloseError = 9,      // closing a handle failed
    DeleteError = 10,    // clearing a file's attributes or deleting it failed
    SeekError = 11,      // positioning a file failed
    EndOfFile = 12,      // a read of one or more bytes returned none
    Aborted = 13,        // the progress callback asked to stop
    CrcError = 14,       // CRC-32 mismatch, or invalid compressed data
    BadPassword = 15,    // the decryption header did not check out
    Skipped = 16,        // the entry was not extracted
};

// Drops a code on purpose: the call's failure changes nothing for its caller.
inline void ignore(ResultCode) {}

// The code's name as written above ("Ok", "CrcError", ...); "(4)" for the code
// that is never produced and "(undefined)" beyond the last.
const char* resultName(ResultCode rc);

// Whether rc is a per-entry outcome (CrcError, BadPassword, Skipped): a
// warning about some entries, not the end of a run.
bool isEntryOutcome(ResultCode rc);
// The more severe of two per-entry outcomes or Ok: a CRC failure over a wrong
// password over a skip over Ok, so that a damaged file never hides behind a
// warning, whatever the order of the entries.
ResultCode moreSevere(ResultCode a, ResultCode b);

}  // namespace ombrex
