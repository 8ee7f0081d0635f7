// Shipped inside test archives as the program that an AUTORUN.INF opens:
// leaves autorun-ran.txt in its working folder, holding that folder and,
// after a '|', its arguments when it has any.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR arguments, int) {
    char folder[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    HANDLE file = CreateFileA("autorun-ran.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(file, folder, length, &written, nullptr);
    if (arguments && *arguments) {
        WriteFile(file, "|", 1, &written, nullptr);
        WriteFile(file, arguments, DWORD(lstrlenA(arguments)), &written, nullptr);
    }
    CloseHandle(file);
    return 0;
}
