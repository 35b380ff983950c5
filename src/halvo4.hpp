// halvo4.hpp: the C++ API of libhalvo4_COM3, header only, over the C calls
// of halvo4.h (which it includes). C++17.
//
//   halvo::Controller  owns a controller link (a HalvoInstance record)
//   halvo::IcsLink     owns a direct ICS link (an ICSData record)
//   halvo::Servo       one servo of an IcsLink, addressed by its ID
//   halvo::Error       what every failed call throws
//
// Constructors open the link (halvo_init, ics_init), destructors close it;
// link objects can be moved, not copied. Every C call has a method of the
// same name without its family prefix. Values come back as results; a
// failure throws halvo::Error with the library's message and the call's
// result. Nothing here speaks the protocol: each method is one C call plus
// the copying of its arguments and results.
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
// the port under every link, as it always does. Opening and closing link
// objects may happen on any thread; as in C, calls that use COM3 must not
// overlap.
//
// A method called on a closed or moved-from link throws std::logic_error
// and sends nothing.
#ifndef HALVO4_HPP
#define HALVO4_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "halvo4.hpp needs C++17"
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "halvo4.h"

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

namespace detail {

// The open link objects of both families, which share COM3.
struct PortUsers {
    std::mutex mutex;
    int open = 0;
};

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

// The base of both link classes: owns one record and its share of the port,
// and carries what both families have alike. A failed open closes the port
// only when no other link object uses it (the C open leaves the port as far
// as it got).
template <typename Record>
class Link {
    using F = Family<Record>;

public:
    Link(Link&&) noexcept = default;
    Link& operator=(Link&& other) noexcept {
        if (this != &other) {
            close();
            record_ = std::move(other.record_);
        }
        return *this;
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { close(); }

    // Closes now instead of at destruction: gives up this object's share of
    // the port, closing COM3 when it was the last one. Twice does nothing.
    void close() noexcept {
        if (!record_) return;
        PortUsers& users = port_users();
        {
            const std::lock_guard<std::mutex> lock(users.mutex);
            if (--users.open == 0) F::close(record_.get());
        }
        record_.reset();
    }
    bool is_open() const noexcept { return record_ != nullptr; }

    // The debug trace ("send N bytes: ..." / "recv N bytes: ..." on
    // standard output for every exchange); off after opening.
    void set_debug(bool on) { record().debug = on ? 1 : 0; }
    bool debug() const { return record().debug != 0; }

    // The record itself: swap buffer, last error text (and the controller's
    // cached options).
    Record& record() { return get(); }
    const Record& record() const { return get(); }

    // ---- transport: bytes in, bytes out, through the record's swap buffer
    // Sends bytes and reads back their echo; the count sent. The whole count
    // goes to C, so the library itself refuses what its swap cannot hold,
    // with its own message, sending nothing.
    int write(const Bytes& bytes) { return check(F::write(r(), load(bytes))); }
    // Exactly count bytes.
    Bytes read(std::int32_t count) { return received(check(F::read(r(), count))); }
    // Up to count bytes, as many as came within timeout_us.
    Bytes read_timeout(std::int32_t count, std::int32_t timeout_us) {
        return received(check(F::read_timeout(r(), count, timeout_us)));
    }
    void purge() { check(F::purge(r())); }

protected:
    template <typename Open>
    Link(OpenWith, Open open) : record_(std::make_unique<Record>()) {
        PortUsers& users = port_users();
        const std::lock_guard<std::mutex> lock(users.mutex);
        const int result = open(record_.get());
        if (result < 0) {
            const std::string message = error_text(record_->error);
            if (users.open == 0) F::close(record_.get());
            throw Error(result, message);
        }
        ++users.open;
    }

    Record* r() { return &get(); }

    // Throws the record's message for a negative result, else returns it.
    int check(int result) const {
        if (result < 0) throw Error(result, error_text(record_->error));
        return result;
    }

    // Puts bytes at the start of swap; the count to send.
    std::int32_t load(const Bytes& bytes) {
        auto& swap = record().swap;
        std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof swap), swap);
        constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        return static_cast<std::int32_t>(std::min(bytes.size(), most));
    }

