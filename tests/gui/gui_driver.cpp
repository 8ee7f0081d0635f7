/*
 * Works another program's windows from outside by finding them, sending or posting window messages
 * and reading the answers back. A caller starts a Program, waits for one of its windows and hands
 * that handle to the control and list functions. Window searches go through findWindow, which
 * polls EnumWindows with matchWindow until a window fits the Search, the time is up or the process
 * has ended. Control texts cross the process border with plain text messages, while list-view
 * messages carry pointers and need a RemoteBlock in the other process. Setters return once the
 * control has handled them; press and click only queue their messages.
 */
#include "tests/gui/gui_driver.h"

#include <commctrl.h>

#include "resources/resource_ids.h"

namespace ombrex::gui {

namespace {

constexpr int pollMs = 10;
constexpr int messageBoxTextId = 0xFFFF;

struct Search {
    DWORD processId;
    const char* className;
    const char* caption;
    bool wantBox;  // only message boxes (their text control is 0xFFFF)
    HWND found;
};

// Texts go both ways as UTF-8 here, through the W forms of the messages.
std::wstring wide(const std::string& utf8) {
    std::wstring out(utf8.size() + 1, L'\0');
    // One UTF-8 byte gives at most one UTF-16 unit, so size + 1 units leave room for the
    // terminator too. n counts that terminator: "abc" gives 4 and is cut to 3.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], int(out.size()));
    out.resize(n > 0 ? size_t(n - 1) : 0);
    return out;
}

// With length -1 the text runs to its terminator, which the conversion counts and pop_back
// removes; an explicit length adds none. A length of 0 makes the conversion return 0, so an empty
// list cell comes back as an empty string.
std::string utf8(const wchar_t* text, int length = -1) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
    if (length < 0) out.pop_back();  // the terminator
    return out;
}

// The first character is cleared beforehand, so a window that hangs or takes over 2 seconds reads
// as empty. Longer texts are cut at 2047 characters.
std::string windowText(HWND window) {
    wchar_t text[2048];
    text[0] = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 2048, LPARAM(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    return utf8(text);
}

// TRUE goes on to the next top-level window, FALSE ends the enumeration at the first match.
// Message boxes share the class #32770 with other dialogs, hence the extra test for their text
// control. The caption comes last, as it costs a message to the other process.
BOOL CALLBACK matchWindow(HWND window, LPARAM data) {
    Search* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window)) return TRUE;
    char className[64];
    if (!GetClassNameA(window, className, sizeof className)) return TRUE;
    if (lstrcmpA(className, search->className) != 0) return TRUE;
    if (search->wantBox && !GetDlgItem(window, messageBoxTextId)) return TRUE;
    if (search->caption && windowText(window) != search->caption) return TRUE;
    search->found = window;
    return FALSE;
}

HWND findWindow(const Program& program, const char* className, const char* caption, bool wantBox,
                int timeoutMs) {
    // The look comes before the time check, so a timeout of 0 still looks once. With 25 ms it
    // looks at 0, 10, 20 and 30 and then gives up; only the sleeps are counted.
    for (int waited = 0;; waited += pollMs) {
        Search search = {program.id(), className, caption, wantBox, nullptr};
        EnumWindows(matchWindow, LPARAM(&search));
        if (search.found) return search.found;
        if (waited >= timeoutMs || !program.running()) return nullptr;
        Sleep(pollMs);
    }
}

// A block of memory in another process, for list-view messages that carry
// pointers.
class RemoteBlock {
public:
    RemoteBlock(HANDLE process, size_t size) : process_(process) {
        address_ = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBlock() {
        if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    }
    char* at(size_t offset) const { return static_cast<char*>(address_) + offset; }
    void write(size_t offset, const void* bytes, size_t size) const {
        WriteProcessMemory(process_, at(offset), bytes, size, nullptr);
    }
    void read(size_t offset, void* bytes, size_t size) const {
        ReadProcessMemory(process_, at(offset), bytes, size, nullptr);
    }

private:
    HANDLE process_;
    void* address_;
};

// The message structure lies at offset 0 of a block and its text buffer from here on, so the
// structure must not outgrow 256 bytes. The 1024 bytes of text hold 512 wide characters.
constexpr size_t remoteTextOffset = 256;
constexpr int remoteTextSize = 1024;

}  // namespace

std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string sfxPath() { return windowsPath(OMBREX_SFX_EXE); }
std::string markerPath() { return windowsPath(OMBREX_MARKER_EXE); }

Program::~Program() {
    if (!process_.hProcess) return;
    stop();
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
}

void Program::stop() {
    if (!running()) return;
    TerminateProcess(process_.hProcess, 99);
    // TerminateProcess returns before the process is gone; the wait lets it release its files
    // before a caller deletes them.
    WaitForSingleObject(process_.hProcess, 5000);
}

bool Program::start(const std::string& exe, const std::string& arguments, const std::string& folder,
                    const std::string& outputFile) {
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    std::wstring commandLine = wide("\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments));
    std::wstring program = wide(exe), workFolder = wide(folder);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // The handle must be inheritable, and CreateProcessW told to pass handles on, or the child
        // could not write to it. Without an output file nothing is inherited.
        SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
        output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) return false;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    bool started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                                  0, nullptr, folder.empty() ? nullptr : workFolder.c_str(), &startup, &process_) != 0;
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return started;
}

