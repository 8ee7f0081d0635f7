// Shipped inside test archives as the command of a run in a temporary
// folder. "parent FILE" starts a copy of itself, put beside FILE, as
// "child FILE" and ends at once with code 7: nothing in the temporary folder
// stays in use. The child leaves that folder, waits a while, then writes the
// working folder it started in into FILE.
#include <windows.h>

namespace {

bool startsWith(const char* text, const char* prefix) {
    int length = lstrlenA(prefix);
    return lstrlenA(text) > length &&
           CompareStringA(LOCALE_INVARIANT, 0, text, length, prefix, length) == CSTR_EQUAL;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
    if (!arguments) return 1;
    if (startsWith(arguments, "parent ")) {
        const char* file = arguments + 7;
        char self[MAX_PATH], copy[MAX_PATH], line[2 * MAX_PATH + 16];
        GetModuleFileNameA(nullptr, self, sizeof self);
        lstrcpynA(copy, file, MAX_PATH - 20);
        char* slash = copy;
        for (char* p = copy; *p; ++p)
            if (*p == '\\') slash = p + 1;
        lstrcpyA(slash, "spawner-child.exe");
        if (!CopyFileA(self, copy, FALSE)) return 2;
        wsprintfA(line, "\"%s\" child %s", copy, file);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child = {};
        if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return 2;
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        return 7;
    }
    if (!startsWith(arguments, "child ")) return 3;
    char folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    SetCurrentDirectoryA("C:\\");
    Sleep(1500);
    HANDLE file = CreateFileA(arguments + 6, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    WriteFile(file, folder, length, &written, nullptr);
    CloseHandle(file);
    return 0;
}
