// The raw port on Windows: the COM port opened for this process alone
// through \\.\, its DCB and timeouts saved at open and put back on request.
#include <windows.h>

#include <chrono>

#include "raw_port.h"

namespace halvo::diag_core {
namespace {

// Slept through by let_go after each real close.
constexpr DWORD kReopenPauseMs = 100;

// Windows needs the prefix for COM10 and above, and it does no harm below that. "COM12" becomes
// "\\.\COM12"; a name that already has the prefix is returned unchanged.
std::string device_path(const std::string& port) {
    return port.rfind("\\\\.\\", 0) == 0 ? port : "\\\\.\\" + port;
}

// The share mode of zero makes any second open fail while this handle lives, even within this
// process. No overlapped flag is given, which the plain ReadFile and WriteFile calls in exchange
// rely on.
HANDLE open_exclusive(const std::string& port) {
    return CreateFileA(device_path(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

// System texts end in a line break, which is stripped so the message can stand inside a longer
// one. If Windows has no text for the code, the result is of the form "error 1234". Inserts are
// ignored because no arguments are supplied for them.
std::string system_message(DWORD error) {
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, text, sizeof text, nullptr);
    std::string message = n ? std::string(text, n) : "error " + std::to_string(error);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

// An invalid handle_ means the port has been let go. let_go and take_back switch between the two
// states, while the name and saved settings outlive each handle.
class ComPort final : public RawPort {
public:
    ComPort(std::string port, HANDLE handle, const DCB& dcb, const COMMTIMEOUTS& timeouts)
        : port_(std::move(port)), handle_(handle), saved_(dcb), saved_timeouts_(timeouts) {}
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;
    ~ComPort() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }

    // The library's own open is exclusive too: the handle must be closed.
    // A port opened again the moment it was closed may still be finishing
    // the close (USB drivers; halvo-sim tidies up after a client's close
    // under wine), so the next open waits a little.
    void let_go() override {
        // A second call in a row returns without closing or sleeping again.
        if (handle_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(handle_);
        // Marks the port as released, so that the destructor does not close a stale handle and
        // take_back knows to open it again.
        handle_ = INVALID_HANDLE_VALUE;
        Sleep(kReopenPauseMs);
    }

    bool take_back() override {
        // Does nothing when the port is still held. A reopened port gets no settings here;
        // set_robot_line or restore has to apply them.
        if (handle_ == INVALID_HANDLE_VALUE) handle_ = open_exclusive(port_);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    bool restore() override {
        // The Windows calls take non-const pointers, so they are given copies and the saved values
        // stay as they were.
        DCB dcb = saved_;
        COMMTIMEOUTS timeouts = saved_timeouts_;
        return handle_ != INVALID_HANDLE_VALUE && SetCommState(handle_, &dcb) &&
               SetCommTimeouts(handle_, &timeouts);
    }

    // Leaves the note untouched, whatever the outcome. Fields not set below keep their values from
    // the time of opening.
    bool set_robot_line(std::string* problem, std::string*) override {
        DCB dcb = saved_;
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = EVENPARITY;
        dcb.StopBits = ONESTOPBIT;
        // Windows supports only binary mode, so this must be TRUE.
        dcb.fBinary = TRUE;
        // Parity names the scheme, while fParity turns the checking on; both are needed and both
        // are verified below.
        dcb.fParity = TRUE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        // If this were TRUE, one damaged byte would make later reads and writes fail until
        // ClearCommError was called.
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(handle_, &dcb)) {
            *problem = "the driver refused 115200 8E1: " + system_message(GetLastError());
            return false;
        }
        // A driver can accept a setting without keeping it, so success is judged by what reads
        // back.
        DCB back{};
        back.DCBlength = sizeof back;
        if (!GetCommState(handle_, &back)) {
            *problem = "cannot read the settings back: " + system_message(GetLastError());
            return false;
        }
        std::string refused;
        if (back.BaudRate != CBR_115200) refused += " 115200 baud,";
        if (back.ByteSize != 8) refused += " 8 data bits,";
        if (back.StopBits != ONESTOPBIT) refused += " 1 stop bit,";
        if (back.Parity != EVENPARITY) refused += " even parity,";
        if (!back.fParity) refused += " parity checking,";
        if (!refused.empty()) {
            // Removes the comma after the last entry, as each one is added with its own.
            refused.pop_back();
            *problem = "the driver did not keep" + refused;
            return false;
        }
        return true;
    }

    // Reports that there is no such setting to ask for, the same answer as on a POSIX system other
    // than Linux.
    int ask_low_latency() override { return -1; }

    // Returns true for a short or empty reply as well, so the caller must check the size. It needs
    // a held port.
    bool exchange(const std::vector<unsigned char>& out, std::size_t want, int wait_ms,
                  std::vector<unsigned char>* in, std::string* problem) override {
        in->clear();
        // Drops leftovers of an earlier exchange in both directions, so an old reply is not taken
        // for the new one.
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
        // A read of one byte returns when it arrives, or after wait_ms.
        COMMTIMEOUTS timeouts{0, 0, static_cast<DWORD>(wait_ms), 12, 500};
        // A write may take 500 ms plus 12 ms a byte, so 10 bytes get 620 ms. wait_ms must be above
        // zero, since zeros in all three read fields mean no time limit. These values stay in
        // force until restore.
        SetCommTimeouts(handle_, &timeouts);
        DWORD written = 0;
        // A write that times out can still report success with fewer bytes written, so the count
        // is checked too.
        if (!WriteFile(handle_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) ||
            written != out.size()) {
            *problem = "write failed: " + system_message(GetLastError());
            return false;
        }
        while (in->size() < want) {
            // Reading singly makes wait_ms apply to each byte and keeps the reply from growing
            // past want. A larger buffer would hold a short reply back until the full time had
            // passed.
            unsigned char buffer[1];
            DWORD n = 0;
            if (!ReadFile(handle_, buffer, sizeof buffer, &n, nullptr)) {
                *problem = "read failed: " + system_message(GetLastError());
                return false;
            }
            // A successful read of no bytes is a timeout, which ends the reply without being an
            // error.
            if (n == 0) break;
            in->insert(in->end(), buffer, buffer + n);
        }
        return true;
    }

private:
    std::string port_;
    HANDLE handle_;
    DCB saved_;
    COMMTIMEOUTS saved_timeouts_;
};

}  // namespace

std::unique_ptr<RawPort> RawPort::open(const std::string& path, OpenFailure* failure,
                                       std::string* message) {
    const HANDLE handle = open_exclusive(path);
    if (handle == INVALID_HANDLE_VALUE) {
        // Fetched before any other call can overwrite it.
        const DWORD error = GetLastError();
        *message = system_message(error);
        *failure = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? OpenFailure::kMissing
                   : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                       ? OpenFailure::kBusy  // another program has it open
                       : OpenFailure::kOther;
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    // These calls fail on a handle that is not a communications device, which is how other files
    // and devices are told apart from ports.
    if (!GetCommState(handle, &dcb) || !GetCommTimeouts(handle, &timeouts)) {
        *failure = OpenFailure::kNotSerial;
        *message = "not a serial port";
        CloseHandle(handle);
        return nullptr;
    }
    *failure = OpenFailure::kNone;
    // The name goes along with the handle because take_back has to open the port again by it.
    return std::make_unique<ComPort>(path, handle, dcb, timeouts);
}

}  // namespace halvo::diag_core
