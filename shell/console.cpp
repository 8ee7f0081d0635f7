// The lines of a run without the dialog, on the console it was started from
// or on the standard output that its caller handed over.
#include <windows.h>

#include "shell/shell.h"

namespace ombrex {

namespace {

HANDLE output = INVALID_HANDLE_VALUE;
bool isConsole;  // a console takes its text in UTF-16, a file or pipe as UTF-8

void writeLine(char* line) {
    int length = lstrlenA(line);
    line[length++] = '\r';
    line[length++] = '\n';
    line[length] = 0;
    DWORD written;
    if (isConsole) {
        WideText wide(line);
        WriteConsoleW(output, wide.text, DWORD(lstrlenW(wide.text)), &written, nullptr);
    } else {
        WriteFile(output, line, DWORD(length), &written, nullptr);
    }
}

}  // namespace

bool openConsole() {
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!output || output == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return false;
        output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!output || output == INVALID_HANDLE_VALUE) return false;
    }
    DWORD mode;
    isConsole = GetConsoleMode(output, &mode) != 0;
    return true;
}

void consoleLine(const char* format, const char* name) {
    if (output == INVALID_HANDLE_VALUE || !output) return;
    char line[1024 + 3];
    wsprintfA(line, format, name);
    writeLine(line);
}

void consoleResult(int code, const char* text) {
    if (output == INVALID_HANDLE_VALUE || !output) return;
    char line[1024 + 3];
    wsprintfA(line, TXT_CONSOLE_RESULT, code, text);
    writeLine(line);
}

void consoleResult(ResultCode result, const char* text) { consoleResult(int(result), text); }

}  // namespace ombrex
