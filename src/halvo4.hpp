// halvo4.hpp: the C++ API of libhalvo4_COM3, header only, over the C calls
// of halvo4.h (which it includes). C++17.
//
//   halvo::Controller  owns a controller link (a HalvoInstance record)
//   halvo::IcsLink     owns a direct ICS link (an ICSData record)
//   halvo::Servo       one servo of an IcsLink, addressed by its ID
//   halvo::Error       what every failed call throws
//
//   halvo::ArgumentError, halvo::PortError, halvo::NoResponse  its kinds
//   halvo::line_lock() the one lock every call that reaches COM3 holds
//   halvo::set_note_handler()  where the board layer's notes go
//
// Constructors open the link (halvo_init, ics_init), destructors close it;
// link objects can be moved, not copied. Every C call has a method of the
// same name without its family prefix. Values come back as results; a
// failure throws a halvo::Error of its kind with the library's message and
// the call's result. Nothing here speaks the protocol: each method is one C
// call plus the copying of its arguments and results (and play_motion's
// refusal of a motion number its call address cannot hold).
//
// One port for both families. The controller and the servos sit on the same
// wire, COM3, and the C close calls of either family close the port for
// both. The link objects share it instead: a Controller and an
// IcsLink (or several of each) may be open at the same time, and COM3 is
// closed when the last open link object is closed or destroyed, never while
// another one still uses it. Opening a second link while the port is open
// keeps the line as it is (the controller link still runs its acknowledge
// and options read). The count of open link objects is kept once per
// program by this header (a program built from several shared objects that
// each compile it with hidden inline visibility keeps one count per shared
// object); C code that calls halvo_close or ics_close itself still closes
// the port under every link, as it always does.
//
// Threads. Every method that reaches COM3 (opening and closing included)
// holds halvo::line_lock() for its call, with the loading of the swap buffer
// before it and the reading of results and error text after it, so links
// of both families and one link shared by several threads are safe to use
// from any thread: the calls run one after another. A long call holds the
// line for its whole length (play_motion up to its timeout, read_timeout up
// to its own). Code calling the C functions itself beside these objects
// takes the same lock around them; it is not recursive, so never call a
// method while holding it.
//
// A method called on a closed or moved-from link throws std::logic_error
// and sends nothing.
//
// The device an error names is the board library's chosen line
// (ostrelio_select.h), and a PortError's reason is the board library's
// note (ostrelio_note.h), so a program that includes this header links our
// board library, libOstrelIO, as libhalvo4_COM3's build target does.
#ifndef HALVO4_HPP
#define HALVO4_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "halvo4.hpp needs C++17"
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#endif

#include "halvo4.h"
#include "ostrelio_failure.h"
#include "ostrelio_note.h"
#include "ostrelio_select.h"

namespace halvo {

using Bytes = std::vector<unsigned char>;

// A failed call: the library's message and the call's negative result.
// what() is the message without the newline that ends transport messages
// ("ERROR: halvo_write: Write to COM3 failed."); message() is the exact
// text the library left in the record.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message)
        : std::runtime_error(without_newline(message)),
          code_(code),
          newline_(!message.empty() && message.back() == '\n') {}

    int code() const noexcept { return code_; }
    std::string message() const { return newline_ ? std::string(what()) + '\n' : what(); }

private:
    static std::string without_newline(const std::string& message) {
        if (!message.empty() && message.back() == '\n')
            return message.substr(0, message.size() - 1);
        return message;
    }

    int code_;
    bool newline_;  // kept as a flag so that copying an Error cannot throw
};

// An argument the library refused ("Invalid analog port number", "Count
// exceeds swap buffer."), or one this layer refused before the call
// (code 0).
class ArgumentError : public Error {
public:
    using Error::Error;
};

// The robot did not answer as it should: nothing, too little, or the wrong
// reply ("Invalid ACK byte from robot.", "No response from servo.").
class NoResponse : public Error {
public:
    using Error::Error;
};

