#include "cli/installer_options.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/result_code.h"

namespace ombrex::cli {

const std::vector<OptionDef> installerOptionDefs = {
    {"title", 0, true},   {"text", 0, true},     {"icon", 0, true},        {"version", 0, true},
    {"company", 0, true}, {"product", 0, true},  {"description", 0, true}, {"dest", 0, true},
    {"flat", 0, false},   {"admin", 0, false},   {"run", 0, true},         {"silent", 0, false},
    {"overwrite", 0, true}, {"temp-run", 0, true},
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
    "  --overwrite MODE      existing files: all, none, newer or ask (default: ask, and\n"
    "                        none when silent); /o: on its command line wins\n"
    "  --flat                stored folders off to begin with\n"
    "  --admin               it asks to run as administrator\n"
    "  --run COMMAND         run COMMAND (a program or document and its arguments) in the\n"
    "                        destination after a clean run, in place of an AUTORUN.INF\n"
    "  --temp-run COMMAND    extract into a new folder under %TEMP% without the dialog, run\n"
    "                        COMMAND there, wait for it and every process it starts, delete\n"
    "                        the folder and end with COMMAND's exit code\n";

namespace {

// One line of text, as resources and settings hold it.
bool oneLine(const ParsedArgs& parsed, const char* name, std::string* value) {
    *value = parsed.last(name);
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
        const std::pair<const char*, SettingsOverwrite> modes[] = {{"all", SettingsOverwrite::All},
                                                                   {"none", SettingsOverwrite::None},
                                                                   {"newer", SettingsOverwrite::Newer},
                                                                   {"ask", SettingsOverwrite::Ask}};
        for (const auto& [name, value] : modes)
            if (mode == name) b->overwrite = value;
        if (b->overwrite == SettingsOverwrite::NotGiven)
            return complain("--overwrite takes all, none, newer or ask, not '" + mode + "'", exitUsage);
    }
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
