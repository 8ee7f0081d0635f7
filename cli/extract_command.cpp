#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "catalogue/catalogue.h"
#include "cli/archive_open.h"
#include "cli/cli.h"
#include "cli/recovery.h"
#include "cli/progress_line.h"
#include "common/little_endian.h"
#include "common/zip_records.h"
#include "engine/extract_driver.h"
#include "engine/paths.h"
#include "engine/run_tally.h"
#include "methods/method_refusal.h"
#include "methods/methods.h"
#include "methods/method_table.h"
#include "methods/zip_crypto.h"
#include "platform/platform.h"
#include "resources/texts.h"

namespace ombrex::cli {
namespace {

const char extractUsage[] =
    "usage: ombrex extract ARCHIVE [-d DIR] [-p PASSWORD] [--flat] [--include-hidden]\n"
    "                      [--overwrite ask|always|never|newer|freshen] [-q] [--recover]\n"
    "                      [NAME...]\n"
    "Extracts the entries of ARCHIVE (all, or those that a NAME matches) into DIR\n"
    "(default: the current folder), recreating their stored folders.\n"
    "  -d, --directory DIR   where to extract; made when missing\n"
    "  -p, --password PASSWORD  the password of encrypted entries (asked for on a terminal;\n"
    "                        without one, only the entries that are not encrypted are extracted)\n"
    "  --flat                every file into DIR itself, blanks in names as '_'\n"
    "  --include-hidden      extract hidden entries too (with stored folders they are left out)\n"
    "  --overwrite MODE      existing files: ask (default on a terminal: [y]es, [n]o, [A]ll,\n"
    "                        [N]one), always, never (default otherwise), newer (replace older\n"
    "                        files, add missing ones), freshen (replace older files only);\n"
    "                        (all and none are older spellings of always and never);\n"
    "                        files that never, newer, freshen or an answer keep are no failure\n"
    "  -q, --quiet           no progress line, no list of skipped entries, no summary\n"
    "%s"
    "NAME matches stored names with '/' or '\\' between folders, ignoring case as Windows\n"
    "does; '*' and '?' are wildcards, and a folder's name selects everything in it.\n";

const char testUsage[] =
    "usage: ombrex test ARCHIVE [-p PASSWORD] [-q] [--recover]\n"
    "Decodes every entry of ARCHIVE and checks its CRC-32; writes nothing.\n"
    "  -p, --password PASSWORD  the password of encrypted entries (asked for on a terminal)\n"
    "  -q, --quiet           print only problems\n"
    "%s";

// A command's help with the lines of --recover where it says "%s".
std::string withRecoverHelp(const char* usage) {
    std::string text = usage;
    size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, recoverHelp);
}

// A run of the tool: what it was asked, what it has seen so far, and its
// answers to the engine.
class ToolRun final : public ExtractObserver {
public:
    Archive archive;  // the archive the run reads
    bool testOnly = false;
    bool quiet = false;
    bool showProgress = false;  // the progress line on stderr
    bool interactive = false;  // questions can be asked on the terminal
    bool havePassword = false;
    OverwriteMode overwrite = OverwriteMode::Never;
    std::string overwriteMode;    // as given, for the summary
    bool answeredForAll = false;  // [A]ll or [N]one was the answer
    bool replaceAll = false;      // ... and it was [A]ll
    bool keptByPolicy = false;    // the policy, or the user's answer, kept the current entry's file
    bool keptByAnswer = false;    // some file was kept by an answer to the question
    ExtractOptions options;        // its destination is `destination`'s text
    std::string destination;       // in the engine's form
    std::string shownDestination;  // as given, with a closing '/'
    RunTally tally;
    uint32_t entries = 0;      // entries with an outcome
    uint32_t extracted = 0;    // ... that were written
    uint32_t failed = 0;       // ... that failed the test
    std::set<std::string> passwordStopped;  // kept names of the entries a password stopped
    uint64_t totalBytes = 0;   // of the selected entries
    uint64_t doneBytes = 0;    // of the entries with an outcome
    ProgressLine line;

    Reply entryBegin(const EntryRecord& entry) override;
    Reply progress(const EntryRecord& entry, int percent) override;
    OverwriteChoice existingFile(const EntryRecord& entry) override;
    Reply entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) override;

    void endProgressLine() { cli::endProgressLine(&line); }

private:
    void entryMessage(const char* name, const char* reason);
    bool replaceExisting(const char* name);
    void noteOutcome(const EntryRecord& entry, const EntryOutcome& outcome);
};