// COM3 could not be opened, or the line failed under a call; device() is
// the device it was (to be) opened on. reason() is what the board layer
// noted about it ("cannot open: No such file or directory"; "" when it
// noted nothing) and system_error() the system's code behind that (errno;
// on Windows GetLastError's code; 0 when none).
class PortError : public Error {
public:
    PortError(int code, const std::string& message, std::string device, std::string reason = {},
              int system_error = 0)
        : Error(code, message),
          about_(std::make_shared<const About>(
              About{std::move(device), std::move(reason), system_error})) {}
    const std::string& device() const noexcept { return about_->device; }
    const std::string& reason() const noexcept { return about_->reason; }
    int system_error() const noexcept { return about_->system_error; }

private:
    struct About {
        std::string device;
        std::string reason;
        int system_error;
    };
    std::shared_ptr<const About> about_;  // shared: copying cannot throw
};

// One note of the board layer (ostrelio_note.h): kind is OLINE_NOTE_*,
// system_error the system's code behind it (0 none), text the line stderr
// would have shown ("ostrelio: COM7: cannot open: ...").
struct Note {
    int kind;
    int system_error;
    std::string text;
};

// Sends the board layer's notes to handler instead of stderr; an empty
// function sends them to stderr again. The handler runs on the thread
// whose call made the note, one note at a time; once this returns, the
// handler set before is not running and is not called again. An exception
// it throws is dropped (it cannot cross the C library).
inline void set_note_handler(std::function<void(const Note&)> handler) {
    using Handler = std::function<void(const Note&)>;
    static std::mutex lock;
    // Never destroyed: a note made while the program ends still finds it.
    static auto* const current = new std::unique_ptr<Handler>();
    const std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<Handler> next =
        handler ? std::make_unique<Handler>(std::move(handler)) : nullptr;
    if (next) {
        oline_set_note_handler(
            [](void* context, int kind, int system_error, const char* text) {
                try {
                    (*static_cast<Handler*>(context))(Note{kind, system_error, text});
                } catch (...) {  // NOLINT(bugprone-empty-catch): nothing to give it to
                }
            },
            next.get());
    } else {
        oline_set_note_handler(nullptr, nullptr);
    }
    *current = std::move(next);  // the one replaced is no longer called
}

// The lock of COM3, one per program (see "Threads" above): every method
// that reaches the port holds it for its call. Take it around C calls made
// beside these objects; it is not recursive.
inline std::mutex& line_lock() {
    static std::mutex lock;
    return lock;
}

// A stored motion is called by its address in the controller's memory,
// motion * 0x1300 + 0x0BB8, sent in 3 bytes: a higher number would wrap
// onto another motion, so play_motion refuses it.
inline constexpr std::uint32_t kLastMotion = (0xFFFFFFu - 0x0BB8u) / 0x1300u;

