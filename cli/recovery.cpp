#include "cli/recovery.h"

#include <cstdio>

#include "cli/cli.h"
#include "common/zip_records.h"

namespace ombrex::cli {
namespace {

// 16845 as "16,845".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The stored name of the entry cut short, as a terminal shows it: UTF-8 when
// it is marked so or is well-formed UTF-8, else code page 437.
std::string cutNameText(const RecoveryReport& report) {
    std::string raw(reinterpret_cast<const char*>(report.cutName), report.cutNameLength);
    bool utf8 = (report.cutFlags & zipFlag::utf8Names) || isUtf8(raw);
    std::string name = utf8 ? withoutControls(raw) : cp437ToUtf8(raw);
    return report.cutNameWhole ? name : name + "...";
}

// "an entry is cut short ..." with what of it is there.
std::string cutText(const RecoveryReport& report) {
    std::string bytes = grouped(report.cutDataPresent);
    switch (report.cut) {
        case CutPart::Header:
            return "cut short in its local header, of which " + plural(report.cutPresent, "byte", "bytes") +
                   " are there; lost";
        case CutPart::Data:
            return "cut short: " + bytes + " of its " + grouped(report.cutDataStated) + " bytes of data are there; lost";
        case CutPart::Ending:
            if (report.cutDataStated && report.cutDataPresent == report.cutDataStated)
                return "cut short: its " + bytes + " bytes of data are there, not the data descriptor after them; lost";
            return "cut short: " + bytes + " bytes of its data are there, and not their end; lost";
        default: return "";
    }
}

}  // namespace

void printRecoveryLines(const std::string& archive, const RecoveryReport& report) {
    if (!recovered(report)) return;
    if (report.cut != CutPart::None) {
        std::string name = report.cutNameLength ? cutNameText(report) : "";
        std::string text = cutText(report);
        // "PK" or a few bytes of a header: no name to show.
        if (name.empty()) complain(archive + ": the entry after the last one found is " + text, 0);
        else complain(name + ": " + text, 0);
    }
    if (report.stop == WalkStop::FileEnds) {
        complain(archive + ": the archive ends after " + grouped(report.found) + " of its entries; the rest are lost", 0);
        return;
    }
    if (report.stop == WalkStop::NoHeader)
        complain(archive + ": no local header at offset " + grouped(report.stopOffset) + ", where the walk stops", 0);
    complain(archive + ": the central directory is damaged; " + grouped(report.found) +
                 (report.found == 1 ? " entry was" : " entries were") + " found by their local headers",
             0);
}

int statusAfterRecovery(int runStatus, const RecoveryReport& report) {
    if (!recovered(report)) return runStatus;
    // A code that ended the run (an interruption, a write error) stands.
    if (runStatus >= 1 && runStatus <= int(ResultCode::Aborted)) return runStatus;
    return int(report.damage);
}

}  // namespace ombrex::cli
