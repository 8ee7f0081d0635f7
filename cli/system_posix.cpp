// The tool's system services on Linux: files by their UTF-8 names, the
// terminal, and the stop signals.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "methods/progress.h"

namespace ombrex::cli {
namespace {

// A terminal's Ctrl-C, a kill and a closed terminal all stop a run the same
// way, so that no partial file is left behind.
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];
struct sigaction previousActions[stopSignalCount];

// The file a second signal removes before the process ends (unlink is safe
// in a signal handler).
char cleanupPath[4096];

void onInterrupt(int number) {
    if (stopRequested()) {
        // A second one ends the process the usual way.
        if (cleanupPath[0]) unlink(cleanupPath);
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    // Every thread of the run meets it: the driver, and the entries being
    // decoded ahead, which the driver may be waiting for.
    requestStop();
}

// Reads one line from fd; false at end of input, on an error or an interrupt.
// The wait looks at the stop request ten times a second, so Ctrl-C ends it
// whatever the moment it comes.
bool readLine(int fd, std::string* line) {
    line->clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (stopRequested()) return false;
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return false;
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
}

}  // namespace

std::vector<std::string> commandWords(int argc, char** argv) {
    // A write past a file-size limit (ulimit -f) fails as a write error, so
    // that the run's own clean-up removes what it began, in place of the
    // signal ending the process with the file cut short.
    signal(SIGXFSZ, SIG_IGN);
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool pathInfo(const std::string& path, PathInfo* info, std::string* reason) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *reason = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    info->isFolder = S_ISDIR(st.st_mode);
    info->isFile = S_ISREG(st.st_mode);
    info->readOnly = (st.st_mode & S_IWUSR) == 0;
    info->size = uint64_t(st.st_size);
    info->modified = int64_t(st.st_mtime);
    info->unixMode = uint32_t(st.st_mode);
    return true;
}

FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string programPath() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

bool engineName(const std::string& path, std::string* out) {
    *out = path;
    return true;
}

std::filesystem::path engineNamePath(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (c == '\\') c = '/';
    return shown;
}

std::string pathProblem(const std::string& path) {
    // The engine keeps '\\' as its separator and the system layer turns it into
    // '/', so a '\\' that is part of a name here could never be reached as itself.
    if (path.find('\\') != std::string::npos)
        return path + ": '\\' is no folder separator here and no name with it can be used; use '/' between folders";
    return {};
}

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool askLine(const std::string& question, std::string* answer) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    bool ok = readLine(STDIN_FILENO, answer) && !stopRequested();
    if (!ok) std::fputc('\n', stderr);
    return ok;
}

bool askSecret(const std::string& question, std::string* answer) {
    // Ctrl-C must not leave the terminal without echo.
    installInterruptHandler();
    termios saved{};
    bool canHide = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    bool ok = readLine(STDIN_FILENO, answer);
    if (canHide) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    removeInterruptHandler();
    if (!ok) std::fputc('\n', stderr);
    return ok;
}

void installInterruptHandler() {
    clearStop();
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the engine's reads and writes go on undisturbed
    for (int i = 0; i < stopSignalCount; ++i) sigaction(stopSignals[i], &action, &previousActions[i]);
}

void removeInterruptHandler() {
    for (int i = 0; i < stopSignalCount; ++i) sigaction(stopSignals[i], &previousActions[i], nullptr);
}

bool interruptRequested() { return stopRequested(); }

void setInterruptCleanup(const std::string& path) {
    cleanupPath[0] = 0;
    if (path.size() < sizeof cleanupPath) std::memcpy(cleanupPath, path.c_str(), path.size() + 1);
}

}  // namespace ombrex::cli
