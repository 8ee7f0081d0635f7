// Runs peer tools (Info-ZIP zip and unzip, 7-Zip, the ombrex binary) from tests
// through the shell, and captures what they print.
#pragma once
#include <string>

namespace ombrex::test {

struct CommandResult {
    int status = -1;     // exit status; -1 when the command could not run
    std::string output;  // stdout, and stderr when the command redirects it
};

// Runs command with /bin/sh. Not available on Windows (status -1).
CommandResult runCommand(const std::string& command);
// text quoted for the shell.
std::string shellQuote(const std::string& text);
// True when a program of that name is on PATH (always false on Windows).
bool haveTool(const std::string& name);

}  // namespace ombrex::test
