// ombrex: list, test, extract and pack self-extracting archives.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

const char usage[] =
    "usage: ombrex COMMAND [OPTIONS] ...\n"
    "  ombrex list ARCHIVE\n"
    "  ombrex test ARCHIVE [-p KEY]\n"
    "  ombrex extract ARCHIVE [-d DIR] [-p KEY] [--flat] [--include-hidden]\n"
    "                 [--overwrite ask|always|never|newer|freshen] [NAME...]\n"
    "  ombrex pack -o OUT.exe [--stub FILE|none] [-p KEY] [--level 0-12] [--autorun COMMAND] INPUT...\n"
    "'ombrex COMMAND --help' tells more about each.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace ombrex::cli;
    if (argc < 2) {
        std::fputs(usage, stderr);
        return exitUsage;
    }
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (command == "list") return runList(args);
    if (command == "test") return runTest(args);
    if (command == "extract") return runExtract(args);
    if (command == "pack") return runPack(args);
    return complain("", "unknown command '" + command + "' (list, test, extract or pack)", exitUsage);
}