// A message about an entry, in the tool's form.
void ToolRun::entryMessage(const char* name, const char* reason) {
    endProgressLine();
    std::fprintf(stderr, "ombrex: %s: %s\n", shownName(name).c_str(), reason);
}

// Whether the existing output file of the entry goes: the policy, an answer
// for all files given earlier in the run, or the question. A file kept by
// the policy or by the user's answer is the user's choice, not a failure.
bool ToolRun::replaceExisting(const char* name) {
    if (overwrite != OverwriteMode::Ask) {
        keptByPolicy = true;
        return false;
    }
    if (!answeredForAll) {
        endProgressLine();
        for (;;) {
            std::string answer;
            if (!askLine("ombrex: " + shownName(name) + " exists already; replace it? [y]es, [n]o, [A]ll, [N]one ",
                         &answer))
                return false;  // no answer: the entry is skipped
            if (answer == "y" || answer == "Y" || answer == "yes") return true;
            if (answer == "n" || answer == "no" || answer.empty()) break;
            if (answer == "A" || answer == "a" || answer == "all") {
                answeredForAll = replaceAll = true;
                return true;
            }
            if (answer == "N" || answer == "none") {
                answeredForAll = true;
                break;
            }
        }
    } else if (replaceAll) {
        return true;
    }
    keptByPolicy = keptByAnswer = true;
    return false;
}

// The name of a compression method that has a number of its own.
const char* methodName(uint16_t method) {
    const MethodInfo* m = findMethod(method);
    return m ? m->name : nullptr;
}

// What the system said when it refused a file or folder, as " (...)".
std::string refusal(uint32_t systemError) {
    switch (systemError) {
        case platform::errorAccessDenied: return " (permission denied)";
        case platform::errorFileExists: return " (every name it could be written under beside it is taken)";
        case platform::errorAlreadyExists: return " (a file stands where a folder goes)";
        case platform::errorPathNotFound: return " (a folder of its path is missing or is a file)";
        default: return "";
    }
}

// Why the system made no link, as " (...)".
std::string linkRefusal(uint32_t systemError) {
    switch (systemError) {
        case platform::errorPrivilegeNotHeld:
            return " (this user may not make links: Windows lets them with Developer Mode or the right to create "
                   "symbolic links)";
        case platform::errorNotSupported:
        case platform::errorCallNotImplemented: return " (this system makes no links)";
        case platform::errorNameTooLong: return " (its name or target is longer than the system takes)";
        default: {
            std::string said = refusal(systemError);
            return said.empty() ? " (system error " + std::to_string(systemError) + ")" : said;
        }
    }
}

// Bytes as whole MiB, rounded up.
std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MiB"; }

// Why a method was not decoded: the routine's own reason when it gave one.
std::string methodText(uint16_t method, const MethodRefusal& refused) {
    const char* known = methodName(method);
    std::string named = "method " + std::to_string(method) + (known ? std::string(" (") + known + ")" : "");
    const char* sized = refused.why == Refusal::ModelTooLarge    ? ": its model needs "
                        : refused.why == Refusal::WindowTooLarge ? ": its window needs "
                                                                 : ": its dictionary needs ";
    switch (refused.why) {
        case Refusal::DictionaryTooLarge:
        case Refusal::ModelTooLarge:
        case Refusal::WindowTooLarge:
            return named + sized + mebibytes(refused.declared) + ", more than the " + mebibytes(refused.allowed) +
                   " allowed";
        case Refusal::NeedsDictionary: return named + ": needs dictionary " + std::to_string(refused.declared);
        case Refusal::UnknownVersion: return named + " in a form that is not read";
        case Refusal::UnknownFilter: {
            const char* filter = xzFilterName(refused.declared);
            char id[24];
            std::snprintf(id, sizeof id, "0x%llX", static_cast<unsigned long long>(refused.declared));
            return named + " with the " + (filter ? filter : id) + " filter is not supported";
        }
        default: return named + " is not supported";
    }
}

