// The ombrex command-line tool: one function per command, and the pieces
// they share (argument parsing, terminal, code-page conversion).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ombrex::cli {

// The version that --version prints.
constexpr char toolVersion[] = "1.0.0";

// Exit statuses: 0, a ResultCode (1 to 16) for the kind of failure, or one of
// these two.
constexpr int exitUsage = 64;      // unknown command or option, missing or bad value
constexpr int exitDataError = 65;  // pack: an input that the archive cannot hold as it is

// The table of exit statuses, as every command's help ends.
extern const char exitStatusHelp[];

// --- Arguments --------------------------------------------------------------

struct OptionDef {
    const char* longName;   // without the dashes
    char shortName;         // 0 when none
    bool takesValue;
};

struct ParsedArgs {
    std::map<std::string, std::vector<std::string>> values;  // by long name; flags get ""
    std::vector<std::string> positional;
    bool help = false;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    // The last value given for name, or fallback.
    std::string last(const std::string& name, const std::string& fallback = "") const;
};

// Parses args (the words after the command). Options may stand anywhere;
// "--name VALUE", "--name=VALUE", "-x VALUE" and "-xVALUE" are accepted; "--"
// ends the options. On a mistake returns false with a one-line reason.
bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
               ParsedArgs* out, std::string* error);

// Prints "ombrex: message" to stderr (message is "PATH: reason" where a path
// is concerned); returns status.
int complain(const std::string& message, int status);
// Prints a command's help and the exit statuses on stdout; returns 0.
int printHelp(const char* usage);
// "1 entry", "2 entries".
std::string plural(uint64_t count, const char* one, const char* many);

// The words of --overwrite, one set for pack and extract: what an existing
// file gets. "all" and "none" are the older spellings of always and never.
enum class OverwriteMode { Ask, Always, Never, Newer, Freshen };
constexpr char overwriteWords[] = "ask, always, never, newer or freshen";
bool overwriteModeNamed(const std::string& word, OverwriteMode* mode);

// Matches text against a pattern with '*' (any run of characters) and '?';
// with ignoreCase, ASCII letters match in either case, as Windows names do.
bool wildcardMatch(const char* pattern, const char* text, bool ignoreCase);

// --- Code pages -------------------------------------------------------------

// UTF-8 text in the OEM code page 437. False when the text is not valid UTF-8
// or holds a character that has no form there; *bad names the first one.
bool utf8ToCp437(const std::string& utf8, std::string* out, std::string* bad);
// True when text is well-formed UTF-8.
bool isUtf8(const std::string& text);
// Code page 437 bytes as UTF-8, for showing stored names on a terminal;
// control characters, which could steer the terminal, show as '?'.
std::string cp437ToUtf8(const std::string& oem);
// text with its control characters shown as '?'.
std::string withoutControls(const std::string& text);

// --- The system -------------------------------------------------------------
// One file per system (system_posix.cpp, system_win32.cpp) holds these and the
// terminal functions below. Every path the tool handles is UTF-8 text.

// The words after the program's name, in UTF-8; also readies the console for
// UTF-8 output.
std::vector<std::string> commandWords(int argc, char** argv);
// A UTF-8 path as the file system spells it, and back.
inline std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::u8path(utf8); }
inline std::string textOf(const std::filesystem::path& path) { return path.u8string(); }

struct PathInfo {
    bool isFolder = false;
    bool isFile = false;        // a regular file
    bool readOnly = false;
    uint64_t size = 0;
    int64_t modified = 0;       // seconds since 1970
    uint32_t unixMode = 0;      // POSIX: st_mode, its file type and permission bits; 0 on Windows
};
// What stands at path (links followed). False with *reason ("no such file" or
// the system's words) when nothing can be found there.
bool pathInfo(const std::string& path, PathInfo* info, std::string* reason);
// fopen for a UTF-8 path; errno tells why on failure.
FILE* openFile(const std::string& path, const char* mode);
// The full path of this program, or empty.
std::string programPath();
// The path in the form the engine's file calls take: UTF-8 text, the same
// text as given. False when it is not well formed.
bool engineName(const std::string& path, std::string* out);
// Why engineName refused a path.
constexpr char unspellableName[] = "the name is not well-formed Unicode text, so the archive's file calls cannot reach it";
// An engine path (the engine's separators) as a file system path.
std::filesystem::path engineNamePath(const std::string& name);
// A kept entry name (see EntryRecord) as UTF-8 with its control characters
// shown as '?', and a name given in UTF-8 as the kept names spell it (the
// same text: both are UTF-8).
std::string keptNameText(const char* kept);
std::string keptNameOf(const std::string& utf8);
// Why a path given on the command line cannot be used as the system spells
// it, or empty when it can.
std::string pathProblem(const std::string& path);

// --- Terminal ---------------------------------------------------------------

bool stdinIsTerminal();
bool stderrIsTerminal();
// Asks question on stderr and reads one line from stdin; false at end of input
// or when interrupted.
bool askLine(const std::string& question, std::string* answer);
// Reads a key from the terminal with echo off; false at end of input or on
// Ctrl-C (interruptRequested() then tells).
bool askSecret(const std::string& question, std::string* answer);
// Ctrl-C, SIGTERM or SIGHUP during a run: the first sets the stop request, a
// second one ends the process as usual.
void installInterruptHandler();
void removeInterruptHandler();
// True from a press until the next installInterruptHandler.
bool interruptRequested();
// A file that a second press, which ends the process at once, removes
// first; empty for none.
void setInterruptCleanup(const std::string& path);

// --- Commands ---------------------------------------------------------------

int runList(const std::vector<std::string>& args);
int runTest(const std::vector<std::string>& args);
int runExtract(const std::vector<std::string>& args);
int runPack(const std::vector<std::string>& args);

}  // namespace ombrex::cli
