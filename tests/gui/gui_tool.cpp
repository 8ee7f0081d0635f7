// The GUI driver as a command-line tool, for ./dev demo, ./dev screenshots
// and the start-up benchmark:
//   gui_tool extract SFX DESTINATION|- KEY|- [READY GO]
//   gui_tool pose main|options|select|overwrite|cancel|result FOLDER READY GO
//   gui_tool many-entries OUT.exe COUNT
//   gui_tool startup SFX RUNS
// READY and GO are files of a handshake with the calling script: the tool
// writes READY (the screen rectangle "w h x y" to capture) once the window to
// show is up, then waits until GO exists before it goes on.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "resources/texts.h"
#include "tests/gui/gui_driver.h"
#include "writer/stub_branding.h"
#include "writer/zip_writer.h"

using namespace ombrex;
using namespace ombrex::gui;

namespace {

// Drives the real self-extracting program through its own windows, for scripts that extract, take
// screenshots or measure start-up. main picks a command by its first word and its count of
// arguments; the commands that show windows start a Program, wait for each window and then act on
// its controls. The extract and pose commands stop in handshake while the script captures the
// screen, and there the shown windows are also checked for controls that are cut off. That check
// sets the global clipped, which main reads after poseCommand returns. The poses and many-entries
// build their archives through writeSfx.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Carried through EnumWindows as its LPARAM. processId goes in; box and any come back. While any
// is false, box holds only the zeros it started with.
struct Bounds {
    DWORD processId;
    RECT box;
    bool any;
};

// Grows the box to cover each visible top-level window of one process. A dialog at
// (100,100)-(500,400) with a box at (300,200)-(700,350) gives (100,100)-(700,400), so one capture
// shows both. It returns TRUE even for windows it passes over, because FALSE would end the
// enumeration.
BOOL CALLBACK addWindow(HWND window, LPARAM data) {
    Bounds* bounds = reinterpret_cast<Bounds*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != bounds->processId || !IsWindowVisible(window)) return TRUE;
    RECT r;
    GetWindowRect(window, &r);
    if (!bounds->any) {
        bounds->box = r;
        bounds->any = true;
    } else {
        UnionRect(&bounds->box, &bounds->box, &r);
    }
    return TRUE;
}

// Nothing sets it back to false, so one hit in a handshake marks the whole run. Only a pose turns
// it into an exit status; extract just prints the line on stderr.
bool clipped;  // some control of a posed window runs past its window's edge

// Compares one control with the client area of its parent and reports it when it sticks out on any
// side.
BOOL CALLBACK checkControl(HWND control, LPARAM parentWindow) {
    HWND parent = HWND(parentWindow);
    // EnumChildWindows also visits the children of children. Those are measured against a parent
    // other than this one, so only direct children count here.
    if (GetParent(control) != parent || !IsWindowVisible(control)) return TRUE;
    RECT client, r;
    GetClientRect(parent, &client);
    // Passing the RECT as two points turns client coordinates into screen coordinates, the ones
    // GetWindowRect gives. For a client area 400 wide at screen x 100, the right edge becomes 500:
    // a control ending at 500 fits, one ending at 501 is reported.
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&client), 2);
    GetWindowRect(control, &r);
    if (r.left < client.left || r.top < client.top || r.right > client.right || r.bottom > client.bottom) {
        char text[128] = "", caption[128] = "";
        GetWindowTextA(control, text, sizeof text);
        GetWindowTextA(parent, caption, sizeof caption);
        std::fprintf(stderr, "gui_tool: control %d \"%s\" runs past the edge of \"%s\"\n",
                     GetDlgCtrlID(control), text, caption);
        clipped = true;
    }
    return TRUE;
}

// Runs checkControl over each visible top-level window of the process, so a dialog and the one it
// opened are both checked. The window itself travels on as the parent to measure against.
BOOL CALLBACK checkWindow(HWND window, LPARAM processId) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == DWORD(processId) && IsWindowVisible(window)) EnumChildWindows(window, checkControl, LPARAM(window));
    return TRUE;
}

// Tells the script that the screen is ready, and waits for its go-ahead.
// The windows shown are checked for controls cut off by their edges.
void handshake(const Program& program, const std::string& ready, const std::string& go) {
    // extract called without READY and GO passes empty names: there is no script to wait for, and
    // the check for cut-off controls is left out too.
    if (ready.empty()) return;
    Sleep(300);  // let the last paint reach the screen
    EnumWindows(checkWindow, LPARAM(program.id()));
    Bounds bounds = {program.id(), {}, false};
    EnumWindows(addWindow, LPARAM(&bounds));
    RECT r = bounds.box;
    // A window partly off the left or top edge would give a negative origin. Moving the edge to 0
    // also shortens the size: left -8 and right 400 become x 0 and width 400, not 408.
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    // The stream is a temporary that is closed at the end of this statement, so the rectangle is
    // on disk before the wait for GO begins. A named stream could keep it in its buffer while the
    // script waits for it.
    std::ofstream(ready) << (r.right - r.left) << " " << (r.bottom - r.top) << " " << r.left << " "
                         << r.top << "\n";
    // A missing go-ahead is only reported. The caller goes on, so the posed windows are still
    // closed.
    if (!waitFile(go, 60000)) std::fprintf(stderr, "no go-ahead from the script\n");
}

