// Win32 COM port backend: the port opened for this process alone through
// the \\.\ device namespace (so that COM10 and above open too), binary mode
// without flow control, parity checked. Every wait is bounded: reads by
// COMMTIMEOUTS, writes by a write timeout; nothing spins.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/com_calls.h"
#include "backends/system_message_win32.h"
#include "clock/deadline.h"
#include "clock/fine_timer.h"
#include "note/notes.h"
#include "printable.h"
#include "serial/com_open.h"
#include "serial/com_state.h"

namespace ostrelio {
namespace {

using Clock = std::chrono::steady_clock;

// send() may wait this long beyond the bytes' own time on the line for the
// driver to take them (a stalled USB adapter).
constexpr DWORD kSendSlackMs = 500;
// ClearCommError's marks of a byte that arrived damaged.
constexpr DWORD kDamagedByte = CE_RXPARITY | CE_FRAME | CE_BREAK;

void note(const std::string& port, const char* what, DWORD error) {
    ostrelio::note(Note::failure, base::printable(port),
                   std::string(what) + ": " + system_message(error), static_cast<int>(error));
}

// The COM ports this machine has, by number, for the note on a missing
// port: USB adapters get whatever number was free when first plugged in.
std::string ports_present() {
    std::string names(16384, '\0');
    DWORD n = 0;
    while ((n = QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 22))
        names.resize(names.size() * 2);
    // n characters of zero-terminated names, an empty one last.
    names.resize(n);
    std::vector<unsigned long> numbers;
    std::size_t at = 0;
    for (std::size_t end; (end = names.find('\0', at)) != std::string::npos && end > at;
         at = end + 1) {
        const char* name = names.c_str() + at;
        char* digits_end = nullptr;
        if (std::strncmp(name, "COM", 3) != 0 || name[3] < '0' || name[3] > '9') continue;
        const unsigned long number = std::strtoul(name + 3, &digits_end, 10);
        if (*digits_end == '\0') numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    std::string list;
    for (unsigned long number : numbers)
        list += (list.empty() ? "COM" : " COM") + std::to_string(number);
    return list;
}

void note_missing(const std::string& port, DWORD error) {
    note(port, "no such port", error);
    const std::string present = ports_present();
    ostrelio::note(Note::advice, "",
                   present.empty()
                       ? "this machine has no COM ports"
                       : "COM ports here: " + present + " (choose one with OSTRELIO_COM3)");
}

// Wait bounds for ReadFile: a read of one byte returns when it arrives or
// after ms; ReadFile of the bytes already waiting returns at once. All
// zeros would mean "wait for every byte asked, for ever", so a wait of 0
// asks for what is there and nothing more.
COMMTIMEOUTS timeouts_for(int ms, DWORD baud) {
    COMMTIMEOUTS t{};
    if (ms > 0) t.ReadTotalTimeoutConstant = static_cast<DWORD>(ms);
    else t.ReadIntervalTimeout = MAXDWORD;
    // At most 12 bits a byte (start, 8 data, parity, 2 stop), rounded up.
    baud = std::max<DWORD>(baud, 1);
    t.WriteTotalTimeoutMultiplier = (12 * 1000 + baud - 1) / baud;
    t.WriteTotalTimeoutConstant = kSendSlackMs;
    return t;
}

class ComBackend final : public Backend {
public:
    ComBackend(HANDLE handle, std::string port, const ComCalls& calls)
        : handle_(handle), port_(std::move(port)), calls_(calls) {}
    ComBackend(const ComBackend&) = delete;
    ComBackend& operator=(const ComBackend&) = delete;
    // The port gets back the state it had, so that a mistyped port (a
    // modem, another program's line) is not left raw at 8E1.
    ~ComBackend() override {
        if (restore_) (void)calls_.set_state(handle_, &found_);
        calls_.close(handle_);
    }

    // The line as the library needs it, whatever the port held before
    // (serial::make_raw): reads go on after a line error, so that receive()
    // can drop the damaged bytes and carry on.
    bool make_raw() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!calls_.get_state(handle_, &dcb)) {
            note(port_, "not a serial port", GetLastError());
            return false;
        }
        found_ = dcb;
        restore_ = true;
        serial::make_raw(&dcb);
        if (!calls_.set_state(handle_, &dcb)) {
            note(port_, "cannot set the line to binary without flow control", GetLastError());
            return false;
        }
        return wait_at_most(0);
    }

    bool configure(const LineSettings& settings) override {
        return set_speed(settings) && set_format(settings);
    }

    bool set_speed(const LineSettings& settings) override {
        const std::string what = "the driver refused " + std::to_string(settings.baud) + " baud";
        if (!change_state([&](DCB* dcb) { serial::set_speed(dcb, settings.baud); }, what))
            return false;
        baud_ = settings.baud;
        read_wait_ms_ = -1;  // the write bound follows the speed
        return wait_at_most(0);
    }

    bool set_format(const LineSettings& settings) override {
        const std::string what = "the driver refused " + std::to_string(settings.data_bits) +
                                 " data bits, " + std::to_string(settings.stop_bits) +
                                 " stop bits, parity " + settings.parity;
        return change_state([&](DCB* dcb) { serial::set_format(dcb, settings); }, what);
    }

