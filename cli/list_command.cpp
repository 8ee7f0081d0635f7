#include <cinttypes>
#include <cstdio>

#include "catalogue/catalogue.h"
#include "cli/archive_open.h"
#include "cli/cli.h"
#include "cli/recovery.h"
#include "methods/method_table.h"
#include "methods/winzip_aes.h"
#include "resources/texts.h"

namespace ombrex::cli {
namespace {

const char usage[] =
    "usage: ombrex list ARCHIVE [--recover]\n"
    "Lists the entries of ARCHIVE (a self-extracting file or a ZIP file) in archive order:\n"
    "method, size, compressed size, date and time, CRC-32, '*' for an encrypted entry, name.\n";

}  // namespace

int runList(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, {{recoverOption, 0, false}}, &parsed, &error)) return complain(error, exitUsage);
    if (parsed.help) {
        std::fputs(usage, stdout);
        return printHelp(recoverHelp);
    }
    if (parsed.positional.size() != 1)
        return complain(parsed.positional.empty() ? "no archive given" : "one archive at a time", exitUsage);
    Archive archive;
    RecoveryReport recovery{};
    const std::string& path = parsed.positional[0];
    if (int status = openArchive(&archive, path, parsed.has(recoverOption) ? &recovery : nullptr)) return status;

    EntryRecord* entry = archive.head;
    std::printf("%-7s %10s %10s %-19s %-8s %s %s\n", TXT_COL_METHOD, "Length", "Size", "Date       Time", "CRC-32",
                "E", TXT_COL_NAME);
    uint64_t count = 0, total = 0, packed = 0;
    for (; entry; entry = entry->next) {
        uint16_t date = entry->modDate, time = entry->modTime;
        std::printf("%-7s %10" PRIu64 " %10" PRIu64 " %04d-%02d-%02d %02d:%02d:%02d %08" PRIx32 " %c %s\n",
                    stringText(methodListName(entryDataMethod(*entry))), entry->uncompressedSize,
                    entry->compressedSize, 1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                    (time >> 5) & 63, (time & 31) * 2, entry->crc32, (entry->flags & 1) ? '*' : ' ',
                    shownName(*entry).c_str());
        ++count;
        total += entry->uncompressedSize;
        packed += entry->compressedSize;
    }
    std::printf("%-7s %10" PRIu64 " %10" PRIu64 " %" PRIu64 " %s\n", "", total, packed, count,
                count == 1 ? "entry" : "entries");
    if (uint64_t shift = archive.baseShift)
        std::printf("%" PRIu64 " bytes were put before the archive without adjusting its offsets: they are "
                    "counted in\n", shift);
    ignore(catalogueClose(&archive, true));
    std::fflush(stdout);
    printRecoveryLines(path, recovery);
    return statusAfterRecovery(0, recovery);
}

}  // namespace ombrex::cli
