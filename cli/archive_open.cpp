#include "cli/archive_open.h"

#include <cstdio>
#include <cstring>

#include "files/file_io.h"
#include "catalogue/image_end.h"
#include "cli/cli.h"
#include "resources/texts.h"

namespace ombrex::cli {

namespace {

// Why a file with no end record cannot be read: a program with nothing after
// its image holds no archive, a file whose archive part starts with a local
// header is a damaged archive that ends early, and anything else is no ZIP
// archive at all.
int noEndRecord(const std::string& path, const char* name) {
    FileHandle handle = noFile;
    if (fileOpenRead(&handle, name) != ResultCode::Ok)
        return complain(path + ": " + TXT_CORRUPT, int(ResultCode::EndOfFile));
    uint64_t size = 0;
    uint8_t head[4] = {};
    uint32_t got = 0;
    bool read = fileSizeOf(handle, &size) == ResultCode::Ok && fileRead(handle, head, 2, &got) == ResultCode::Ok;
    bool program = read && got == 2 && head[0] == 'M' && head[1] == 'Z';
    uint32_t start = program ? findArchiveStart(handle) : 0;
    bool bareProgram = program && start != 0 && start >= size;
    got = 0;
    if (read && !bareProgram && fileSeekTo(handle, start) == ResultCode::Ok)
        read = fileRead(handle, head, 4, &got) == ResultCode::Ok;
    ignore(fileClose(handle));
    if (bareProgram) return complain(path + ": a program that holds no archive", int(ResultCode::EndOfFile));
    bool zipStart = read && got == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
    if (zipStart) return complain(path + ": " + TXT_CORRUPT, int(ResultCode::EndOfFile));
    return complain(path + ": not a ZIP archive", int(ResultCode::ArchiveCorrupt));
}

}  // namespace

int openArchive(Archive* archive, const std::string& path, RecoveryReport* recovery) {

    std::string problem = pathProblem(path);
    if (!problem.empty()) return complain(problem, int(ResultCode::OpenError));
    PathInfo info;
    std::string reason, name;
    if (!pathInfo(path, &info, &reason)) return complain(path + ": " + reason, int(ResultCode::OpenError));
    if (info.isFolder) return complain(path + ": is a folder", int(ResultCode::OpenError));
    if (!engineName(path, &name))
        return complain(path + ": " + unspellableName, int(ResultCode::OpenError));
    if (!fitsPathBuffer(name.c_str()))
        return complain(path + ": path longer than the system takes (" + std::to_string(maxPathChars) +
                            (platform::drivesInPaths ? " characters)" : " bytes)"),
                        int(ResultCode::OpenError));
    ResultCode r = recovery ? catalogueRecover(archive, name.c_str(), recovery) : catalogueOpen(archive, name.c_str());
    if (r == ResultCode::EndOfFile && !recovery) return noEndRecord(path, name.c_str());
    if (r != ResultCode::Ok) return complain(path + ": " + TXT_CORRUPT, int(r));
    return 0;
}

std::string shownName(const char* keptName) {
    std::string name = keptNameText(keptName);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::string shownName(const EntryRecord& entry) {
    std::string name = shownName(entry.name);
    return entry.nameCut ? name + "..." : name;
}

std::string entryText(const char* format, const char* keptName) {
    // Only the first "%s" is replaced, and the text never serves as a printf format, so a '%' in a
    // name stays as it is.
    const char* at = std::strstr(format, "%s");
    return at ? std::string(format, at) + shownName(keptName) + (at + 2) : format;
}

void printEntryText(const char* format, const char* keptName) {
    std::fprintf(stderr, "%s\n", entryText(format, keptName).c_str());
}

}  // namespace ombrex::cli