    bool send(const unsigned char* data, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 16));
            DWORD written = 0;
            if (!calls_.write(handle_, data + done, chunk, &written, nullptr)) {
                note(port_, "line gone while sending", GetLastError());
                return false;
            }
            // The write timeout ran out with bytes left over.
            if (written < chunk) {
                ostrelio::note(Note::failure, port_,
                               "driver took " + std::to_string(done + written) + " of " +
                                   std::to_string(n) + " bytes in time");
                return false;
            }
            done += written;
        }
        return true;
    }

    long receive(unsigned char* out, std::size_t cap, int timeout_ms) override {
        if (cap == 0) return 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            DWORD waiting = 0;
            if (!look(&waiting)) return -1;
            DWORD got = 0;
            if (waiting == 0 && !damaged_) {
                if (!wait_at_most(remaining_ms(deadline))) return -1;
                if (!calls_.read(handle_, out, 1, &got, nullptr)) return gone(GetLastError());
                if (got == 0) return 0;  // nothing came in time
                if (!look(&waiting)) return -1;
            }
            const DWORD more = static_cast<DWORD>(std::min<std::size_t>(cap - got, waiting));
            DWORD taken = 0;
            if (more > 0 && !calls_.read(handle_, out + got, more, &taken, nullptr))
                return gone(GetLastError());
            got += taken;
            if (!look(&waiting)) return -1;
            if (!damaged_) return static_cast<long>(got);
            // A byte with a parity or framing error, or a break, arrived
            // since the last bytes were handed out: it is among those just
            // read or still waiting, and Windows does not say which. Drop
            // them all, as termios drops a damaged byte (IGNPAR), and wait
            // on for good ones.
            if (!discard_waiting()) return -1;
            if (Clock::now() >= deadline) return 0;
        }
    }

    bool clear_input() override {
        if (!calls_.purge(handle_, serial::kPurgeReceive)) {
            note(port_, "cannot clear the receive queue", GetLastError());
            return false;
        }
        DWORD waiting = 0;
        if (!look(&waiting)) return false;
        damaged_ = false;  // the damaged bytes went with the rest
        return true;
    }

    bool clear_output() override {
        if (calls_.purge(handle_, serial::kPurgeSend)) return true;
        note(port_, "cannot clear the send queue", GetLastError());
        return false;
    }

    int kind() const override { return OLINE_KIND_SERIAL; }

private:
    // ClearCommError: how many bytes wait in the driver; damaged_ is set
    // when one arrived damaged and stays set until the bytes are dropped.
    // The call also clears the port's error state. False, with a note that
    // the line is gone, when the port no longer answers: a removed USB
    // adapter fails every call from then on (ERROR_BAD_COMMAND,
    // ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED and the like).
    bool look(DWORD* waiting) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!calls_.clear_error(handle_, &errors, &status)) {
            gone(GetLastError());
            return false;
        }
        if (errors & kDamagedByte) damaged_ = true;
        *waiting = status.cbInQue;
        return true;
    }

    bool discard_waiting() {
        if (!calls_.purge(handle_, PURGE_RXCLEAR)) {
            gone(GetLastError());
            return false;
        }
        damaged_ = false;
        return true;
    }

    // Sets the read bound (and the write bound with it) when it changes.
    bool wait_at_most(int ms) {
        if (ms == read_wait_ms_) return true;
        COMMTIMEOUTS t = timeouts_for(ms, baud_);
        if (!calls_.set_timeouts(handle_, &t)) {
            note(port_, "cannot set the read and write timeouts", GetLastError());
            return false;
        }
        read_wait_ms_ = ms;
        return true;
    }

    // GetCommState, one change, SetCommState: the call changes only what
    // it names and keeps the rest of the state the driver reports.
    template <typename Change>
    bool change_state(Change change, const std::string& refused) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!calls_.get_state(handle_, &dcb)) {
            note(port_, "cannot read the line settings", GetLastError());
            return false;
        }
        change(&dcb);
        if (calls_.set_state(handle_, &dcb)) return true;
        note(port_, refused.c_str(), GetLastError());
        return false;
    }

    long gone(DWORD error) {
        note(port_, "line gone", error);
        return -1;
    }

    HANDLE handle_;
    std::string port_;
    ComCalls calls_;
    DWORD baud_ = 115200;
    int read_wait_ms_ = -1;  // the read bound last set, -1 for none
    bool damaged_ = false;
    DCB found_{};           // the state the port had when it was opened
    bool restore_ = false;  // found_ was read
    FineTimer fine_timer_;  // delay_ms and the 1 ms polls need 1 ms sleeps
};

}  // namespace

std::unique_ptr<Backend> com_backend(HANDLE handle, const std::string& port,
                                     const ComCalls& calls) {
    auto backend = std::make_unique<ComBackend>(handle, port, calls);
    if (!backend->make_raw()) return nullptr;
    return backend;
}

std::unique_ptr<Backend> open_serial(const std::string& port) {
    // No sharing: a port another program holds fails here.
    const HANDLE handle = serial::open_exclusive(port);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            note_missing(port, error);
        else if (error == ERROR_ACCESS_DENIED) note(port, "in use by another process", error);
        else note(port, "cannot open", error);
        return nullptr;
    }
    return com_backend(handle, port);
}

}  // namespace ostrelio
