/*
 * Runs a program on a pseudo-terminal, so that it behaves as it would for a user at a console.
 * readSome gathers whatever arrives into output_, which waitFor searches and finish drains before
 * collecting the exit code. On Windows the methods do nothing and report failure.
 */
#include "tests/support/terminal_session.h"

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#endif

namespace ombrex::test {

#ifndef _WIN32

TerminalSession::TerminalSession(const std::string& dir, const std::string& program,
                                 const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        // The directory changes first, so a relative program path is resolved from dir. If either
        // call fails, _exit ends the child without running the exit handlers copied from the
        // parent, and finish returns 127.
        if (chdir(dir.c_str()) == 0) execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (pid > 0) {
        pid_ = pid;
        master_ = master;
    }
}

TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

bool TerminalSession::readSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready <= 0) return false;
    char buffer[4096];
    ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // the program has ended (EIO)
    output_.append(buffer, size_t(got));
    return true;
}

bool TerminalSession::waitFor(const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search covers all output so far, so text that appeared before the call matches at once.
    // Each read gets only the time left, so steady output can't stretch the wait.
    while (output_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(int(left.count()))) return false;
    }
    return true;
}

void TerminalSession::type(const std::string& text) {
    if (master_ < 0) return;
    ssize_t written = write(master_, text.data(), text.size());
    (void)written;
}

int TerminalSession::finish() {
    if (pid_ <= 0) return -1;
    // Draining comes first because a program blocked on a full terminal could never exit. It stops
    // when a read fails or 30 seconds pass in silence.
    while (readSome(30000)) {
    }
    int status = 0;
    pid_t done = 0;
    // Up to 1000 polls 10 ms apart allow about 10 seconds for the exit.
    for (int tries = 0; tries < 1000 && done == 0; ++tries) {
        done = waitpid(pid_, &status, WNOHANG);
        if (done == 0) usleep(10000);
    }
    if (done == 0) {
        // Silent and still running: it hangs.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // The process has been collected, so the destructor must not signal a number the system may
    // reuse. After a forced kill done is still 0, which gives -1.
    pid_ = -1;
    if (done <= 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

#else

TerminalSession::TerminalSession(const std::string&, const std::string&, const std::vector<std::string>&) {}
TerminalSession::~TerminalSession() {}
bool TerminalSession::readSome(int) { return false; }
bool TerminalSession::waitFor(const std::string&, int) { return false; }
void TerminalSession::type(const std::string&) {}
int TerminalSession::finish() { return -1; }

#endif

}  // namespace ombrex::test
