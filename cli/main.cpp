// ombrex: list, test, extract and pack self-extracting archives.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

const char usage[] =
    "usage: ombrex COMMAND [OPTIONS] ...\n"
    "  ombrex pack -o OUT.exe [OPTIONS] INPUT...   pack files and folders into a self-extracting file\n"
    "  ombrex list ARCHIVE                         list the entries: size, date and name\n"
    "  ombrex test ARCHIVE [-p PASSWORD] [-q]      decode every entry and check its CRC-32\n"
    "  ombrex extract ARCHIVE [OPTIONS] [NAME...]  extract the entries into a folder\n"
    "  ombrex help [COMMAND]                       this text, or every option of COMMAND\n"
    "  ombrex --version                            the version of ombrex\n"
    "'ombrex help COMMAND' or 'ombrex COMMAND --help' lists a command's options.\n";

using Command = int (*)(const std::vector<std::string>&);

// Returns null for an unknown name, and both callers test for that before they call. Names must
// match in full and in case, so "List" is unknown.
Command commandNamed(const std::string& name) {
    using namespace ombrex::cli;
    if (name == "list") return runList;
    if (name == "test") return runTest;
    if (name == "extract") return runExtract;
    if (name == "pack") return runPack;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ombrex::cli;
    std::vector<std::string> args = commandWords(argc, argv);
    // A missing command is a usage error: the text goes to stderr with a failing status, unlike
    // help that was asked for.
    if (args.empty()) {
        std::fputs(usage, stderr);
        return exitUsage;
    }
    std::string name = args[0];
    // What is left are the command's own arguments: "list a.exe" hands runList just a.exe.
    args.erase(args.begin());
    if (name == "--version" || name == "-V" || name == "version") {
        std::printf("ombrex %s\n", toolVersion);
        return 0;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        if (args.empty()) return printHelp(usage);
        Command command = commandNamed(args[0]);
        if (!command) return complain("unknown command '" + args[0] + "' (list, test, extract or pack)", exitUsage);
        // "help pack" takes the same route as "pack --help", so a command's help text is kept in
        // one place, with the command.
        return command({"--help"});
    }
    if (Command command = commandNamed(name)) return command(args);
    return complain("unknown command '" + name + "' (list, test, extract or pack)", exitUsage);
}
