// system_message_win32.h: Windows' own text for an error code, for the
// notes of the COM port and the network line.
#ifndef OSTRELIO_SYSTEM_MESSAGE_WIN32_H
#define OSTRELIO_SYSTEM_MESSAGE_WIN32_H

#include <windows.h>

#include <string>

namespace ostrelio {

// The system's text for error (GetLastError, WSAGetLastError), without its
// line break; "error N" where the system has none.
inline std::string system_message(DWORD error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = n > 0 && text ? std::string(text, n) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace ostrelio

#endif
