// The raw port on Windows: the COM port opened for this process alone and
// set raw by the board layer's own serial code (ostrelio/serial), its DCB
// and timeouts saved at open and put back on request.
#include <windows.h>

#include <chrono>

#include "backends/system_message_win32.h"
#include "raw_port.h"
#include "serial/com_open.h"
#include "serial/com_state.h"
#include "serial/lock_grace.h"
#include "serial/settings_check.h"

namespace halvo::diag_core {
namespace {

using ostrelio::system_message;
using ostrelio::serial::open_exclusive;

// The parts of the robot's line a driver may not keep, in the words of the
// settings check, in the order it names them.
const struct {
    unsigned part;
    const char* words;
} kNotKeptWords[] = {
    {ostrelio::serial::kSpeed, " 115200 baud,"},
    {ostrelio::serial::kDataBits, " 8 data bits,"},
    {ostrelio::serial::kStopBits, " 1 stop bit,"},
    {ostrelio::serial::kParity, " even parity,"},
    {ostrelio::serial::kInputChecks, " parity checking,"},
};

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
    // under wine), so the next open waits the grace a holder of the port
    // is given to let go.
    void let_go() override {
        if (handle_ == INVALID_HANDLE_VALUE) return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        Sleep(static_cast<DWORD>(ostrelio::serial::kLockGrace.count()));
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

    bool set_robot_line(std::string* problem, std::string*) override {
        DCB dcb = saved_;
        dcb.DCBlength = sizeof dcb;
        ostrelio::serial::make_raw(&dcb);
        ostrelio::serial::set_speed(&dcb, ostrelio::serial::kRobotLine.baud);
        ostrelio::serial::set_format(&dcb, ostrelio::serial::kRobotLine);
        if (!SetCommState(handle_, &dcb)) {
            *problem = "the driver refused 115200 8E1: " + system_message(GetLastError());
            return false;
        }
        DCB back{};
        back.DCBlength = sizeof back;
        if (!GetCommState(handle_, &back)) {
            *problem = "cannot read the settings back: " + system_message(GetLastError());
            return false;
        }
        const unsigned lost = ostrelio::serial::not_kept(back, dcb);
        std::string refused;
        for (const auto& part : kNotKeptWords)
            if (lost & part.part) refused += part.words;
        if (!refused.empty()) {
            refused.pop_back();
            *problem = "the driver did not keep" + refused;
            return false;
        }
        return true;
    }

    // Reports that there is no such setting to ask for, the same answer as on a POSIX system other
    // than Linux.
    int ask_low_latency() override { return -1; }

    bool exchange(const std::vector<unsigned char>& out, std::size_t want, int wait_ms,
                  std::vector<unsigned char>* in, std::string* problem) override {
        in->clear();
        PurgeComm(handle_, ostrelio::serial::kPurgeReceive | ostrelio::serial::kPurgeSend);
        // A read of one byte returns when it arrives, or after wait_ms.
        COMMTIMEOUTS timeouts{0, 0, static_cast<DWORD>(wait_ms), 12, 500};
        SetCommTimeouts(handle_, &timeouts);
        DWORD written = 0;
        if (!WriteFile(handle_, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) ||
            written != out.size()) {
            *problem = "write failed: " + system_message(GetLastError());
            return false;
        }
        while (in->size() < want) {
            unsigned char buffer[1];
            DWORD n = 0;
            if (!ReadFile(handle_, buffer, sizeof buffer, &n, nullptr)) {
                *problem = "read failed: " + system_message(GetLastError());
                return false;
            }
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