// Why an entry was skipped, in words the user can act on.
std::string skipText(const EntryRecord& entry, const EntryOutcome& outcome) {
    const MethodRefusal& refused = outcome.refusal;
    switch (outcome.reason) {
        case SkipReason::UnsupportedMethod:
            // Under AES the method is the field's, which the routine was asked for.
            return methodText(refused.why != Refusal::None ? refused.method : entry.method, refused);
        case SkipReason::AesEncryption: return "AES encryption is not supported";
        case SkipReason::Overlaps: return "its data overlaps another entry's: skipped";
        case SkipReason::NoLocalHeader: return "no local header where its record points: skipped";
        case SkipReason::LocalDisagrees: return "its local header disagrees with its central record: skipped";
        case SkipReason::UnsafeName: return "unsafe name: skipped";
        case SkipReason::NameTooLong: return "name too long for the destination: skipped";
        case SkipReason::TheArchive: return "would overwrite the archive itself: skipped";
        case SkipReason::CannotCreate: return "the file cannot be created" + refusal(outcome.systemError) + ": skipped";
        case SkipReason::FolderInTheWay: return "a folder stands where the file goes: skipped";
        case SkipReason::CannotCreateFolder: return "a folder of its path cannot be made" + refusal(outcome.systemError) + ": skipped";
        case SkipReason::LinkInTheWay: return "a link stands in its path: skipped";
        case SkipReason::VolumeLabel: return "a volume label: skipped";
        case SkipReason::LinkLeadsOut: return "a link whose target leads out of the destination: skipped";
        case SkipReason::LinkTargetEmpty: return "a link with an empty target: skipped";
        case SkipReason::LinkTargetNul: return "a link whose target holds a NUL byte: skipped";
        case SkipReason::LinkTargetTooLong: return "a link whose target is longer than the system takes: skipped";
        case SkipReason::LinkNotMade: return "the link cannot be made" + linkRefusal(outcome.systemError) + ": skipped";
        default: return "skipped";
    }
}

// An entry's outcome: the tally, the lines of the tool and the progress.
void ToolRun::noteOutcome(const EntryRecord& entry, const EntryOutcome& outcome) {
    const char* name = entry.name;
    ++entries;
    doneBytes += entry.uncompressedSize;
    if (outcome.kind == OutcomeKind::Done) {
        ++extracted;
        if (testOnly && !quiet) {
            endProgressLine();
            std::printf("OK       %s\n", shownName(name).c_str());
        }
        return;
    }
    bool kept = outcome.kind == OutcomeKind::Skipped && (keptByPolicy || skippedByUpdateRule(options, entry));
    keptByPolicy = false;
    tallyOutcome(&tally, outcome.kind, kept);
    if (kept) return;
    ++failed;
    switch (outcome.kind) {
        case OutcomeKind::ChecksumMismatch:
            entryMessage(name, testOnly ? "CRC-32 mismatch: the data is damaged"
                                        : "CRC-32 mismatch: the file written is damaged");
            break;
        case OutcomeKind::DamagedData:
            entryMessage(name, testOnly ? "the compressed data is damaged"
                                        : "the compressed data is damaged: the file is not extracted");
            break;
        case OutcomeKind::BadPassword:
            passwordStopped.insert(name);
            entryMessage(name, havePassword ? "wrong password" : "encrypted, and no password given (-p PASSWORD)");
            break;
        default:
            if (!quiet) entryMessage(name, skipText(entry, outcome).c_str());
            break;
    }
}

Reply ToolRun::entryBegin(const EntryRecord&) { return interruptRequested() ? Reply::Stop : Reply::GoOn; }

Reply ToolRun::progress(const EntryRecord& entry, int percent) {
    if (interruptRequested()) return Reply::Stop;
    drawProgress(&line, shownName(entry.name), doneBytes + entry.uncompressedSize * uint32_t(percent) / 100);
    return interruptRequested() ? Reply::Stop : Reply::GoOn;
}

OverwriteChoice ToolRun::existingFile(const EntryRecord& entry) {
    if (interruptRequested()) return OverwriteChoice::Stop;
    bool replace = replaceExisting(entry.name);
    if (interruptRequested()) return OverwriteChoice::Stop;
    return replace ? OverwriteChoice::Replace : OverwriteChoice::Keep;
}

Reply ToolRun::entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) {
    if (interruptRequested()) return Reply::Stop;
    noteOutcome(entry, outcome);
    return Reply::GoOn;
}

// A NAME selects the entries whose kept name it matches, with or without the
// closing '\' of a folder, and everything inside a folder that it matches.
bool nameSelects(const std::string& pattern, const EntryRecord& entry) {
    std::string name = entry.name;
    if (!name.empty() && name.back() == '\\') name.pop_back();
    if (wildcardMatch(pattern.c_str(), name.c_str(), true)) return true;
    for (size_t cut = name.find('\\'); cut != std::string::npos; cut = name.find('\\', cut + 1))
        if (wildcardMatch(pattern.c_str(), name.substr(0, cut).c_str(), true)) return true;
    return false;
}

