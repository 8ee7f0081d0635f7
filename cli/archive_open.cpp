#include "cli/archive_open.h"

#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "resources/texts.h"

namespace ombrex::cli {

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
        return complain(path + ": path longer than " + std::to_string(maxPathChars) + " characters",
                        int(ResultCode::OpenError));
    ResultCode r = recovery ? catalogueRecover(archive, name.c_str(), recovery) : catalogueOpen(archive, name.c_str());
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
    const char* at = std::strstr(format, "%s");
    return at ? std::string(format, at) + shownName(keptName) + (at + 2) : format;
}

void printEntryText(const char* format, const char* keptName) {
    std::fprintf(stderr, "%s\n", entryText(format, keptName).c_str());
}

}  // namespace ombrex::cli
