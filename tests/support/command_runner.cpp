/*
 * Runs a shell command through a pipe, collecting its output until the end before asking for its
 * exit status. The tool check is built on the same call, with the name quoted so that the shell
 * takes it as one word.
 */
#include "tests/support/command_runner.h"

#include <cstdio>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace ombrex::test {

CommandResult runCommand(const std::string& command) {
    CommandResult result;
#ifndef _WIN32
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    // A command ended by a signal has no exit status, so the result stays -1.
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
#else
    (void)command;
#endif
    return result;
}

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote can't stand inside single quotes, so the quoting is closed, an escaped
        // quote added and quoting opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool haveTool(const std::string& name) {
#ifndef _WIN32
    return runCommand("command -v " + shellQuote(name) + " >/dev/null 2>&1").status == 0;
#else
    (void)name;
    return false;
#endif
}

}  // namespace ombrex::test