// Marks the entries that the names select; complains about names that select
// nothing. False when nothing at all is selected.
bool selectEntries(Archive& archive, const std::vector<std::string>& names) {
    EntryRecord* head = archive.head;
    for (EntryRecord* e = head; e; e = e->next) e->selected = 0;
    bool any = false;
    for (const std::string& given : names) {
        std::string pattern = keptNameOf(given);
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
        if (!matched) complain(given + ": no entry matches", 0);
        any = any || matched;
    }
    return any;
}

// The selected entries (all of them with allEntries): whether one is
// encrypted, and their bytes.
bool scanSelection(const Archive& archive, bool allEntries, uint64_t* bytes) {
    EntryRecord* head = archive.head;
    bool encrypted = false;
    *bytes = 0;
    for (EntryRecord* e = head; e; e = e->next) {
        if (!allEntries && !e->selected) continue;
        *bytes += e->uncompressedSize;
        if (e->flags & 1) encrypted = true;
    }
    return encrypted;
}

// The password for the run: -p, else asked once on a terminal when an entry
// is encrypted. Without either, the run goes on with the entries that are not
// encrypted. Returns 0 or the exit status.
int choosePassword(ToolRun& run, const ParsedArgs& parsed, const std::string& archive, bool anyEncrypted, std::string* password) {
    run.havePassword = parsed.has("password");
    *password = parsed.last("password");
    if (run.havePassword && password->empty()) return complain("the password is empty", exitUsage);
    if (!run.havePassword && anyEncrypted && stdinIsTerminal()) {
        if (!askSecret("Password for " + archive + ": ", password)) {
            if (!interruptRequested()) return complain(archive + ": no password given", int(ResultCode::BadPassword));
            std::fprintf(stderr, "ombrex: %s\n", TXT_ABORTED);
            return int(ResultCode::Aborted);
        }
        run.havePassword = !password->empty();
    }
    if (password->size() >= size_t(passwordSize))
        return complain("the password is longer than " + std::to_string(passwordSize - 1) + " characters",
                        exitUsage);
    return 0;
}

// The folders that the run made only for entries a password then stopped go
// again: folder entries, deepest first, that did not exist before the run,
// are empty now and held such an entry.
void removeFoldersOfStoppedEntries(const ToolRun& run, const std::set<std::string>& existedBefore) {
    if (run.passwordStopped.empty() || !run.options.storedFolders) return;
    EntryRecord* head = run.archive.head;
    std::vector<std::string> folders;
    for (EntryRecord* e = head; e; e = e->next) {
        std::string name = e->name;
        if (!e->selected || name.empty() || name.back() != '\\' || existedBefore.count(name)) continue;
        for (const std::string& stopped : run.passwordStopped)
            if (stopped.compare(0, name.size(), name) == 0) {
                folders.push_back(name);
                break;
            }
    }
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders) {
        PathBuffer path;
        if (!path.text || !formOutputPath(path.text, run.destination.c_str(), folder.c_str(), true)) continue;
        std::filesystem::path shown = engineNamePath(path.text);
        std::error_code ec;
        if (std::filesystem::is_empty(shown, ec) && !ec) std::filesystem::remove(shown, ec);
    }
}

// The folder entries whose folder exists before the run.
std::set<std::string> existingFolders(const ToolRun& run) {
    std::set<std::string> found;
    EntryRecord* head = run.archive.head;
    for (EntryRecord* e = head; e; e = e->next) {
        std::string name = e->name;
        if (name.empty() || name.back() != '\\') continue;
        PathBuffer path;
        if (!path.text || !formOutputPath(path.text, run.destination.c_str(), e->name, true)) continue;
        if (findFileTime(path.text, nullptr, nullptr, nullptr)) found.insert(name);
    }
    return found;
}

// The tool's exit status for each way a run ends, and its words for a run that
// stopped (the entries' own outcomes have had their lines).
struct ToolEnding {
    ResultCode status;
    const char* text;  // null: the message of the status
};

