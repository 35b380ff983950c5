// A COM3 backend: the real serial device or the simulated robot. The
// exported board calls (com3.cpp) keep the user-space receive buffer and the
// state rules; a backend only moves bytes.
#ifndef OSTRELIO_BACKEND_H
#define OSTRELIO_BACKEND_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "include/ostrelio_line.h"
#include "output_file.h"
#include "port/line_settings.h"

namespace ostrelio {

class Backend {
public:
    virtual ~Backend() = default;
    // Applies speed and frame format. False (with a note on stderr) when
    // the device refuses.
    virtual bool configure(const LineSettings& settings) = 0;
    // com3_SetBaud and com3_SetFormat. A device that keeps its own line
    // state (a Win32 COM port) changes only the speed, or only data bits,
    // parity and stop bits, on the state it reads back; the others apply
    // the whole of settings.
    virtual bool set_speed(const LineSettings& settings) { return configure(settings); }
    virtual bool set_format(const LineSettings& settings) { return configure(settings); }
    // Hands all n bytes to the line within a bounded time.
    virtual bool send(const unsigned char* data, std::size_t n) = 0;
    // Waits at most timeout_ms for received bytes and copies up to cap of
    // those available into out. The count (0 when none came in time), or
    // -1 when the line is gone (peer hung up, device removed, I/O error).
    virtual long receive(unsigned char* out, std::size_t cap, int timeout_ms) = 0;
    // The count of bytes the next receive() is waiting for, where it is
    // known (the rest of an echo): a device that can, wakes once they have
    // all come instead of at each piece. receive() keeps its bounds.
    virtual void expect(std::size_t /*count*/) {}
    // Discards what the OS (or the model) holds received and not yet read.
    virtual bool clear_input() = 0;
    // Discards what is queued for sending and not yet on the line.
    virtual bool clear_output() = 0;

    // What the line is (OLINE_KIND_* of ostrelio_line.h) and a USB
    // adapter's latency timer (0 where there is none, -1 unknown).
    virtual int kind() const = 0;
    virtual int latency_timer_ms() const { return 0; }
    // com3_Read compares each echo byte with what was sent; a replay hands
    // back what was recorded instead, as it was recorded.
    virtual bool checks_echo() const { return true; }
    // A line whose first exchange must make it clean first (a network
    // server may hold bytes of an earlier client).
    virtual bool suspect_at_open() const { return false; }

    // After a fault (an echo that did not come or did not match, a short or
    // surplus reply): make sure, within wait_ms, that no byte of an earlier
    // exchange can still arrive. *owed is the count of echo bytes still on
    // their way, paid by what arrives; quiet_ms the silence that shows the
    // line has nothing more in flight. NotYet: nothing may be sent yet, ask
    // again; Lost: the line cannot be made clean (reported gone).
    enum class Cleaning { Done, NotYet, Lost };
    // The device's own flush is enough where nothing holds bytes beyond it.
    virtual Cleaning clean(std::size_t* owed, int /*wait_ms*/, int /*quiet_ms*/) {
        if (!clear_input() || !clear_output()) return Cleaning::NotYet;
        *owed = 0;
        return Cleaning::Done;
    }
    // Empties what has reached us: the count of bytes dropped (which
    // makes the line suspect: nobody read them), -1 when the line is gone.
    virtual long drain() { return clear_input() ? 0 : -1; }
};

// The serial device named by OSTRELIO_COM3 (a termios device, or a Win32
// COM port), or nullptr with a note on stderr naming the device and the
// OS error. Defined once per platform.
std::unique_ptr<Backend> open_serial(const std::string& device);

struct LineName;

// A serial port served over the network: "tcp://HOST:PORT" (raw bytes) or
// "rfc2217://HOST:PORT" (telnet with the COM port option), as the name
// table read it. nullptr with a note on stderr naming HOST:PORT and the
// reason. net_port.cpp.
std::unique_ptr<Backend> open_network(const LineName& name);

// The in-process simulated robot; options as after "sim:" in OSTRELIO_COM3.
// nullptr with a note on stderr when the options do not parse.
std::unique_ptr<Backend> open_sim(const std::string& options);

// A recorded trace played back; the text after "replay:" in OSTRELIO_COM3,
// "FILE" or "FILE:timing". nullptr with a note on stderr when the trace
// cannot be read.
std::unique_ptr<Backend> open_replay(const std::string& source);

// The backend a name parsed by parse_line_name (port/line_name.h) asks for.
std::unique_ptr<Backend> open_named(const LineName& name);

// The trace the replay serves, while one is loaded: the line trace of the
// same process must not be written over it.
std::optional<base::FileId> replayed_trace();

}  // namespace ostrelio

#endif
