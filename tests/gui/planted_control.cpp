// A program that imports user32 the usual way, for the DLL planting test to
// show that its planted DLLs are found where a program's folder is searched.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return MessageBeep(0xFFFFFFFF) ? 0 : 1; }
