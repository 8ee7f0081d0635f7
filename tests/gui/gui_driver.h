// Drives a running ombrex-sfx.exe from another process: finds its windows,
// reads and sets controls, presses buttons and answers message boxes.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace ombrex::gui {

// A Linux path of the build, as Wine sees it (Z:\...).
std::string windowsPath(const std::string& unixPath);
// The program under test and the helper that autorun tests ship.
std::string sfxPath();
std::string markerPath();

// One started program. Killed on destruction if it is still running.
class Program {
public:
    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    // Starts exe with the command line tail `arguments` in `folder`; with an
    // outputFile, its standard output goes there.
    bool start(const std::string& exe, const std::string& arguments, const std::string& folder,
               const std::string& outputFile = "");
    DWORD id() const { return process_.dwProcessId; }
    HANDLE handle() const { return process_.hProcess; }
    bool running() const;
    // Ends the program if it still runs.
    void stop();
    // The exit code, or -1 when it has not ended within the time.
    long waitExit(int timeoutMs = 10000);

private:
    PROCESS_INFORMATION process_ = {};
};

// A top-level visible window of the process with this class (and caption,
// when not null); null when none shows up in time or the process ends.
HWND waitWindow(const Program& program, const char* className, const char* caption,
                int timeoutMs = 10000);
// The main dialog.
HWND waitMainDialog(const Program& program, int timeoutMs = 10000);

// A message box of the process.
struct Box {
    HWND window = nullptr;
    std::string caption;
    std::string text;
};
bool waitBox(const Program& program, Box* box, int timeoutMs = 10000);
// Presses a button of the box and waits until the box is gone.
void answer(const Box& box, int buttonId);
// No message box shows up within the time.
bool noBoxWithin(const Program& program, int timeoutMs);

// Controls of a dialog of another process.
std::string controlText(HWND dialog, int id);
void setControlText(HWND dialog, int id, const std::string& text);
void press(HWND dialog, int id);
bool isChecked(HWND dialog, int id);
void setChecked(HWND dialog, int id, bool checked);
bool isEnabled(HWND dialog, int id);
// A left click on a window, as the queue receives it.
void click(HWND window);

// List views of another process.
struct ListRow {
    std::string cells[3];
    bool selected = false;
};
std::vector<ListRow> listRows(const Program& program, HWND listView);
std::vector<std::string> listHeadings(const Program& program, HWND listView);
// Selects exactly the given rows.
void selectRows(const Program& program, HWND listView, const std::vector<int>& rows);

// Polls until the file exists (true) or the time has run out.
bool waitFile(const std::string& path, int timeoutMs);

}  // namespace ombrex::gui
