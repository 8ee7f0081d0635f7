#include <cstdio>

#include "cli/cli.h"

namespace ombrex::cli {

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
            *error = "unknown option '" + shown + "'";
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

const char exitStatusHelp[] =
    "Exit status: 0 done (files that --overwrite never, newer or freshen keep are no failure);\n"
    "2 a folder cannot be made; 3 not a readable archive; 5 an input is missing or cannot be\n"
    "opened; 6 the output cannot be made (pack: it exists, see --force); 7 read error;\n"
    "8 write error; 12 the archive ends early; 13 interrupted; 14 damaged data or CRC-32\n"
    "mismatch; 15 wrong or missing password; 16 entries skipped; 64 usage error; 65 pack: an\n"
    "input that the archive cannot hold.\n";

}  // namespace ombrex::cli
