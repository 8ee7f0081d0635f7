#include <cstdio>
#include <cstring>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "cli/archive_open.h"
#include "cli/cli.h"
#include "engine/extract_driver.h"
#include "engine/output_file.h"
#include "methods/zip_crypto.h"
#include "resources/texts.h"

namespace ombrex::cli {
namespace {

const char extractUsage[] =
    "usage: ombrex extract ARCHIVE [-d DIR] [-p KEY] [--flat] [--include-hidden]\n"
    "                      [--overwrite ask|always|never|newer|freshen] [-q] [NAME...]\n"
    "Extracts the entries of ARCHIVE (all, or those that a NAME matches) into DIR\n"
    "(default: the current folder), recreating their stored folders.\n"
    "  -d, --directory DIR   where to extract; made when missing\n"
    "  -p, --password KEY    the key of an encrypted archive (asked for on a terminal)\n"
    "  --flat                every file into DIR itself, blanks in names as '_'\n"
    "  --include-hidden      extract hidden entries too (with stored folders they are left out)\n"
    "  --overwrite MODE      existing files: ask (default on a terminal), always, never\n"
    "                        (default otherwise), newer (replace older files, add missing ones),\n"
    "                        freshen (replace older files only)\n"
    "  -q, --quiet           no progress line, no list of skipped entries\n"
    "NAME matches stored names with '/' or '\\' between folders; '*' and '?' are wildcards,\n"
    "and a folder's name selects everything in it.\n";

const char testUsage[] =
    "usage: ombrex test ARCHIVE [-p KEY] [-q]\n"
    "Decodes every entry of ARCHIVE and checks its CRC-32; writes nothing.\n"
    "  -p, --password KEY    the key of an encrypted archive (asked for on a terminal)\n"
    "  -q, --quiet           print only problems\n";

enum class Overwrite { Ask, Always, Never, Newer, Freshen };

// What the callback needs to know about the run; one run at a time.
struct Run {
    bool testOnly = false;
    bool quiet = false;
    bool progress = false;     // the status line on stderr
    bool interactive = false;  // questions can be asked on the terminal
    Overwrite overwrite = Overwrite::Never;
    std::string destination;
    bool storedFolders = true;
    size_t statusLength = 0;   // length of the status line on screen, 0 when none
} run;

void endStatusLine() {
    if (run.statusLength == 0) return;
    std::fputc('\n', stderr);
    run.statusLength = 0;
}

void showStatus(const char* name, int percent) {
    char line[pathBufferSize + 64];
    std::snprintf(line, sizeof line, TXT_STATUS_FORMAT, shownName(name).c_str(), percent);
    size_t length = std::strlen(line);
    // Blanks over what is left of a longer line before.
    std::fprintf(stderr, "\r%s%*s", line, int(run.statusLength > length ? run.statusLength - length : 0), "");
    if (run.statusLength > length) std::fprintf(stderr, "\r%s", line);
    std::fflush(stderr);
    run.statusLength = length;
}

bool yes(const std::string& answer) { return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes"; }

int statusCallback(const uint8_t* header, int code, int detail) {
    if (interruptRequested()) return -1;
    const char* name = reinterpret_cast<const char*>(header) + hdr::size;
    if (detail >= 0) {
        if (code >= 0) {
            if (run.progress) showStatus(name, code);
        } else if (code == event::AskOverwrite && run.overwrite == Overwrite::Ask) {
            endStatusLine();
            std::string answer;
            if (!askLine(entryText(TXT_OVERWRITE, name) + " [y/N] ", &answer)) return interruptRequested() ? -1 : 0;
            if (yes(answer)) deleteOutputFile(run.destination.c_str(), name, run.storedFolders);
        }
        return 0;
    }
    switch (code) {
        case event::EntryDone:
            if (run.testOnly && !run.quiet) std::printf("OK       %s\n", shownName(name).c_str());
            return 0;
        case event::EntryCrcFailed:
            endStatusLine();
            if (run.interactive && !run.testOnly) {
                std::string answer;
                if (!askLine(entryText(TXT_BAD_CHECKSUM, name) + " [OK/cancel] ", &answer)) return -1;
                return answer == "c" || answer == "C" || answer == "cancel" || answer == "CANCEL" ? -1 : 0;
            }
            printEntryText(TXT_BAD_CHECKSUM, name);
            return 0;
        case event::EntryBadPassword:
            endStatusLine();
            printEntryText(TXT_MISSING_PASSWORD, name);
            return 0;
        case event::EntrySkipped:
            if (!run.quiet) {
                endStatusLine();
                std::fprintf(stderr, "Skipped: %s\n", shownName(name).c_str());
            }
            return 0;
        default:
            return 0;
    }
}

// Matches text against a pattern with '*' (any run of characters) and '?'.
bool wildcardMatch(const char* pattern, const char* text) {
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    while (*text) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starText = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (starPattern) {
            pattern = starPattern;
            text = ++starText;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

// A NAME selects the entries whose kept name it matches, with or without the
// closing '\' of a folder, and everything inside a folder that it matches.
bool nameSelects(const std::string& pattern, const EntryRecord& entry) {
    std::string name = entry.name;
    if (!name.empty() && name.back() == '\\') name.pop_back();
    if (wildcardMatch(pattern.c_str(), name.c_str())) return true;
    for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', cut + 1))
        if (wildcardMatch(pattern.c_str(), name.substr(0, cut).c_str())) return true;
    return false;
}

// Marks the entries that the names select; complains about names that select
// nothing. False when nothing at all is selected.
bool selectEntries(const char* command, const std::vector<std::string>& names) {
    EntryRecord* head = nullptr;
    catalogueEntries(&head, nullptr, nullptr);
    for (EntryRecord* e = head; e; e = e->next) e->selected = 0;
    bool any = false;
    for (const std::string& given : names) {
        std::string pattern, bad;
        if (!utf8ToCp437(given, &pattern, &bad)) pattern = given;
        for (char& c : pattern)
            if (c == '/') c = '\\';
        while (pattern.size() > 1 && pattern.back() == '\\') pattern.pop_back();
        bool matched = false;
        for (EntryRecord* e = head; e; e = e->next) {
            if (nameSelects(pattern, *e)) {
                e->selected = 1;
                matched = true;
            }
        }
        if (!matched) complain(command, "no entry matches '" + given + "'", 0);
        any = any || matched;
    }
    return any;
}

bool anySelectedEncrypted(bool allEntries) {
    EntryRecord* head = nullptr;
    catalogueEntries(&head, nullptr, nullptr);
    for (EntryRecord* e = head; e; e = e->next)
        if ((allEntries || e->selected) && (e->flags() & 1)) return true;
    return false;
}

// The key for the run: -p, else asked on a terminal. Returns 0 or the exit status.
int chooseKey(const char* command, const ParsedArgs& parsed, const std::string& archive, bool allEntries,
              std::string* key, bool* haveKey) {
    *haveKey = parsed.has("password");
    *key = parsed.last("password");
    if (!*haveKey && anySelectedEncrypted(allEntries)) {
        if (!stdinIsTerminal())
            return complain(command, archive + " is encrypted: give its key with -p KEY", int(ResultCode::BadPassword));
        if (!askSecret("Key for " + archive + ": ", key)) {
            if (!interruptRequested()) return complain(command, "no key given", int(ResultCode::BadPassword));
            std::fprintf(stderr, "%s\n", TXT_ABORTED);
            return int(ResultCode::Aborted);
        }
        *haveKey = true;
    }
    if (key->size() >= size_t(passwordSize))
        return complain(command, "the key is longer than " + std::to_string(passwordSize - 1) + " characters",
                        exitUsage);
    return 0;
}

int finishRun(ResultCode result) {
    endStatusLine();
    if (result != ResultCode::Ok) {
        const char* text = stringText(messageStringId(messageForResult(uint8_t(result))));
        if (text) std::fprintf(stderr, "%s\n", text);
    }
    return int(result);
}

ResultCode runEngine(const char* destination, const char* key, uint32_t flags) {
    installInterruptHandler();
    ResultCode result = extractEntries(destination, key, flags, statusCallback);
    bool interrupted = interruptRequested();
    removeInterruptHandler();
    if (interrupted && result == ResultCode::Ok) result = ResultCode::Aborted;
    return result;
}

}  // namespace

int runTest(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, {{"password", 'p', true}, {"quiet", 'q', false}}, &parsed, &error))
        return complain("test", error, exitUsage);
    if (parsed.help) {
        std::fputs(testUsage, stdout);
        return 0;
    }
    if (parsed.positional.size() != 1)
        return complain("test", parsed.positional.empty() ? "no archive given" : "one archive at a time", exitUsage);
    const std::string& archive = parsed.positional[0];
    if (int status = openArchive("test", archive)) return status;

    std::string key;
    bool haveKey = false;
    if (int status = chooseKey("test", parsed, archive, true, &key, &haveKey)) {
        ignore(catalogueClose(true));
        return status;
    }
    run = Run{};
    run.testOnly = true;
    run.quiet = parsed.has("quiet");
    ResultCode result = runEngine(nullptr, haveKey ? key.c_str() : nullptr,
                                  ExtractFlags::TestOnly | ExtractFlags::AllEntries);
    ignore(catalogueClose(true));
    return finishRun(result);
}

int runExtract(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> defs = {
        {"directory", 'd', true}, {"password", 'p', true},      {"flat", 0, false},
        {"include-hidden", 0, false}, {"overwrite", 0, true}, {"quiet", 'q', false},
    };
    if (!parseArgs(args, defs, &parsed, &error)) return complain("extract", error, exitUsage);
    if (parsed.help) {
        std::fputs(extractUsage, stdout);
        return 0;
    }
    if (parsed.positional.empty()) return complain("extract", "no archive given", exitUsage);

    run = Run{};
    run.interactive = stdinIsTerminal();
    run.quiet = parsed.has("quiet");
    run.progress = stderrIsTerminal() && !run.quiet;
    std::string mode = parsed.last("overwrite", run.interactive ? "ask" : "never");
    uint32_t flags = parsed.has("flat") ? ExtractFlags::ShellFlat : ExtractFlags::ShellStoredFolders;
    if (parsed.has("include-hidden")) flags |= ExtractFlags::IncludeHidden;
    if (mode == "ask") {
        if (!run.interactive) return complain("extract", "--overwrite ask needs a terminal", exitUsage);
        run.overwrite = Overwrite::Ask;
    } else if (mode == "always") {
        run.overwrite = Overwrite::Always;
        flags |= ExtractFlags::OverwriteExisting;
    } else if (mode == "never") {
        run.overwrite = Overwrite::Never;
    } else if (mode == "newer") {
        run.overwrite = Overwrite::Newer;
        flags |= ExtractFlags::UpdateNewer;
    } else if (mode == "freshen") {
        run.overwrite = Overwrite::Freshen;
        flags |= ExtractFlags::FreshenOnly;
    } else {
        return complain("extract", "--overwrite takes ask, always, never, newer or freshen, not '" + mode + "'",
                        exitUsage);
    }
    run.storedFolders = (flags & ExtractFlags::UseStoredFolders) != 0;
    run.destination = parsed.last("directory");
    std::string problem = pathProblem(run.destination);
    if (!problem.empty()) return complain("extract", problem, exitUsage);
    // A closing '/' makes the destination a folder in every spelling: without
    // it the engine would take a final ':' for a drive and join names to it.
    if (!run.destination.empty() && run.destination.back() != '/') run.destination += '/';
    if (run.destination.size() > size_t(maxPathChars))
        return complain("extract", "the destination path is too long (the limit is " +
                                       std::to_string(maxPathChars) + " characters with the names)",
                        exitUsage);

    const std::string& archive = parsed.positional[0];
    if (int status = openArchive("extract", archive)) return status;
    std::vector<std::string> names(parsed.positional.begin() + 1, parsed.positional.end());
    if (!names.empty() && !selectEntries("extract", names)) {
        ignore(catalogueClose(true));
        return int(ResultCode::Skipped);
    }
    std::string key;
    bool haveKey = false;
    if (int status = chooseKey("extract", parsed, archive, false, &key, &haveKey)) {
        ignore(catalogueClose(true));
        return status;
    }
    if (!run.destination.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(run.destination, ec);
        if (ec) {
            ignore(catalogueClose(true));
            return complain("extract", run.destination + ": " + ec.message(), int(ResultCode::BadPathname));
        }
    }
    ResultCode result = runEngine(run.destination.c_str(), haveKey ? key.c_str() : nullptr, flags);
    ignore(catalogueClose(true));
    return finishRun(result);
}

}  // namespace ombrex::cli
