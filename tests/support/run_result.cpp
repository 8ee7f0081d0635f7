/*
 * Starts an extraction with the given options and reduces the way it ended to a single ResultCode.
 */
#include "tests/support/run_result.h"

#include "engine/extract_driver.h"

namespace ombrex::test {

ResultCode resultCode(const RunResult& result) {
    switch (result.end) {
        case RunEnd::Clean: return ResultCode::Ok;
        case RunEnd::Failed: return result.failure;
        case RunEnd::EndedEarly: return ResultCode::EndOfFile;
        case RunEnd::Aborted: return ResultCode::Aborted;
        case RunEnd::DamagedData:
        // Both endings give CrcError, so a test comparing codes cannot tell them apart.
        case RunEnd::ChecksumMismatch: return ResultCode::CrcError;
        case RunEnd::BadPassword: return ResultCode::BadPassword;
        case RunEnd::Skipped: return ResultCode::Skipped;
    }
    // Reached only when end matches no case above.
    return ResultCode::ArchiveCorrupt;
}

ResultCode extract(const Archive& archive, const char* destination, const char* password, ExtractOptions options,
                   ExtractObserver* observer) {
    // Overwrites whatever the options already held, even with null; options is a by-value copy, so
    // the caller's object stays unchanged.
    options.destination = destination;
    options.password = password;
    return resultCode(extractEntries(archive, options, observer));
}

}  // namespace ombrex::test