    // swap[0..count): what a read or an exchange received.
    Bytes received(int count) const {
        const auto& swap = record().swap;
        return Bytes(swap, swap + std::min(static_cast<std::size_t>(count), sizeof swap));
    }

private:
    Record& get() const {
        if (!record_) throw std::logic_error(std::string(F::kName) + ": the link is closed");
        return *record_;
    }

    std::unique_ptr<Record> record_;
};

}  // namespace detail

// A link to the robot's controller. Opening runs halvo_init: COM3 opened
// (or joined) at 115200 8E1, the acknowledge exchange, the options read.
// close(), is_open(), set_debug(), debug(), record() and the transport
// calls write(), read(), read_timeout() and purge() come from detail::Link.
class Controller : public detail::Link<HalvoInstance> {
public:
    Controller() : Link(detail::OpenWith{}, [](HalvoInstance* r) { return halvo_init(r); }) {}
    // halvo_init_custom; the four integers are not used by the library.
    static Controller init_custom(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
        return Controller(detail::OpenWith{},
                          [=](HalvoInstance* r) { return halvo_init_custom(r, a, b, c, d); });
    }

    // One exchange; the reply as far as it came (possibly short or empty).
    Bytes trx(const Bytes& request, std::int32_t reply_len) {
        return received(check(halvo_trx(r(), load(request), reply_len)));
    }
    void ack() { check(halvo_ack(r())); }
    std::array<unsigned char, 2> get_options() {
        check(halvo_get_options(r()));
        return {record().options[0], record().options[1]};
    }

    // ---- controller memory
    int read_analog(unsigned port) {
        int value = 0;
        check(halvo_read_analog(r(), &value, port));
        return value;
    }
    unsigned read_pio() {
        unsigned value = 0;
        check(halvo_read_pio(r(), &value));
        return value;
    }
    void set_pio_direction(unsigned direction) { check(halvo_set_pio_direction(r(), direction)); }
    unsigned get_pio_direction() {
        unsigned direction = 0;
        check(halvo_get_pio_direction(r(), &direction));
        return direction;
    }
    void write_pio(unsigned value) { check(halvo_write_pio(r(), value)); }
    void set_counter(unsigned counter, unsigned char value) {
        check(halvo_set_counter(r(), counter, value));
    }
    unsigned char get_counter(unsigned counter) {
        unsigned char value = 0;
        check(halvo_get_counter(r(), &value, counter));
        return value;
    }
    int get_servo_data(unsigned index, unsigned field) {
        return check(halvo_get_servo_data(r(), index, field));
    }
    int get_servo_pos(unsigned index) { return check(halvo_get_servo_pos(r(), index)); }
    int get_servo_id(unsigned index) { return check(halvo_get_servo_id(r(), index)); }
    int get_servo_setpos(unsigned index) { return check(halvo_get_servo_setpos(r(), index)); }
    int get_servo_trim(unsigned index) { return check(halvo_get_servo_trim(r(), index)); }

    // ---- motions and remote
    // Returns once the motion has ended or timeout_us has run out.
    void play_motion(std::uint32_t motion, std::int32_t timeout_us) {
        check(halvo_play_motion(r(), motion, timeout_us));
    }
    void stop_motion() { check(halvo_stop_motion(r())); }
    void krc3_buttons(std::uint32_t buttons, unsigned char data1, unsigned char data2,
                      unsigned char data3, unsigned char data4) {
        check(halvo_krc3_buttons(r(), buttons, data1, data2, data3, data4));
    }
    // mask[0] bit 0 is servo 0, ..., mask[4] bit 7 is servo 39.
    void send_ics_pos(const std::array<unsigned char, 5>& mask, std::uint32_t pos) {
        check(halvo_send_ics_pos(r(), mask.data(), pos));
    }

