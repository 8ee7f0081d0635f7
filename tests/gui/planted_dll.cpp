// A DLL that stands in for a system DLL planted beside a program: loaded, it
// appends its own file name and a line break to the file that
// OMBREX_PLANTED_LOG names. It exports nothing; a program that finds it in
// place of the real DLL then fails to start, which the log still tells.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    WCHAR log[MAX_PATH];
    WCHAR self[MAX_PATH + 2];
    DWORD n = GetEnvironmentVariableW(L"OMBREX_PLANTED_LOG", log, MAX_PATH);
    DWORD length = GetModuleFileNameW(instance, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || length == 0 || length >= MAX_PATH) return TRUE;
    self[length++] = L'\r';
    self[length++] = L'\n';
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return TRUE;
    DWORD written = 0;
    WriteFile(file, self, length * sizeof(WCHAR), &written, nullptr);
    CloseHandle(file);
    return TRUE;
}
