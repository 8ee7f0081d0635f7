#include "cli/installer_options.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/result_code.h"

namespace ombrex::cli {

const std::vector<OptionDef> installerOptionDefs = {
    {"title", 0, true},   {"text", 0, true},     {"icon", 0, true},        {"version", 0, true},
    {"company", 0, true}, {"product", 0, true},  {"description", 0, true}, {"dest", 0, true},
    {"flat", 0, false},   {"admin", 0, false},   {"run", 0, true},         {"silent", 0, false},
    {"overwrite", 0, true}, {"temp-run", 0, true}, {"wait", 0, false}, {"license", 0, true},
    {"finish", 0, true},
};

const char installerUsage[] =
    "Your own installer (written into the extractor's resources):\n"
    "  --title TEXT          the caption of its dialog and its message boxes\n"
    "  --text TEXT           the introduction line at the top of its dialog\n"
    "  --icon FILE           its icon, in Explorer too: a .ico file, or a PNG of at most 256x256\n"
    "  --version 1.2.3.4     the file and product version Explorer shows\n"
    "  --company NAME, --product NAME, --description TEXT\n"
    "                        the version resource's company, product name and description\n"
    "                        (product and description default to the title)\n"
    "  --dest FOLDER         the destination it starts with (/d: on its command line wins);\n"
    "                        %VARIABLES% are expanded when it starts: --dest \"%ProgramFiles%\\Name\"\n"
    "  --silent              it extracts without its dialog, as with /s\n"
    "  --overwrite MODE      existing files: always, never, newer, freshen or ask (all and\n"
    "                        none are older spellings); default: ask, and always when\n"
    "                        silent; /o: on its command line wins\n"
    "  --flat                stored folders off to begin with\n"
    "  --admin               it asks to run as administrator\n"
    "  --run COMMAND         run COMMAND (a program or document and its arguments, split as\n"
    "                        Windows splits a command line) in the destination after a clean\n"
    "                        run, in place of an AUTORUN.INF; words after -- on the\n"
    "                        installer's command line are added to its arguments\n"
    "  --wait                with --run: wait for COMMAND and every process it starts and end\n"
    "                        with its exit code (silent runs always do)\n"
    "  --temp-run COMMAND    extract into a new folder under %TEMP% without the dialog, run\n"
    "                        COMMAND there, wait for it and every process it starts, delete\n"
    "                        the folder and end with COMMAND's exit code\n"
    "  --license FILE        a licence (UTF-8 text) shown first, with I accept and Cancel;\n"
    "                        a silent run needs /accept on its command line\n"
    "  --finish TEXT         a message shown after a clean run (not in silent runs)\n";

namespace {

// About how many lines a text takes in the introduction area, whose 181
// dialog units hold some 44 characters of the dialog's font a line.
size_t introLines(const std::string& text) {
    constexpr size_t perLine = 44;
    size_t lines = 0;
    size_t from = 0;
    for (;;) {
        size_t cut = text.find('\n', from);
        std::string line = text.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
        size_t chars = size_t(std::count_if(line.begin(), line.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
        lines += chars == 0 ? 1 : (chars + perLine - 1) / perLine;
        if (cut == std::string::npos) return lines;
        from = cut + 1;
    }
}
constexpr size_t introFits = 3;  // lines the area shows before the dialog grows

// True when a destination lies where only administrators may write.
bool needsAdministrator(const std::string& folder) {
    std::string lower;
    for (char c : folder) lower += char(std::tolower(uint8_t(c)));
    for (const char* guarded : {"%programfiles%", "%programfiles(x86)%", "%programw6432%", "%systemroot%",
                                "%windir%", "%programdata%", "c:\\program files", "c:\\windows"})
        if (lower.rfind(guarded, 0) == 0) return true;
    return false;
}

// One line of text, as resources and settings hold it.
bool oneLine(const ParsedArgs& parsed, const char* name, std::string* value) {
    *value = parsed.last(name);
    // The value is stored before it is checked, so after a failure *value holds the refused text.
    if (value->find_first_of("\r\n") == std::string::npos && isUtf8(*value)) return true;
    complain(std::string("--") + name + " takes one line of UTF-8 text", exitUsage);
    return false;
}

}  // namespace

int readInstallerOptions(const ParsedArgs& parsed, const std::string& output, writer::Branding* b) {
    if (parsed.has("title")) {
        b->hasTitle = true;
        if (!oneLine(parsed, "title", &b->title)) return exitUsage;
        if (b->title.empty()) return complain("--title takes a text of one character or more", exitUsage);
    }
    if (parsed.has("text")) {
        b->hasText = true;
        // The introduction line may hold line breaks of its own.
        b->text = parsed.last("text");
        if (!isUtf8(b->text)) return complain("--text takes UTF-8 text", exitUsage);
        if (size_t lines = introLines(b->text); lines > introFits)
            complain("note: --text takes about " + std::to_string(lines) + " lines of the dialog, where " +
                         std::to_string(introFits) + " (some " + std::to_string(introFits * 44) +
                         " characters) fit; the dialog grows to show it whole",
                     0);
    }
    struct Line { const char* name; std::string* value; };
    const Line lines[] = {{"version", &b->version},         {"company", &b->company}, {"product", &b->product},
                          {"description", &b->description}, {"dest", &b->destination}, {"run", &b->command}};
    for (const Line& l : lines) {
        if (!parsed.has(l.name)) continue;
        if (!oneLine(parsed, l.name, l.value)) return exitUsage;
        if (l.value->empty()) return complain(std::string("--") + l.name + " takes a value", exitUsage);
    }
    uint16_t parts[4];
    if (parsed.has("version") && !writer::parseVersion(b->version, parts))
        return complain("--version takes up to four numbers of 0 to 65535, as 1.2.3.4", exitUsage);
    if (parsed.has("temp-run")) {
        for (const char* other : {"run", "autorun", "dest", "password"})
            if (parsed.has(other))
                return complain(std::string("--temp-run cannot go with --") + other, exitUsage);
        if (!oneLine(parsed, "temp-run", &b->command)) return exitUsage;
        if (b->command.empty()) return complain("--temp-run takes a value", exitUsage);
        b->tempRun = true;
    }
    if (parsed.has("run") && parsed.has("autorun"))
        return complain("--run and --autorun both name the command to run; give one", exitUsage);
    if (parsed.has("overwrite")) {
        const std::string mode = parsed.last("overwrite");
        OverwriteMode named;
        if (!overwriteModeNamed(mode, &named))
            return complain("--overwrite takes " + std::string(overwriteWords) + ", not '" + mode + "'", exitUsage);
        const SettingsOverwrite settings[] = {SettingsOverwrite::Ask, SettingsOverwrite::All, SettingsOverwrite::None,
                                              SettingsOverwrite::Newer, SettingsOverwrite::Freshen};
        b->overwrite = settings[int(named)];
    }
    if (parsed.has("wait") && !parsed.has("run"))
        return complain("--wait waits for the command of --run; give one", exitUsage);
    b->wait = parsed.has("wait");
    if (parsed.has("finish")) {
        b->finish = parsed.last("finish");
        if (b->finish.empty() || !isUtf8(b->finish))
            return complain("--finish takes a message of UTF-8 text", exitUsage);
        if (b->finish.size() > maxFinishBytes)
            return complain("--finish takes at most " + std::to_string(maxFinishBytes) + " bytes", exitUsage);
    }
    if (parsed.has("license")) {
        const std::string path = parsed.last("license");
        std::ifstream in(pathOf(path), std::ios::binary);
        std::ostringstream bytes;
        if (!in || !(bytes << in.rdbuf()))
            return complain(path + ": cannot read the licence", int(ResultCode::OpenError));
        b->license = bytes.str();
        if (b->license.rfind("\xEF\xBB\xBF", 0) == 0) b->license.erase(0, 3);
        if (b->license.empty()) return complain(path + ": the licence is empty", exitUsage);
        if (!isUtf8(b->license) || b->license.find('\0') != std::string::npos)
            return complain(path + ": the licence is not UTF-8 text", exitUsage);
        if (b->license.size() > maxLicenseBytes)
            return complain(path + ": the licence is longer than " + std::to_string(maxLicenseBytes) + " bytes",
                            exitUsage);
    }
    if (parsed.has("dest") && !parsed.has("admin") && needsAdministrator(b->destination))
        complain("note: --dest lies where only administrators may write; users without those rights "
                 "cannot install there unless --admin makes the installer ask for them",
                 0);
    b->silent = parsed.has("silent");
    b->flat = parsed.has("flat");
    b->admin = parsed.has("admin");
    b->fileName = textOf(pathOf(output).filename());
    if (parsed.has("icon")) {
        const std::string path = parsed.last("icon");
        std::ifstream in(pathOf(path), std::ios::binary);
        std::ostringstream bytes;
        if (!in || !(bytes << in.rdbuf()) || bytes.str().empty())
            return complain(path + ": cannot read the icon", int(ResultCode::OpenError));
        b->icon = bytes.str();
        std::string error;
        if (!writer::checkIcon(b->icon, &error)) return complain(path + ": " + error, exitUsage);
    }
    std::string error;
    if (!writer::checkTexts(*b, &error)) return complain(error, exitUsage);
    return 0;
}

}  // namespace ombrex::cli