bool Program::running() const {
    // A process handle is signalled when the process ends, so a wait of 0 ms that times out means
    // it still runs.
    return process_.hProcess && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

long Program::waitExit(int timeoutMs) {
    if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return long(code);
}

HWND waitWindow(const Program& program, const char* className, const char* caption, int timeoutMs) {
    return findWindow(program, className, caption, false, timeoutMs);
}

HWND waitMainDialog(const Program& program, int timeoutMs) {
    return waitWindow(program, MAIN_DIALOG_CLASS, nullptr, timeoutMs);
}

bool waitBox(const Program& program, Box* box, int timeoutMs) {
    box->window = findWindow(program, "#32770", nullptr, true, timeoutMs);
    if (!box->window) return false;
    box->caption = windowText(box->window);
    box->text = windowText(GetDlgItem(box->window, messageBoxTextId));
    return true;
}

bool noBoxWithin(const Program& program, int timeoutMs) {
    return findWindow(program, "#32770", nullptr, true, timeoutMs) == nullptr;
}

void answer(const Box& box, int buttonId) {
    press(box.window, buttonId);
    // Waiting for the window to go keeps the next waitBox from finding this same box again.
    for (int waited = 0; IsWindow(box.window) && waited < 10000; waited += pollMs) Sleep(pollMs);
}

std::string controlText(HWND dialog, int id) { return windowText(GetDlgItem(dialog, id)); }

void setControlText(HWND dialog, int id, const std::string& text) {
    // Sent, not posted: the text is in place on return, and the converted string only has to live
    // through the call.
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, LPARAM(wide(text).c_str()));
}

void press(HWND dialog, int id) {
    // Posted, since the command may open a modal dialog or start a long run, and a sent message
    // would not return before that is over.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id)));
}

bool isChecked(HWND dialog, int id) {
    return SendMessageA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND dialog, int id, bool checked) {
    SendMessageA(GetDlgItem(dialog, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool isEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; }

void click(HWND window) {
    PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageA(window, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

std::vector<ListRow> listRows(const Program& program, HWND listView) {
    std::vector<ListRow> rows;
    RemoteBlock block(program.handle(), remoteTextOffset + remoteTextSize);
    int count = int(SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < count; ++row) {
        ListRow shown;
        for (int cell = 0; cell < 3; ++cell) {
            LVITEMW item = {};
            item.iSubItem = cell;
            // This address is valid in the other process only: the control fills the buffer there
            // and read() fetches it.
            item.pszText = reinterpret_cast<wchar_t*>(block.at(remoteTextOffset));
            item.cchTextMax = remoteTextSize / int(sizeof(wchar_t));
            block.write(0, &item, sizeof item);
            int length = int(SendMessageW(listView, LVM_GETITEMTEXTW, row, LPARAM(block.at(0))));
            std::wstring text(size_t(length > 0 ? length : 0), L'\0');
            if (length > 0) block.read(remoteTextOffset, &text[0], size_t(length) * sizeof(wchar_t));
            shown.cells[cell] = utf8(text.data(), int(text.size()));
        }
        shown.selected = SendMessageA(listView, LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED;
        rows.push_back(shown);
    }
    return rows;
}

std::vector<std::string> listHeadings(const Program& program, HWND listView) {
    std::vector<std::string> headings;
    RemoteBlock block(program.handle(), remoteTextOffset + remoteTextSize);
    for (int index = 0;; ++index) {
        LVCOLUMNA column = {};
        column.mask = LVCF_TEXT;
        column.pszText = block.at(remoteTextOffset);
        column.cchTextMax = remoteTextSize;
        block.write(0, &column, sizeof column);
        // The control answers FALSE for an index past its last column, which ends the loop.
        if (!SendMessageA(listView, LVM_GETCOLUMNA, index, LPARAM(block.at(0)))) break;
        char text[remoteTextSize];
        block.read(remoteTextOffset, text, sizeof text);
        text[sizeof text - 1] = 0;
        headings.push_back(text);
    }
    return headings;
}

void selectRows(const Program& program, HWND listView, const std::vector<int>& rows) {
    RemoteBlock block(program.handle(), sizeof(LVITEMA));
    LVITEMA item = {};
    item.stateMask = LVIS_SELECTED;
    item.state = 0;
    block.write(0, &item, sizeof item);
    // Item -1 stands for all rows, so the old selection is cleared before the wanted rows are set.
    // Each send returns after the control has used the block, which may then be rewritten.
    SendMessageA(listView, LVM_SETITEMSTATE, WPARAM(-1), LPARAM(block.at(0)));
    item.state = LVIS_SELECTED;
    block.write(0, &item, sizeof item);
    for (int row : rows) SendMessageA(listView, LVM_SETITEMSTATE, row, LPARAM(block.at(0)));
}

bool waitFile(const std::string& path, int timeoutMs) {
    for (int waited = 0;; waited += pollMs) {
        // Existence says nothing about the contents: the writer may still be at work.
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        if (waited >= timeoutMs) return false;
        Sleep(pollMs);
    }
}

}  // namespace ombrex::gui
