// The Win32 calls the COM backend makes on an open port, gathered in one
// table so that a test can play the port: the system's own by default.
#ifndef OSTRELIO_COM_CALLS_H
#define OSTRELIO_COM_CALLS_H

#include <windows.h>

#include <memory>
#include <string>

#include "backends/backend.h"

namespace ostrelio {

struct ComCalls {
    BOOL(WINAPI* get_state)(HANDLE, LPDCB) = GetCommState;
    BOOL(WINAPI* set_state)(HANDLE, LPDCB) = SetCommState;
    BOOL(WINAPI* set_timeouts)(HANDLE, LPCOMMTIMEOUTS) = SetCommTimeouts;
    BOOL(WINAPI* clear_error)(HANDLE, LPDWORD, LPCOMSTAT) = ClearCommError;
    BOOL(WINAPI* read)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = ReadFile;
    BOOL(WINAPI* write)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = WriteFile;
    BOOL(WINAPI* purge)(HANDLE, DWORD) = PurgeComm;
    BOOL(WINAPI* close)(HANDLE) = CloseHandle;
};

// The backend on an open port handle, which it owns from here on, with
// the line made raw; nullptr, with a note naming the port, when the handle
// is no serial port or refuses the settings.
std::unique_ptr<Backend> com_backend(HANDLE handle, const std::string& port,
                                     const ComCalls& calls = {});

}  // namespace ostrelio

#endif
