#include <algorithm>
#include <cstdio>

#include "cli/cli.h"

namespace ombrex::cli {

// A repeated option does not fail: "-d a -d b" gives "b".
std::string ParsedArgs::last(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

namespace {

// -h and --help, known to every command.
const OptionDef helpOption{"help", 'h', false};

const OptionDef* findLong(const std::vector<OptionDef>& defs, const std::string& name) {
    if (name == helpOption.longName) return &helpOption;
    for (const OptionDef& s : defs)
        if (name == s.longName) return &s;
    return nullptr;
}

const OptionDef* findShort(const std::vector<OptionDef>& defs, char c) {
    if (c == helpOption.shortName) return &helpOption;
    for (const OptionDef& s : defs)
        if (s.shortName != 0 && s.shortName == c) return &s;
    return nullptr;
}

// The edits (a character added, dropped or changed) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean --title?)" for the nearest long option within two edits
// (one for names of up to four letters), or empty.
std::string nearestOption(const std::vector<OptionDef>& defs, const std::string& name) {
    const OptionDef* best = nullptr;
    size_t bestDistance = name.size() <= 4 ? 2 : 3;
    for (const OptionDef& d : defs) {
        size_t distance = editDistance(name, d.longName);
        if (distance < bestDistance) {
            best = &d;
            bestDistance = distance;
        }
    }
    return best ? std::string(" (did you mean --") + best->longName + "?)" : "";
}

}  // namespace

bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
               ParsedArgs* out, std::string* error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            out->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionDef* def;
        std::string shown;
        std::string value;
        bool inlineValue = false;
        if (arg[1] == '-') {
            size_t eq = arg.find('=');
            std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            shown = "--" + name;
            def = findLong(defs, name);
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                inlineValue = true;
            }
        } else {
            shown = arg.substr(0, 2);
            def = findShort(defs, arg[1]);
            if (arg.size() > 2) {
                value = arg.substr(2);
                inlineValue = true;
            }
        }
        if (!def) {
            *error = "unknown option '" + shown + "'" + (arg[1] == '-' ? nearestOption(defs, shown.substr(2)) : "");
            return false;
        }
        if (def->takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = "option '" + shown + "' needs a value";
                    return false;
                }
                value = args[++i];
            }
        } else if (inlineValue) {
            *error = "option '" + shown + "' takes no value";
            return false;
        }
        if (def == &helpOption)
            out->help = true;
        else
            out->values[def->longName].push_back(value);
    }
    return true;
}

int complain(const std::string& message, int status) {
    std::fprintf(stderr, "ombrex: %s\n", message.c_str());
    return status;
}

int printHelp(const char* usage) {
    std::fputs(usage, stdout);
    std::fputs(exitStatusHelp, stdout);
    return 0;
}

std::string plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

namespace {
char upperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
}  // namespace

bool wildcardMatch(const char* pattern, const char* text, bool ignoreCase) {
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    auto same = [ignoreCase](char a, char b) { return ignoreCase ? upperAscii(a) == upperAscii(b) : a == b; };
    while (*text) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starText = text;
        } else if (*pattern == '?' || same(*pattern, *text)) {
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

bool overwriteModeNamed(const std::string& word, OverwriteMode* mode) {
    static const std::pair<const char*, OverwriteMode> words[] = {
        {"ask", OverwriteMode::Ask},       {"always", OverwriteMode::Always}, {"never", OverwriteMode::Never},
        {"newer", OverwriteMode::Newer},   {"freshen", OverwriteMode::Freshen}, {"all", OverwriteMode::Always},
        {"none", OverwriteMode::Never}};
    for (const auto& [name, value] : words)
        if (word == name) {
            *mode = value;
            return true;
        }
    return false;
}

const char exitStatusHelp[] =
    "Exit status: 0 done (files that --overwrite never, newer or freshen keep are no failure);\n"
    "2 a folder cannot be made; 3 not a readable archive; 5 an input is missing or cannot be\n"
    "opened; 6 the output cannot be made (pack: it exists, see --force); 7 read error;\n"
    "8 write error; 12 the archive ends early; 13 interrupted; 14 damaged data or CRC-32\n"
    "mismatch; 15 wrong or missing password; 16 entries skipped; 64 usage error; 65 pack: an\n"
    "input that the archive cannot hold.\n";

}  // namespace ombrex::cli