// Bytes to send: any contiguous run of bytes, viewed, not copied. Made from
// a pointer and a size, a C array, or any container with data() and size()
// over 1-byte elements (std::vector, std::array, std::string, std::span
// under C++20...). The calls also take a braced list ({0x04, 0xFE, ...}).
class ByteView {
public:
    ByteView(const unsigned char* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <
        typename Container,
        typename Element =
            std::remove_pointer_t<decltype(std::data(std::declval<const Container&>()))>,
        typename = std::enable_if_t<sizeof(Element) == 1 && std::is_trivially_copyable_v<Element>>>
    // NOLINTNEXTLINE(google-explicit-constructor): any bytes, as the calls take them
    // cppcheck-suppress noExplicitConstructor ; converting is the point
    ByteView(const Container& bytes) noexcept
        : data_(
              reinterpret_cast<const unsigned char*>(std::data(bytes))),  // NOLINT: bytes as bytes
          size_(std::size(bytes)) {}

    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

namespace detail {

// The open link objects of both families, which share COM3, and the device
// the port is open on. Guarded by line_lock().
struct PortUsers {
    int open = 0;
    std::string device;
};

// The device the board layer opens: the line selected by value, else
// OSTRELIO_COM3, else its default.
inline std::string device_to_open() {
    const std::size_t n = oline_chosen(nullptr, 0);
    std::string name(n + 1, '\0');
    (void)oline_chosen(&name[0], name.size());
    name.resize(n);
    return name;
}

// The reason the board layer noted for this thread's last failed call
// (cleared before each call), and the system's code behind it.
inline std::string noted_reason(int* system_error) {
    const std::size_t n = oline_last_note(nullptr, 0, system_error);
    std::string reason(n + 1, '\0');
    (void)oline_last_note(&reason[0], reason.size(), system_error);
    reason.resize(n);
    return reason;
}

// Throws the exception of the kind the board library's table gives the
// message (ostrelio_failure.h); a PortError with the board layer's note.
[[noreturn]] inline void throw_error(int code, const std::string& message,
                                     const std::string& device) {
    switch (oline_failure_kind(message.c_str())) {
        case OLINE_FAILURE_ARGUMENT: throw ArgumentError(code, message);
        case OLINE_FAILURE_PORT:
        case OLINE_FAILURE_LINE_GONE: {
            int system_error = 0;
            std::string reason = noted_reason(&system_error);
            throw PortError(code, message, device, std::move(reason), system_error);
        }
        case OLINE_FAILURE_NO_RESPONSE:
        case OLINE_FAILURE_DAMAGED: throw NoResponse(code, message);
        default: throw Error(code, message);
    }
}

inline PortUsers& port_users() {
    static PortUsers users;
    return users;
}

// The record's error text, bounded by its size.
inline std::string error_text(const char (&error)[HALVO_ERROR_SIZE]) {
    const auto* end = static_cast<const char*>(std::memchr(error, '\0', HALVO_ERROR_SIZE));
    return std::string(error, end ? end : error + HALVO_ERROR_SIZE);
}

// What differs between the two families: the C calls every link has, and
// the class name in messages. (Functions, not function pointers as template
// arguments: the address of a DLL-imported function is no constant.)
template <typename Record>
struct Family;

template <>
struct Family<HalvoInstance> {
    static constexpr const char* kName = "halvo::Controller";
    static int close(HalvoInstance* r) { return halvo_close(r); }
    static int write(HalvoInstance* r, std::int32_t n) { return halvo_write(r, n); }
    static int read(HalvoInstance* r, std::int32_t n) { return halvo_read(r, n); }
    static int read_timeout(HalvoInstance* r, std::int32_t n, std::int32_t us) {
        return halvo_read_timeout(r, n, us);
    }
    static int purge(HalvoInstance* r) { return halvo_purge(r); }
};

template <>
struct Family<ICSData> {
    static constexpr const char* kName = "halvo::IcsLink";
    static int close(ICSData* r) { return ics_close(r); }
    static int write(ICSData* r, std::int32_t n) { return ics_write(r, n); }
    static int read(ICSData* r, std::int32_t n) { return ics_read(r, n); }
    static int read_timeout(ICSData* r, std::int32_t n, std::int32_t us) {
        return ics_read_timeout(r, n, us);
    }
    static int purge(ICSData* r) { return ics_purge(r); }
};

// Marks the constructors that take the family's open call.
struct OpenWith {};

using Guard = std::lock_guard<std::mutex>;

// The base of both link classes: owns one record and its share of the port,
// and carries what both families have alike. A failed open closes the port
// only when no other link object uses it (the C open leaves the port as far
// as it got). The record is held by a shared pointer so that a Servo can
// follow it when the link object moves (see Servo).
template <typename Record>
class Link {
    using F = Family<Record>;

public:
    Link(Link&&) noexcept = default;
    Link& operator=(Link&& other) noexcept {
        if (this != &other) {
            close();
            record_ = std::move(other.record_);
            device_ = std::move(other.device_);
        }
        return *this;
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { close(); }

    // Closes now instead of at destruction: gives up this object's share of
    // the port, closing COM3 when it was the last one. Twice does nothing.
    // Waits for a call another thread is making.
    void close() noexcept {
        if (!record_) return;
        const Guard lock(line_lock());
        PortUsers& users = port_users();
        if (--users.open == 0) F::close(record_.get());
        record_.reset();
    }
    bool is_open() const noexcept { return record_ != nullptr; }
    // The device COM3 is open on for this link ("" once closed).
    const std::string& device() const noexcept { return device_; }

    // The debug trace ("send N bytes: ..." / "recv N bytes: ..." on
    // standard output for every exchange); off after opening.
    void set_debug(bool on) {
        const Guard lock(line_lock());
        record().debug = on ? 1 : 0;
    }
    bool debug() const {
        const Guard lock(line_lock());
        return record().debug != 0;
    }

    // The record itself: swap buffer, last error text (and the controller's
    // cached options). Other threads' calls change them: hold line_lock()
    // while reading them after a call of your own.
    Record& record() { return get(); }
    const Record& record() const { return get(); }

    // ---- transport: bytes in, bytes out, through the record's swap buffer
    // Sends bytes and reads back their echo; the count sent. The whole count
    // goes to C, so the library itself refuses what its swap cannot hold,
    // with its own message, sending nothing.
    int write(ByteView bytes) {
        return run([&](Record* r) { return F::write(r, load(r, bytes)); });
    }
    int write(const unsigned char* data, std::size_t size) { return write(ByteView(data, size)); }
    int write(const Bytes& bytes) { return write(ByteView(bytes)); }
    // Exactly count bytes.
    Bytes read(std::int32_t count) {
        return exchange([&](Record* r) { return F::read(r, count); });
    }
    // Up to count bytes, as many as came within timeout_us (the line is
    // held that long).
    Bytes read_timeout(std::int32_t count, std::int32_t timeout_us) {
        return exchange([&](Record* r) { return F::read_timeout(r, count, timeout_us); });
    }
    void purge() {
        run([](Record* r) { return F::purge(r); });
    }

protected:
    template <typename Open>
    Link(OpenWith, Open open) : record_(std::make_shared<Record>()) {
        const Guard lock(line_lock());
        PortUsers& users = port_users();
        std::string opened_on = users.open > 0 ? users.device : device_to_open();
        oline_clear_note();
        const int result = open(record_.get());
        if (result < 0) {
            const std::string message = error_text(record_->error);
            if (users.open == 0) F::close(record_.get());
            throw_error(result, message, opened_on);
        }
        if (users.open++ == 0) users.device = opened_on;
        device_ = std::move(opened_on);
    }

    // One C call on the record under the line lock; its result, or the
    // record's error thrown for a negative one.
    template <typename Call>
    int run(Call call) {
        const Guard lock(line_lock());
        Record* r = &get();
        oline_clear_note();
        return check(r, call(r), device_);
    }

    // A call that leaves bytes in swap: swap[0..result).
    template <typename Call>
    Bytes exchange(Call call) {
        const Guard lock(line_lock());
        Record* r = &get();
        oline_clear_note();
        return received(r, check(r, call(r), device_));
    }

    // Throws the record's message for a negative result, else returns it.
    static int check(const Record* r, int result, const std::string& device) {
        if (result < 0) throw_error(result, error_text(r->error), device);
        return result;
    }

    // Puts bytes at the start of swap; the count to send.
    static std::int32_t load(Record* r, ByteView bytes) {
        if (bytes.size() > 0)
            std::memcpy(r->swap, bytes.data(), std::min(bytes.size(), sizeof r->swap));
        constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        return static_cast<std::int32_t>(std::min(bytes.size(), most));
    }

    // swap[0..count): what a read or an exchange received.
    static Bytes received(const Record* r, int count) {
        const auto& swap = r->swap;
        return Bytes(swap, swap + std::min(static_cast<std::size_t>(count), sizeof swap));
    }

    // For Servo: the record, shared, for as long as the link is open.
    std::weak_ptr<Record> share() const {
        get();
        return record_;
    }

private:
    Record& get() const {
        if (!record_) throw std::logic_error(std::string(F::kName) + ": the link is closed");
        return *record_;
    }

    std::shared_ptr<Record> record_;
    std::string device_;
};

}  // namespace detail

// A link to the robot's controller. Opening runs halvo_init: COM3 opened
// (or joined) at 115200 8E1, the acknowledge exchange, the options read.
// close(), is_open(), device(), set_debug(), debug(), record() and the
// transport calls write(), read(), read_timeout() and purge() come from
// detail::Link.
class Controller : public detail::Link<HalvoInstance> {
public:
    Controller() : Link(detail::OpenWith{}, [](HalvoInstance* r) { return halvo_init(r); }) {}
    // halvo_init_custom; the four integers are not used by the library.
    static Controller init_custom(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
        return Controller(detail::OpenWith{},
                          [=](HalvoInstance* r) { return halvo_init_custom(r, a, b, c, d); });
    }

    // One exchange; the reply as far as it came (possibly short or empty).
    Bytes trx(ByteView request, std::int32_t reply_len) {
        return exchange(
            [&](HalvoInstance* r) { return halvo_trx(r, load(r, request), reply_len); });
    }
    Bytes trx(const Bytes& request, std::int32_t reply_len) {
        return trx(ByteView(request), reply_len);
    }
    Bytes trx(const unsigned char* data, std::size_t size, std::int32_t reply_len) {
        return trx(ByteView(data, size), reply_len);
    }
    void ack() {
        run([](HalvoInstance* r) { return halvo_ack(r); });
    }
    std::array<unsigned char, 2> get_options() {
        const detail::Guard lock(line_lock());
        HalvoInstance* r = &record();
        oline_clear_note();
        check(r, halvo_get_options(r), device());
        return {r->options[0], r->options[1]};
    }

    // ---- controller memory
    // Analog port 0-10: a 10-bit value. ArgumentError for another port.
    int read_analog(unsigned port) {
        int value = 0;
        run([&](HalvoInstance* r) { return halvo_read_analog(r, &value, port); });
        return value;
    }
    unsigned read_pio() {
        unsigned value = 0;
        run([&](HalvoInstance* r) { return halvo_read_pio(r, &value); });
        return value;
    }
    void set_pio_direction(unsigned direction) {
        run([=](HalvoInstance* r) { return halvo_set_pio_direction(r, direction); });
    }
    unsigned get_pio_direction() {
        unsigned direction = 0;
        run([&](HalvoInstance* r) { return halvo_get_pio_direction(r, &direction); });
        return direction;
    }
    void write_pio(unsigned value) {
        run([=](HalvoInstance* r) { return halvo_write_pio(r, value); });
    }
    // Counter 0-10.
    void set_counter(unsigned counter, unsigned char value) {
        run([=](HalvoInstance* r) { return halvo_set_counter(r, counter, value); });
    }
    unsigned char get_counter(unsigned counter) {
        unsigned char value = 0;
        run([&](HalvoInstance* r) { return halvo_get_counter(r, &value, counter); });
        return value;
    }
    // Servo table entry 0-34, field 0-57.
    int get_servo_data(unsigned index, unsigned field) {
        return run([=](HalvoInstance* r) { return halvo_get_servo_data(r, index, field); });
    }
    int get_servo_pos(unsigned index) {
        return run([=](HalvoInstance* r) { return halvo_get_servo_pos(r, index); });
    }
    int get_servo_id(unsigned index) {
        return run([=](HalvoInstance* r) { return halvo_get_servo_id(r, index); });
    }
    int get_servo_setpos(unsigned index) {
        return run([=](HalvoInstance* r) { return halvo_get_servo_setpos(r, index); });
    }
    int get_servo_trim(unsigned index) {
        return run([=](HalvoInstance* r) { return halvo_get_servo_trim(r, index); });
    }

    // ---- motions and remote
    // Plays motion 0-kLastMotion and returns once it has ended or
    // timeout_us has run out, holding the line all that time. A motion
    // beyond kLastMotion throws ArgumentError (code 0), sending nothing.
    void play_motion(std::uint32_t motion, std::int32_t timeout_us) {
        if (motion > kLastMotion)
            throw ArgumentError(
                0, "motion: " + std::to_string(motion) + " is beyond the last motion, " +
                       std::to_string(kLastMotion) + " (its address would not fit in 24 bits)");
        run([=](HalvoInstance* r) { return halvo_play_motion(r, motion, timeout_us); });
    }
    void stop_motion() {
        run([](HalvoInstance* r) { return halvo_stop_motion(r); });
    }
    void krc3_buttons(std::uint32_t buttons, unsigned char data1, unsigned char data2,
                      unsigned char data3, unsigned char data4) {
        run([=](HalvoInstance* r) {
            return halvo_krc3_buttons(r, buttons, data1, data2, data3, data4);
        });
    }
    // mask[0] bit 0 is servo 0, ..., mask[4] bit 7 is servo 39.
    void send_ics_pos(const std::array<unsigned char, 5>& mask, std::uint32_t pos) {
        run([&](HalvoInstance* r) { return halvo_send_ics_pos(r, mask.data(), pos); });
    }

    // ---- packet utilities on the swap buffer (no I/O)
    // True when swap[n] is the 8-bit sum of swap[0..n); after trx, n is the
    // reply's size - 1 (hold line_lock() around both when threads share
    // the link).
    bool verify_checksum(std::int32_t n) {
        const detail::Guard lock(line_lock());
        return halvo_verify_checksum(&record(), n) == 0;
    }
    // Loads swap from hex text and returns the bytes of its complete digit
    // pairs (a trailing odd digit stays in swap after them). The text ends
    // at its first NUL, as in C. More than 512 digits: std::invalid_argument,
    // swap left as it was (the library has no message for it).
    Bytes load_asciihex(const std::string& text) {
        const detail::Guard lock(line_lock());
        HalvoInstance* r = &record();
        const int pairs = halvo_load_asciihex(r, text.c_str());
        if (pairs < 0)
            throw std::invalid_argument(
                "halvo::Controller::load_asciihex: more than 512 hex digits");
        return received(r, pairs);
    }

private:
    template <typename Open>
    Controller(detail::OpenWith with, Open open) : Link(with, open) {}
};

class Servo;

// A direct link to the ICS servos on the line. Opening runs ics_init: COM3
// opened (or joined) at 115200 8E1; nothing is sent. Servo commands take the
// servo's ID (0-31) first and return what the servo reports. close(),
// is_open(), device(), set_debug(), debug(), record() and the transport
// calls write(), read(), read_timeout() and purge() come from detail::Link.
class IcsLink : public detail::Link<ICSData> {
public:
    IcsLink() : Link(detail::OpenWith{}, [](ICSData* r) { return ics_init(r); }) {}

    // One servo of this link (see Servo).
    Servo servo(std::uint32_t id);

    // One exchange; the bytes that came (short and missing replies are no
    // failure here).
    Bytes trx_timeout(ByteView request, std::uint32_t reply_len, std::int32_t timeout_us) {
        return exchange([&](ICSData* r) {
            return ics_trx_timeout(r, count(r, request), reply_len, timeout_us);
        });
    }
    Bytes trx_timeout(const Bytes& request, std::uint32_t reply_len, std::int32_t timeout_us) {
        return trx_timeout(ByteView(request), reply_len, timeout_us);
    }
    Bytes trx(ByteView request, std::uint32_t reply_len) {
        return exchange([&](ICSData* r) { return ics_trx(r, count(r, request), reply_len); });
    }
    Bytes trx(const Bytes& request, std::uint32_t reply_len) {
        return trx(ByteView(request), reply_len);
    }
    Bytes trx(const unsigned char* data, std::size_t size, std::uint32_t reply_len) {
        return trx(ByteView(data, size), reply_len);
    }

    // ---- servo commands: each returns the position or value reported
    int pos(std::uint32_t id, std::uint32_t position) {
        return on(record_share(), id, ics_pos, position);
    }
    int hold(std::uint32_t id) { return on(record_share(), id, ics_hold); }
    int free(std::uint32_t id) { return on(record_share(), id, ics_free); }
    int get_stretch(std::uint32_t id) { return on(record_share(), id, ics_get_stretch); }
    int get_speed(std::uint32_t id) { return on(record_share(), id, ics_get_speed); }
    int get_current(std::uint32_t id) { return on(record_share(), id, ics_get_current); }
    int set_stretch(std::uint32_t id, unsigned char stretch) {
        return on(record_share(), id, ics_set_stretch, stretch);
    }
    int set_speed(std::uint32_t id, unsigned char speed) {
        return on(record_share(), id, ics_set_speed, speed);
    }
    int set_current_limit(std::uint32_t id, unsigned char limit) {
        return on(record_share(), id, ics_set_current_limit, limit);
    }
    // The ID of the one servo on the line (every servo answers).
    int get_id() {
        return run([](ICSData* r) { return ics_get_id(r); });
    }
    // Gives the one servo on the line the ID id.
    int set_id(std::uint32_t id) {
        return run([=](ICSData* r) { return ics_set_id(r, id); });
    }

private:
    friend class Servo;

    // A servo command on the record shared (the link's own, or a Servo's),
    // under the line lock; a closed link throws std::logic_error.
    template <typename Command, typename... Args>
    static int on(const std::weak_ptr<ICSData>& shared, std::uint32_t id, Command command,
                  Args... args) {
        const detail::Guard lock(line_lock());
        const std::shared_ptr<ICSData> r = shared.lock();
        if (!r) throw std::logic_error("halvo::IcsLink: the link is closed");
        oline_clear_note();
        const int result = command(r.get(), id, args...);
        if (result < 0) detail::throw_error(result, detail::error_text(r->error), device_of_port());
        return result;
    }
    std::weak_ptr<ICSData> record_share() const { return share(); }
    static std::string device_of_port() { return detail::port_users().device; }

    // The ICS exchange takes its send count unsigned.
    static std::uint32_t count(ICSData* r, ByteView request) {
        return static_cast<std::uint32_t>(load(r, request));
    }
};

// One servo on an IcsLink, by its ID. It shares the link's record: it keeps
// working when the IcsLink object is moved (into a growing std::vector,
// say), and throws std::logic_error ("halvo::IcsLink: the link is closed")
// once the link is closed or destroyed. It never dangles.
class Servo {
public:
    Servo(IcsLink& link, std::uint32_t id) : record_(link.record_share()), id_(id) {}

    std::uint32_t id() const noexcept { return id_; }

    int pos(std::uint32_t position) { return IcsLink::on(record_, id_, ics_pos, position); }
    int hold() { return IcsLink::on(record_, id_, ics_hold); }
    int free() { return IcsLink::on(record_, id_, ics_free); }
    int get_stretch() { return IcsLink::on(record_, id_, ics_get_stretch); }
    int get_speed() { return IcsLink::on(record_, id_, ics_get_speed); }
    int get_current() { return IcsLink::on(record_, id_, ics_get_current); }
    int set_stretch(unsigned char stretch) {
        return IcsLink::on(record_, id_, ics_set_stretch, stretch);
    }
    int set_speed(unsigned char speed) { return IcsLink::on(record_, id_, ics_set_speed, speed); }
    int set_current_limit(unsigned char limit) {
        return IcsLink::on(record_, id_, ics_set_current_limit, limit);
    }

private:
    std::weak_ptr<ICSData> record_;
    std::uint32_t id_;
};

inline Servo IcsLink::servo(std::uint32_t id) { return Servo(*this, id); }

}  // namespace halvo

#endif  // HALVO4_HPP
