// A program run on a pseudo-terminal, for tests of what a tool does when a
// user sits at it: wait for a question, type an answer, press Ctrl-C.
#pragma once
#include <string>
#include <vector>

namespace ombrex::test {

class TerminalSession {
  public:
    // Starts program with args in folder dir, its stdin, stdout and stderr on
    // a new terminal. Not available on Windows (started() is false).
    TerminalSession(const std::string& dir, const std::string& program, const std::vector<std::string>& args);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads until the output holds text (true) or the program ends or the
    // time passes (false).
    bool waitFor(const std::string& text, int timeoutMs = 30000);
    // Types text as the user would ("\x03" is Ctrl-C).
    void type(const std::string& text);
    // Reads everything up to the program's end and returns its exit status
    // (-1 when it did not exit normally).
    int finish();
    // Everything the program wrote so far.
    const std::string& output() const { return output_; }

  private:
    bool readSome(int timeoutMs);
    int pid_ = -1;
    int master_ = -1;
    std::string output_;
};

}  // namespace ombrex::test