    // ---- packet utilities on the swap buffer (no I/O)
    // True when swap[n] is the 8-bit sum of swap[0..n); after trx, n is the
    // reply's size - 1.
    bool verify_checksum(std::int32_t n) { return halvo_verify_checksum(r(), n) == 0; }
    // Loads swap from hex text and returns the bytes of its complete digit
    // pairs (a trailing odd digit stays in swap after them). The text ends
    // at its first NUL, as in C. More than 512 digits: std::invalid_argument,
    // swap left as it was (the library has no message for it).
    Bytes load_asciihex(const std::string& text) {
        const int pairs = halvo_load_asciihex(r(), text.c_str());
        if (pairs < 0)
            throw std::invalid_argument(
                "halvo::Controller::load_asciihex: more than 512 hex digits");
        return received(pairs);
    }

private:
    template <typename Open>
    Controller(detail::OpenWith with, Open open) : Link(with, open) {}
};

class Servo;

// A direct link to the ICS servos on the line. Opening runs ics_init: COM3
// opened (or joined) at 115200 8E1; nothing is sent. Servo commands take the
// servo's ID (0-31) first and return what the servo reports. close(),
// is_open(), set_debug(), debug(), record() and the transport calls write(),
// read(), read_timeout() and purge() come from detail::Link.
class IcsLink : public detail::Link<ICSData> {
public:
    IcsLink() : Link(detail::OpenWith{}, [](ICSData* r) { return ics_init(r); }) {}

    // One servo of this link; a view that must not outlive the link.
    Servo servo(std::uint32_t id);

    // One exchange; the bytes that came (short and missing replies are no
    // failure here).
    Bytes trx_timeout(const Bytes& request, std::uint32_t reply_len, std::int32_t timeout_us) {
        return received(check(ics_trx_timeout(r(), count(request), reply_len, timeout_us)));
    }
    Bytes trx(const Bytes& request, std::uint32_t reply_len) {
        return received(check(ics_trx(r(), count(request), reply_len)));
    }

    // ---- servo commands: each returns the position or value reported
    int pos(std::uint32_t id, std::uint32_t position) { return check(ics_pos(r(), id, position)); }
    int hold(std::uint32_t id) { return check(ics_hold(r(), id)); }
    int free(std::uint32_t id) { return check(ics_free(r(), id)); }
    int get_stretch(std::uint32_t id) { return check(ics_get_stretch(r(), id)); }
    int get_speed(std::uint32_t id) { return check(ics_get_speed(r(), id)); }
    int get_current(std::uint32_t id) { return check(ics_get_current(r(), id)); }
    int set_stretch(std::uint32_t id, unsigned char stretch) {
        return check(ics_set_stretch(r(), id, stretch));
    }
    int set_speed(std::uint32_t id, unsigned char speed) {
        return check(ics_set_speed(r(), id, speed));
    }
    int set_current_limit(std::uint32_t id, unsigned char limit) {
        return check(ics_set_current_limit(r(), id, limit));
    }
    // The ID of the one servo on the line (every servo answers).
    int get_id() { return check(ics_get_id(r())); }
    // Gives the one servo on the line the ID id.
    int set_id(std::uint32_t id) { return check(ics_set_id(r(), id)); }

private:
    // The ICS exchange takes its send count unsigned.
    std::uint32_t count(const Bytes& request) { return static_cast<std::uint32_t>(load(request)); }
};

// One servo on an IcsLink. Holds the link by pointer: it must not outlive
// the link, and it fails (std::logic_error) once the link is closed or
// moved from.
class Servo {
public:
    Servo(IcsLink& link, std::uint32_t id) : link_(&link), id_(id) {}

    std::uint32_t id() const noexcept { return id_; }

    int pos(std::uint32_t position) { return link_->pos(id_, position); }
    int hold() { return link_->hold(id_); }
    int free() { return link_->free(id_); }
    int get_stretch() { return link_->get_stretch(id_); }
    int get_speed() { return link_->get_speed(id_); }
    int get_current() { return link_->get_current(id_); }
    int set_stretch(unsigned char stretch) { return link_->set_stretch(id_, stretch); }
    int set_speed(unsigned char speed) { return link_->set_speed(id_, speed); }
    int set_current_limit(unsigned char limit) { return link_->set_current_limit(id_, limit); }

private:
    IcsLink* link_;
    std::uint32_t id_;
};

inline Servo IcsLink::servo(std::uint32_t id) { return Servo(*this, id); }

}  // namespace halvo

#endif  // HALVO4_HPP
