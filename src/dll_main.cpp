// The DLL's load and unload entry point. The library keeps no state of its
// own (everything lives in the caller's record), so there is nothing to set
// up or tear down, for the process or for any thread.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
