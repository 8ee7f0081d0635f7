// The switches of the command line, for scripts and deployment tools. A line
// is read as switches when its first word has a switch's form ("/x" or "-x",
// or "--"), so a line that names an archive, or anything else, keeps its
// meaning, while a mistyped switch is reported rather than ignored. "--"
// ends the switches: the words after it go to the command run after a clean
// run.
#include <windows.h>

#include "shell/shell.h"

namespace ombrex {

Switches switches;

namespace {

// Copies the next word of text into word (quotes group blanks and are
// dropped); returns where the word ended, or null when there is none.
const char* nextWord(const char* text, char* word, int size) {
    while (*text == ' ' || *text == '\t') ++text;
    if (!*text) return nullptr;
    bool quoted = false;
    int length = 0;
    for (; *text && (quoted || (*text != ' ' && *text != '\t')); ++text) {
        if (*text == '"') {
            quoted = !quoted;
            continue;
        }
        if (length + 1 < size) word[length] = *text;
        ++length;
    }
    // A word cut to fit would be a different word: it reads as no switch.
    word[length < size ? length : 0] = 0;
    return text;
}

bool isNamed(const char* word, const char* name) { return lstrcmpiA(word, name) == 0; }

// "/x" or "-x": the forms of a switch.
bool looksLikeSwitch(const char* word) { return (word[0] == '/' || word[0] == '-') && word[1]; }

// The value after a switch's "/x:" prefix, or null when word is not that switch.
const char* valueOf(const char* word, const char* prefix) {
    int length = lstrlenA(prefix);
    char head[8];
    lstrcpynA(head, word, length + 1);
    return lstrlenA(word) >= length && isNamed(head, prefix) ? word + length : nullptr;
}

// Applies one word; false when it is no switch or its value is wrong.
bool applySwitch(const char* given, Switches* out) {
    if (!looksLikeSwitch(given)) return false;
    // "-s" is "/s": both forms are common among installers.
    char word[sizeof out->destination];
    lstrcpynA(word, given, sizeof word);
    word[0] = '/';
    const char* value;
    if (isNamed(word, "/s")) out->silent = true;
    else if (isNamed(word, "/q")) out->quiet = true;
    else if (isNamed(word, "/t")) out->testOnly = true;
    else if (isNamed(word, "/noautorun")) out->noAutorun = true;
    else if (isNamed(word, "/?") || isNamed(word, "/h")) out->usage = true;
    else if (isNamed(word, "/l")) out->list = true;
    else if (isNamed(word, "/accept")) out->accept = true;
    else if ((value = valueOf(word, "/d:"))) {
        // %TEMP%, %ProgramFiles% and the like are the user's, expanded now.
        // As long as a path of the system: the wide forms from the heap.
        WCHAR* given = newWidePath(value);
        WCHAR* expanded = newWidePath();
        DWORD length = given && expanded ? ExpandEnvironmentStringsW(given, expanded, widePathRoom) : 0;
        bool taken = *value && length != 0 && length <= DWORD(widePathRoom) &&
                     platform::narrow(expanded, out->destination, sizeof out->destination);
        platform::freeMemory(given);
        platform::freeMemory(expanded);
        if (!taken) return false;
        out->destinationGiven = true;
    } else if ((value = valueOf(word, "/o:"))) {
        if (isNamed(value, "always") || isNamed(value, "all")) out->overwrite = OverwritePolicy::All;
        else if (isNamed(value, "never") || isNamed(value, "none")) out->overwrite = OverwritePolicy::None;
        else if (isNamed(value, "newer")) out->overwrite = OverwritePolicy::Newer;
        else if (isNamed(value, "freshen")) out->overwrite = OverwritePolicy::Freshen;
        else if (isNamed(value, "ask")) out->overwrite = OverwritePolicy::Ask;
        else return false;
        out->overwriteGiven = true;
    } else if ((value = valueOf(word, "/p:"))) {
        // The key as the Extract Options field would give it: ANSI text.
        if (!*value || lstrlenA(value) >= int(sizeof out->aesKey) ||
            !WideCharToMultiByte(CP_ACP, 0, WideText(value).text, -1, out->key, sizeof out->key, nullptr, nullptr))
            return false;
        lstrcpyA(out->aesKey, value);
        out->keyGiven = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

SwitchLine readSwitches(const char* arguments, Switches* out) {
    char word[sizeof out->destination];
    const char* rest = nextWord(arguments, word, sizeof word);
    if (!rest || !looksLikeSwitch(word)) return SwitchLine::NotSwitches;
    Switches read = {};
    SwitchLine line = SwitchLine::Read;
    for (const char* at = arguments; (rest = nextWord(at, word, sizeof word)); at = rest) {
        if (lstrcmpA(word, "--") == 0) {
            while (*rest == ' ' || *rest == '\t') ++rest;
            lstrcpynA(read.passThrough, rest, sizeof read.passThrough);
            break;
        }
        if (!applySwitch(word, &read) && line == SwitchLine::Read) {
            line = SwitchLine::Bad;
            lstrcpynA(read.badWord, word, sizeof read.badWord);
        }
    }
    *out = read;
    return line;
}

void showUsage(const char* badWord) {
    char text[sizeof TXT_SWITCH_USAGE + sizeof switches.badWord + 64];
    text[0] = 0;
    if (badWord) {
        wsprintfA(text, TXT_BAD_SWITCH "\n\n", badWord);
    }
    lstrcpyA(text + lstrlenA(text), TXT_SWITCH_USAGE);
    showUsageBox(text);
}

void reportBadSwitch() {
    // Unattended runs never wait on a box; the console says it when there is one.
    bool console = openConsole();
    if (console) {
        consoleLine(TXT_BAD_SWITCH, switches.badWord);
        consoleResult(ResultCode(exitBadSwitches), TXT_SWITCH_HINT);
    }
    if (!console && !switches.silent && !switches.testOnly && !switches.list) showUsage(switches.badWord);
}

}  // namespace ombrex