ToolEnding toolEnding(const RunResult& r) {
    switch (r.end) {
        case RunEnd::Clean: return {ResultCode::Ok, nullptr};
        case RunEnd::Failed:
            return {r.failure, r.failure == ResultCode::SeekError ? "a seek in the archive failed" : nullptr};
        case RunEnd::EndedEarly: return {ResultCode::EndOfFile, "the archive ends early: an entry is cut short"};
        case RunEnd::Aborted: return {ResultCode::Aborted, nullptr};
        case RunEnd::DamagedData:
        case RunEnd::ChecksumMismatch: return {ResultCode::CrcError, nullptr};
        case RunEnd::BadPassword: return {ResultCode::BadPassword, nullptr};
        case RunEnd::Skipped: return {ResultCode::Skipped, nullptr};
    }
    return {ResultCode::ArchiveCorrupt, nullptr};
}

ToolEnding runEngine(ToolRun& run, const char* password) {
    installInterruptHandler();
    beginProgress(&run.line, run.showProgress, run.totalBytes);
    run.options.destination = run.destination.c_str();
    run.options.password = password;
    RunResult result = extractEntries(run.archive, run.options, &run);
    bool interrupted = interruptRequested();
    removeInterruptHandler();
    run.endProgressLine();
    if (interrupted && result.end == RunEnd::Clean) result.end = RunEnd::Aborted;
    ToolEnding ending = toolEnding(result);
    ResultCode status = resultWithoutKept(ending.status, run.tally);
    // Kept files taken out leave the status of another entry, in its own words.
    if (status != ending.status) ending = {status, nullptr};
    return ending;
}

// The summary of a run and its exit status.
int finishRun(const ToolRun& run, const std::string& archive, ToolEnding ending) {
    ResultCode result = ending.status;
    if (run.testOnly && isEntryOutcome(result)) {
        complain(archive + ": " + std::to_string(run.failed) + " of " + plural(run.entries, "entry", "entries") +
                     " failed the test",
                 0);
    } else if (result != ResultCode::Ok) {
        const char* text = ending.text ? ending.text : stringText(messageStringId(messageForResult(uint8_t(result))));
        if (text) complain(archive + ": " + text, 0);
    } else if (!run.quiet && run.testOnly) {
        std::printf("%s: %s OK\n", archive.c_str(), plural(run.entries, "entry", "entries").c_str());
    } else if (!run.quiet) {
        std::printf("%s: %s extracted into %s\n", archive.c_str(), plural(run.extracted, "entry", "entries").c_str(),
                    run.shownDestination.empty() ? "./" : run.shownDestination.c_str());
    }
    if (run.tally.kept > 0 && !run.quiet)
        std::fprintf(stderr, "ombrex: %s: %s left alone (%s)\n", archive.c_str(),
                     plural(run.tally.kept, "entry", "entries").c_str(),
                     run.keptByAnswer ? "as answered" : ("--overwrite " + run.overwriteMode).c_str());
    return int(result);
}

// The summary of a run, then what a recovery lost; the exit status.
int finishRecovering(const ToolRun& run, const std::string& archive, ToolEnding ending,
                     const RecoveryReport& recovery) {
    int status = finishRun(run, archive, ending);
    std::fflush(stdout);
    printRecoveryLines(archive, recovery);
    return statusAfterRecovery(status, recovery);
}

// Reads the --overwrite mode into the run and its options. Returns 0 or the
// exit status.
int readOverwrite(ToolRun& run, const ParsedArgs& parsed) {
    std::string mode = parsed.last("overwrite", run.interactive ? "ask" : "never");
    if (!overwriteModeNamed(mode, &run.overwrite))
        return complain("--overwrite takes " + std::string(overwriteWords) + ", not '" + mode + "'", exitUsage);
    run.overwriteMode = mode;
    if (run.overwrite == OverwriteMode::Ask && !run.interactive)
        return complain("--overwrite ask needs a terminal", exitUsage);
    if (run.overwrite == OverwriteMode::Always) run.options.existing = ExistingFiles::Replace;
    if (run.overwrite == OverwriteMode::Newer) run.options.existing = ExistingFiles::Newer;
    if (run.overwrite == OverwriteMode::Freshen) run.options.existing = ExistingFiles::Freshen;
    return 0;
}

// The destination folder, made when missing. Returns 0 or the exit status.
int makeDestination(const ToolRun& run) {
    if (run.destination.empty()) return 0;
    std::string folder = run.shownDestination.substr(0, run.shownDestination.find_last_not_of('/') + 1);
    PathInfo info;
    std::string reason;
    if (!folder.empty() && pathInfo(folder, &info, &reason) && !info.isFolder)
        return complain(folder + ": is not a folder", int(ResultCode::BadPathname));
    std::error_code ec;
    std::filesystem::create_directories(pathOf(run.shownDestination), ec);
    if (ec) return complain(run.shownDestination + ": " + ec.message(), int(ResultCode::BadPathname));
    return 0;
}

}  // namespace

