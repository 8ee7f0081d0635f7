#include "cli/archive_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "resources/texts.h"

namespace ombrex::cli {

std::string pathProblem(const std::string& path) {
    // The engine keeps '\' as its separator and the system layer turns it into
    // '/', so a '\' that is part of a name here could never be reached as itself.
    if (path.find('\\') != std::string::npos)
        return path + ": '\\' is no folder separator here and no name with it can be used; use '/' between folders";
    return {};
}

int openArchive(const std::string& path) {
    std::string problem = pathProblem(path);
    if (!problem.empty()) return complain(problem, int(ResultCode::OpenError));
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return complain(path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)),
                        int(ResultCode::OpenError));
    if (S_ISDIR(info.st_mode)) return complain(path + ": is a folder", int(ResultCode::OpenError));
    if (!fitsPathBuffer(path.c_str()))
        return complain(path + ": path longer than " + std::to_string(maxPathChars) + " characters",
                        int(ResultCode::OpenError));
    ResultCode r = catalogueOpen(path.c_str());
    if (r != ResultCode::Ok) return complain(path + ": " + TXT_CORRUPT, int(r));
    return 0;
}

std::string shownName(const char* keptName) {
    // Kept names are UTF-8 text already; anything else shows as '?'.
    std::string name = keptName;
    if (!isUtf8(name))
        for (char& c : name)
            if (uint8_t(c) >= 0x80) c = '?';
    name = withoutControls(name);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::string shownName(const EntryRecord& entry) {
    std::string name = shownName(entry.name);
    return entry.nameCut ? name + "..." : name;
}

std::string entryText(const char* format, const char* keptName) {
    const char* at = std::strstr(format, "%s");
    return at ? std::string(format, at) + shownName(keptName) + (at + 2) : format;
}

void printEntryText(const char* format, const char* keptName) {
    std::fprintf(stderr, "%s\n", entryText(format, keptName).c_str());
}

}  // namespace ombrex::cli