// Returns the status of a failed command, so that callers can report and leave in one statement.
int fail(const char* why) {
    std::fprintf(stderr, "gui_tool: %s\n", why);
    return 1;
}

// Runs one extraction from start to exit, printing the count line, each message box and the
// outcome on stdout. Destination, handshake and key come in that order, so the captured dialog
// shows the chosen destination but no options window.
int extractCommand(const std::string& sfx, const std::string& destination, const std::string& key,
                   const std::string& ready, const std::string& go) {
    Program program;
    // The program starts in the folder of SFX, taken as the text before the last backslash:
    // C:\t\demo.exe gives C:\t. SFX therefore has to be a path with a backslash.
    std::string folder = sfx.substr(0, sfx.find_last_of('\\'));
    if (!program.start(sfx, "", folder)) return fail("cannot start the program");
    HWND dialog = waitMainDialog(program);
    if (!dialog) return fail("the dialog did not show");
    std::printf("%s\n", controlText(dialog, IDC_COUNT_LINE).c_str());
    // "-" keeps the destination the program starts with.
    if (destination != "-") setControlText(dialog, IDC_DESTINATION, destination);
    handshake(program, ready, go);
    // The key is entered in the options dialog, which has to be opened and confirmed for it to
    // count.
    if (key != "-") {
        press(dialog, IDC_OPTIONS);
        HWND options = waitWindow(program, "#32770", TXT_OPTIONS_TITLE);
        if (!options) return fail("no Extract Options dialog");
        setControlText(options, IDC_KEY, key);
        // The loop below waits until the options window is gone, so that Extract is pressed on a
        // main dialog that is active again.
        press(options, IDOK);
        while (IsWindow(options)) Sleep(10);
    }
    press(dialog, IDC_EXTRACT);
    Box box;
    // A run that ends by itself shows no box and leaves the loop. After a box the main dialog
    // stays open, so each box is answered and Cancel pressed to let the program end; if another
    // box follows, the next pass takes it.
    while (program.running() && waitBox(program, &box, 60000)) {
        std::printf("message: %s\n", box.text.c_str());
        answer(box, IDOK);
        press(dialog, IDC_CANCEL);
    }
    // The exit code alone decides the outcome. Messages printed above do not change it.
    long code = program.waitExit(60000);
    std::printf("%s\n", code == 0 ? "extracted" : "the program did not end cleanly");
    return code == 0 ? 0 : 1;
}

// A name ending in a slash makes a folder entry, for which data and deflate are ignored. The test
// for an empty name comes first because back() needs at least one character.
writer::WriterEntry entry(const std::string& name, const std::string& data, bool deflate = false) {
    if (!name.empty() && name.back() == '/') return writer::folderEntry(name);
    return writer::fileEntry(name, data, deflate ? writer::Mode::Deflate : writer::Mode::Stored);
}

bool writeSfx(const std::string& path, const std::vector<writer::WriterEntry>& entries,
              const writer::Branding& branding = {}) {
    writer::ArchiveOptions options;
    options.stub = readAll(sfxPath());
    std::string error;
    if (writer::brandStub(&options.stub, branding, &error) && writer::writeArchiveFile(path, entries, options, &error))
        return true;
    std::fprintf(stderr, "gui_tool: %s\n", error.c_str());
    return false;
}