int runTest(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    if (!parseArgs(args, {{"password", 'p', true}, {"quiet", 'q', false}, {recoverOption, 0, false}}, &parsed,
                   &error))
        return complain(error, exitUsage);
    if (parsed.help) return printHelp(withRecoverHelp(testUsage).c_str());
    if (parsed.positional.size() != 1)
        return complain(parsed.positional.empty() ? "no archive given" : "one archive at a time", exitUsage);
    const std::string& archive = parsed.positional[0];
    ToolRun run;
    run.testOnly = true;
    run.quiet = parsed.has("quiet");
    run.showProgress = stderrIsTerminal() && !run.quiet;
    run.options.testOnly = true;
    run.options.allEntries = true;
    RecoveryReport recovery{};
    if (int status = openArchive(&run.archive, archive, parsed.has(recoverOption) ? &recovery : nullptr)) return status;

    std::string password;
    bool encrypted = scanSelection(run.archive, true, &run.totalBytes);
    if (int status = choosePassword(run, parsed, archive, encrypted, &password)) {
        ignore(catalogueClose(&run.archive, true));
        return status;
    }
    ToolEnding ending = runEngine(run, run.havePassword ? password.c_str() : nullptr);
    ignore(catalogueClose(&run.archive, true));
    return finishRecovering(run, archive, ending, recovery);
}

int runExtract(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    std::string error;
    const std::vector<OptionDef> defs = {
        {"directory", 'd', true}, {"password", 'p', true},      {"flat", 0, false},
        {"include-hidden", 0, false}, {"overwrite", 0, true}, {"quiet", 'q', false},
        {recoverOption, 0, false},
    };
    if (!parseArgs(args, defs, &parsed, &error)) return complain(error, exitUsage);
    if (parsed.help) return printHelp(withRecoverHelp(extractUsage).c_str());
    if (parsed.positional.empty()) return complain("no archive given", exitUsage);

    ToolRun run;
    run.interactive = stdinIsTerminal();
    run.quiet = parsed.has("quiet");
    run.showProgress = stderrIsTerminal() && !run.quiet;
    run.options = folderOptions(!parsed.has("flat"));
    if (parsed.has("include-hidden")) run.options.includeHidden = true;
    if (int status = readOverwrite(run, parsed)) return status;
    run.destination = parsed.last("directory");
    std::string problem = pathProblem(run.destination);
    if (!problem.empty()) return complain(problem, exitUsage);
    // A closing '/' makes the destination a folder in every spelling: without
    // it the engine would take a final ':' for a drive and join names to it.
    if (!run.destination.empty() && run.destination.back() != '/') run.destination += '/';
    run.shownDestination = run.destination;
    if (!engineName(run.shownDestination, &run.destination))
        return complain(run.shownDestination + ": " + unspellableName, exitUsage);
    if (!fitsPathLength(run.destination.data(), run.destination.size()))
        return complain(run.shownDestination + ": the destination path is longer than the system takes (" +
                            std::to_string(maxPathChars) + (platform::drivesInPaths ? " characters)" : " bytes)"),
                        exitUsage);

    const std::string& archive = parsed.positional[0];
    RecoveryReport recovery{};
    if (int status = openArchive(&run.archive, archive, parsed.has(recoverOption) ? &recovery : nullptr)) return status;
    std::vector<std::string> names(parsed.positional.begin() + 1, parsed.positional.end());
    if (!names.empty() && !selectEntries(run.archive, names)) {
        ignore(catalogueClose(&run.archive, true));
        return int(ResultCode::Skipped);
    }
    std::string password;
    bool encrypted = scanSelection(run.archive, false, &run.totalBytes);
    int status = choosePassword(run, parsed, archive, encrypted, &password);
    if (status == 0) status = makeDestination(run);
    if (status) {
        ignore(catalogueClose(&run.archive, true));
        return status;
    }
    std::set<std::string> existedBefore = existingFolders(run);
    ToolEnding ending = runEngine(run, run.havePassword ? password.c_str() : nullptr);
    removeFoldersOfStoppedEntries(run, existedBefore);
    ignore(catalogueClose(&run.archive, true));
    return finishRecovering(run, archive, ending, recovery);
}

}  // namespace ombrex::cli