// Builds an archive suited to the pose, starts it, brings up the wanted window and holds it during
// the handshake. The usage, error and licence poses return early, since their window comes before
// the main dialog.
int poseCommand(const std::string& what, const std::string& folder, const std::string& ready,
                const std::string& go) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "A line of the user guide, number " + std::to_string(i) + ".\r\n";
    std::vector<writer::WriterEntry> entries = {
        entry("setup.ini", "[setup]\r\nname=Demo\r\n"),
        entry("docs/", ""),
        entry("docs/user guide.txt", text, true),
        entry("docs/licence.txt", "Free to share.\r\n", true),
        entry("bin/", ""),
        entry("bin/tool.dat", std::string(20000, 'x'), true),
    };
    writer::Branding branding;
    // A licence text makes the program open with its licence page, which the early branch below
    // waits for.
    if (what == "licence") {
        for (int i = 1; i <= 40; ++i)
            branding.license += std::to_string(i) + ". A term of the licence that the user reads before installing.\n";
    }
    if (what == "branded") {
        branding.hasTitle = true;
        branding.title = "Demo Setup";
        branding.hasText = true;
        branding.text = "Installs Demo 2.1 with its user guide. Choose the folder to install into, or keep the "
                        "one below, then press Extract. Demo starts when the files are in place; nothing else "
                        "on this computer is changed, and removing the folder removes Demo.";
        // The text stays a variable here and is expanded on the machine where the program runs.
        // This pose only shows the destination; it never presses Extract.
        branding.destination = "%ProgramFiles%\\Demo";
    }
    if (what == "password") {
        // Folder entries hold no data to encrypt and are passed over. The password has to be the
        // one typed into the prompt further down.
        for (writer::WriterEntry& e : entries)
            if (e.name.back() != '/') {
                e.password = "secret";
                e.encryption = writer::Encryption::Traditional;
            }
    }
    if (what == "cancel") {
        // Cancel can only be caught while a run is going on, so this pose puts 4 MiB (4 << 20 is
        // 4194304 bytes) in front of the other entries. entry stores it without compression.
        std::string big(4 << 20, '\0');
        // Fills the entry with a fixed scrambled pattern, the same at each run. Byte 0 is 0; for
        // byte 1, 2654435761 >> 13 is 324027, whose low eight bits are 187.
        for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 2654435761u) >> 13);
        entries.insert(entries.begin(), entry("big archive.bin", big));
    }
    std::string exe = folder + "\\pose-" + what + ".exe";
    if (!writeSfx(exe, entries, branding)) return 1;
    Box box;
    // The poses before the dialog: the usage box, an error at start-up, the licence.
    if (what == "usage" || what == "error" || what == "licence") {
        if (what == "error") {
            // The stub alone, with no archive behind it, is what brings up the error at start-up.
            // The temporary stream closes the copy before the program is started from it.
            exe = folder + "\\pose-error-bare.exe";
            std::ofstream(exe, std::ios::binary) << readAll(sfxPath());
        }
        Program early;
        if (!early.start(exe, what == "usage" ? "/?" : "", folder)) return fail("cannot start the program");
        if (what == "licence") {
            HWND licence = waitWindow(early, "#32770", TXT_LICENSE_TITLE);
            if (!licence) return fail("no licence page");
            handshake(early, ready, go);
            press(licence, IDCANCEL);
        } else {
            if (!waitBox(early, &box)) return fail("no box");
            handshake(early, ready, go);
            answer(box, IDOK);
        }
        return 0;
    }
    // A folder of its own, empty but for what the pose puts there: what an
    // earlier pose (at another DPI) extracted would bring questions of its own.
    std::string out = folder + "\\pose-" + what + "-out";
    std::error_code ignored;
    // With the error_code the call does not throw, and a folder that is not there yet is no error.
    std::filesystem::remove_all(out, ignored);
    CreateDirectoryA(out.c_str(), nullptr);
    if (what == "overwrite" || what == "result") {
        // This file has the name of the archive's first entry, so extracting has to ask before
        // replacing it.
        std::ofstream(out + "\\setup.ini") << "older\r\n";
    }

    Program program;
    if (!program.start(exe, "", folder)) return fail("cannot start the program");
    HWND dialog = waitMainDialog(program);
    if (!dialog) return fail("the dialog did not show");
    // The branded pose keeps the destination from its settings, because that line is part of what
    // the picture shows.
    if (what != "branded") setControlText(dialog, IDC_DESTINATION, out);

    if (what == "main" || what == "branded") {
        handshake(program, ready, go);
    } else if (what == "options") {
        press(dialog, IDC_OPTIONS);
        HWND options = waitWindow(program, "#32770", TXT_OPTIONS_TITLE);
        if (!options) return fail("no Extract Options dialog");
        handshake(program, ready, go);
        press(options, IDCANCEL);
    } else if (what == "select") {
        press(dialog, IDC_CONTENTS);
        HWND select = waitWindow(program, "#32770", TXT_SELECT_TITLE);
        if (!select) return fail("no Select Files dialog");
        selectRows(program, GetDlgItem(select, IDC_FILE_LIST), {0, 2, 3});
        handshake(program, ready, go);
        press(select, IDCANCEL);
    } else if (what == "overwrite" || what == "result") {
        press(dialog, IDC_EXTRACT);
        if (!waitBox(program, &box)) return fail("no overwrite question");
        if (what == "overwrite") {
            handshake(program, ready, go);
            answer(box, IDYES);
        } else {
            answer(box, IDNO);
            // The result, not the question on its way out.
            bool found = false;
            // The answered question may still be found for a moment, so only a box with the
            // skipped text counts. There are at most 100 passes (10000 / 100), each waiting up to
            // a second for a box.
            for (int waited = 0; waited < 10000 && !found; waited += 100) {
                found = waitBox(program, &box, 1000) && box.text == TXT_SKIPPED;
                if (!found) Sleep(100);
            }
            if (!found) return fail("no result message");
            handshake(program, ready, go);
            answer(box, IDOK);
        }
    } else if (what == "password") {
        press(dialog, IDC_EXTRACT);
        HWND prompt = waitWindow(program, "#32770", TXT_PASSWORD_TITLE);
        if (!prompt) return fail("no password prompt");
        setControlText(prompt, IDC_PASSWORD, "secret");
        handshake(program, ready, go);
        press(prompt, IDCANCEL);
    } else if (what == "cancel") {
        press(dialog, IDC_EXTRACT);
        // Clicked while the first, big entry is being written, so that the program asks whether to
        // cancel.
        click(GetDlgItem(dialog, IDC_CANCEL));
        if (!waitBox(program, &box)) return fail("no cancel question");
        handshake(program, ready, go);
        answer(box, IDYES);
        // A closing message may or may not follow the Yes, so finding none is no failure.
        if (waitBox(program, &box)) answer(box, IDOK);
    } else {
        return fail("unknown pose");
    }
    return 0;
}

// Writes an archive of count small stored files, a hundred to a folder, with no folder entries of
// their own.
int manyEntriesCommand(const std::string& path, int count) {
    std::vector<writer::WriterEntry> entries;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Entry 12345 becomes folder123/file12345.txt. The widths are minimums: entry 100000
        // becomes folder1000/file100000.txt, which still fits the buffer.
        std::snprintf(name, sizeof name, "folder%03d/file%05d.txt", i / 100, i);
        entries.push_back(entry(name, std::string("contents of ") + name + "\r\n"));
    }
    return writeSfx(path, entries) ? 0 : 1;
}

// Measures the time from launch until the main dialog is found, once per run.
int startupCommand(const std::string& sfx, int runs) {
    std::vector<double> times;
    std::string folder = sfx.substr(0, sfx.find_last_of('\\'));
    for (int i = 0; i < runs; ++i) {
        Program program;
        // Taken before start, so creating the process is part of the time.
        auto begin = std::chrono::steady_clock::now();
        if (!program.start(sfx, "", folder)) return fail("cannot start the program");
        HWND dialog = nullptr;
        while (!dialog && program.running()) {
            // A timeout of 0 makes this a single look. With a sleep of about a millisecond between
            // looks, the polling adds little to the measured time; running() ends the loop when
            // the program quits without a dialog.
            dialog = waitMainDialog(program, 0);
            if (!dialog) Sleep(1);
        }
        auto end = std::chrono::steady_clock::now();
        if (!dialog) return fail("the dialog did not show");
        times.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        press(dialog, IDC_CANCEL);
        // The next run begins only after this one has ended, so two copies never compete for the
        // machine.
        program.waitExit();
    }
    // Sorting puts the best first and the worst last. The median is the element at size / 2: the
    // third of 5 runs, and also the third of 4, the upper of the two middle ones.
    std::sort(times.begin(), times.end());
    std::printf("start to dialog: median %.0f ms, best %.0f ms, worst %.0f ms (%d runs)\n",
                times[times.size() / 2], times.front(), times.back(), runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if ((args.size() == 4 || args.size() == 6) && args[0] == "extract")
        return extractCommand(args[1], args[2], args[3], args.size() == 6 ? args[4] : "",
                              args.size() == 6 ? args[5] : "");
    if (args.size() == 5 && args[0] == "pose") {
        int status = poseCommand(args[1], args[2], args[3], args[4]);
        // A failed pose keeps its own status. 3 means that the pose worked but a control was cut
        // off, so the script can tell the two apart.
        return status != 0 ? status : clipped ? 3 : 0;
    }
    if (args.size() == 3 && args[0] == "many-entries") return manyEntriesCommand(args[1], std::atoi(args[2].c_str()));
    if (args.size() == 3 && args[0] == "startup") return startupCommand(args[1], std::atoi(args[2].c_str()));
    std::fprintf(stderr,
                 "usage: gui_tool extract SFX DESTINATION|- KEY|- [READY GO]\n"
                 "       gui_tool pose main|options|select|overwrite|cancel|result|usage|password|error|\n"
                 "                     licence|branded FOLDER READY GO\n"
                 "       gui_tool many-entries OUT.exe COUNT\n"
                 "       gui_tool startup SFX RUNS\n");
    // Reached when no command matches both the word and the count of arguments; 2 keeps a wrong
    // call apart from a failed command, which gives 1.
    return 2;
}
