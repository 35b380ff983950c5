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
// both. The link objects share it honestly instead: a Controller and an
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

// The close call of each family. (A function, not a function pointer
// template argument: the address of a DLL-imported function is no constant.)
inline int close_record(HalvoInstance* record) { return halvo_close(record); }
inline int close_record(ICSData* record) { return ics_close(record); }

// Marks the constructors that take the family's open call.
struct OpenWith {};

// Owns one record and its share of the port. A failed open closes the port
// only when no other link object uses it (the C open leaves the port as far
// as it got).
template <typename Record>
class LinkRecord {
public:
    template <typename Open>
    LinkRecord(OpenWith, Open open) : record_(std::make_unique<Record>()) {
        PortUsers& users = port_users();
        const std::lock_guard<std::mutex> lock(users.mutex);
        const int result = open(record_.get());
        if (result < 0) {
            const std::string message = error_text(record_->error);
            if (users.open == 0) close_record(record_.get());
            throw Error(result, message);
        }
        ++users.open;
    }
    LinkRecord(LinkRecord&&) noexcept = default;
    LinkRecord& operator=(LinkRecord&& other) noexcept {
        if (this != &other) {
            release();
            record_ = std::move(other.record_);
        }
        return *this;
    }
    LinkRecord(const LinkRecord&) = delete;
    LinkRecord& operator=(const LinkRecord&) = delete;
    ~LinkRecord() { release(); }

    bool is_open() const noexcept { return record_ != nullptr; }

    // Gives up this object's share of the port; closes COM3 when it was the
    // last one.
    void release() noexcept {
        if (!record_) return;
        PortUsers& users = port_users();
        {
            const std::lock_guard<std::mutex> lock(users.mutex);
            if (--users.open == 0) close_record(record_.get());
        }
        record_.reset();
    }

    Record& get(const char* who) const {
        if (!record_) throw std::logic_error(std::string(who) + ": the link is closed");
        return *record_;
    }

    // Throws the record's message for a negative result, else returns it.
    int check(int result) const {
        if (result < 0) throw Error(result, error_text(record_->error));
        return result;
    }

    // Puts bytes at the start of swap and returns the count to send: all of
    // them, so that the library itself refuses a count its swap cannot hold
    // (with its own message, sending nothing).
    template <std::size_t N>
    static std::int32_t load(unsigned char (&swap)[N], const Bytes& bytes) {
        std::copy_n(bytes.begin(), std::min(bytes.size(), N), swap);
        constexpr auto most = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
        return static_cast<std::int32_t>(std::min(bytes.size(), most));
    }

    // swap[0..count): what a read or an exchange received.
    template <std::size_t N>
    static Bytes received(const unsigned char (&swap)[N], int count) {
        return Bytes(swap, swap + std::min(static_cast<std::size_t>(count), N));
    }

private:
    std::unique_ptr<Record> record_;
};

}  // namespace detail

// A link to the robot's controller. Opening runs halvo_init: COM3 opened
// (or joined) at 115200 8E1, the acknowledge exchange, the options read.
class Controller {
public:
    Controller() : link_(detail::OpenWith{}, [](HalvoInstance* r) { return halvo_init(r); }) {}
    // halvo_init_custom; the four integers are not used by the library.
    static Controller init_custom(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
        return Controller(detail::OpenWith{},
                          [=](HalvoInstance* r) { return halvo_init_custom(r, a, b, c, d); });
    }

    // Closes now instead of at destruction; closing twice does nothing.
    void close() noexcept { link_.release(); }
    bool is_open() const noexcept { return link_.is_open(); }

    // The debug trace ("send N bytes: ..." / "recv N bytes: ..." on
    // standard output for every exchange); off after opening.
    void set_debug(bool on) { record().debug = on ? 1 : 0; }
    bool debug() const { return record().debug != 0; }

    // The record itself: swap buffer, last error text, cached options.
    HalvoInstance& record() { return link_.get("halvo::Controller"); }
    const HalvoInstance& record() const { return link_.get("halvo::Controller"); }

    // ---- transport: bytes in, bytes out, through the record's swap buffer
    int write(const Bytes& bytes) { return call(halvo_write(r(), load(bytes))); }
    Bytes read(std::int32_t count) { return received(call(halvo_read(r(), count))); }
    Bytes read_timeout(std::int32_t count, std::int32_t timeout_us) {
        return received(call(halvo_read_timeout(r(), count, timeout_us)));
    }
    void purge() { call(halvo_purge(r())); }
    // One exchange; the reply as far as it came (possibly short or empty).
    Bytes trx(const Bytes& request, std::int32_t reply_len) {
        return received(call(halvo_trx(r(), load(request), reply_len)));
    }
    void ack() { call(halvo_ack(r())); }
    std::array<unsigned char, 2> get_options() {
        call(halvo_get_options(r()));
        return {record().options[0], record().options[1]};
    }

    // ---- controller memory
    int read_analog(unsigned port) {
        int value = 0;
        call(halvo_read_analog(r(), &value, port));
        return value;
    }
    unsigned read_pio() {
        unsigned value = 0;
        call(halvo_read_pio(r(), &value));
        return value;
    }
    void set_pio_direction(unsigned direction) { call(halvo_set_pio_direction(r(), direction)); }
    unsigned get_pio_direction() {
        unsigned direction = 0;
        call(halvo_get_pio_direction(r(), &direction));
        return direction;
    }
    void write_pio(unsigned value) { call(halvo_write_pio(r(), value)); }
    void set_counter(unsigned counter, unsigned char value) {
        call(halvo_set_counter(r(), counter, value));
    }
    unsigned char get_counter(unsigned counter) {
        unsigned char value = 0;
        call(halvo_get_counter(r(), &value, counter));
        return value;
    }
    int get_servo_data(unsigned index, unsigned field) {
        return call(halvo_get_servo_data(r(), index, field));
    }
    int get_servo_pos(unsigned index) { return call(halvo_get_servo_pos(r(), index)); }
    int get_servo_id(unsigned index) { return call(halvo_get_servo_id(r(), index)); }
    int get_servo_setpos(unsigned index) { return call(halvo_get_servo_setpos(r(), index)); }
    int get_servo_trim(unsigned index) { return call(halvo_get_servo_trim(r(), index)); }

    // ---- motions and remote
    // Returns once the motion has ended or timeout_us has run out.
    void play_motion(std::uint32_t motion, std::int32_t timeout_us) {
        call(halvo_play_motion(r(), motion, timeout_us));
    }
    void stop_motion() { call(halvo_stop_motion(r())); }
    void krc3_buttons(std::uint32_t buttons, unsigned char data1, unsigned char data2,
                      unsigned char data3, unsigned char data4) {
        call(halvo_krc3_buttons(r(), buttons, data1, data2, data3, data4));
    }
    // mask[0] bit 0 is servo 0, ..., mask[4] bit 7 is servo 39.
    void send_ics_pos(const std::array<unsigned char, 5>& mask, std::uint32_t pos) {
        call(halvo_send_ics_pos(r(), mask.data(), pos));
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
    using Link = detail::LinkRecord<HalvoInstance>;

    template <typename Open>
    Controller(detail::OpenWith with, Open open) : link_(with, open) {}

    HalvoInstance* r() { return &record(); }
    int call(int result) const { return link_.check(result); }
    std::int32_t load(const Bytes& bytes) { return Link::load(record().swap, bytes); }
    Bytes received(int count) const { return Link::received(record().swap, count); }

    Link link_;
};

class Servo;

// A direct link to the ICS servos on the line. Opening runs ics_init: COM3
// opened (or joined) at 115200 8E1; nothing is sent. Servo commands take the
// servo's ID (0-31) first and return what the servo reports.
class IcsLink {
public:
    IcsLink() : link_(detail::OpenWith{}, [](ICSData* r) { return ics_init(r); }) {}

    void close() noexcept { link_.release(); }
    bool is_open() const noexcept { return link_.is_open(); }

    void set_debug(bool on) { record().debug = on ? 1 : 0; }
    bool debug() const { return record().debug != 0; }

    ICSData& record() { return link_.get("halvo::IcsLink"); }
    const ICSData& record() const { return link_.get("halvo::IcsLink"); }

    // One servo of this link; a view that must not outlive the link.
    Servo servo(std::uint32_t id);

    // ---- transport
    int write(const Bytes& bytes) { return call(ics_write(r(), load(bytes))); }
    Bytes read(std::int32_t count) { return received(call(ics_read(r(), count))); }
    Bytes read_timeout(std::int32_t count, std::int32_t timeout_us) {
        return received(call(ics_read_timeout(r(), count, timeout_us)));
    }
    void purge() { call(ics_purge(r())); }
    // One exchange; the bytes that came (short and missing replies are no
    // failure here).
    Bytes trx_timeout(const Bytes& request, std::uint32_t reply_len, std::int32_t timeout_us) {
        return received(call(ics_trx_timeout(r(), unsigned_count(request), reply_len, timeout_us)));
    }
    Bytes trx(const Bytes& request, std::uint32_t reply_len) {
        return received(call(ics_trx(r(), unsigned_count(request), reply_len)));
    }

    // ---- servo commands: each returns the position or value reported
    int pos(std::uint32_t id, std::uint32_t position) { return call(ics_pos(r(), id, position)); }
    int hold(std::uint32_t id) { return call(ics_hold(r(), id)); }
    int free(std::uint32_t id) { return call(ics_free(r(), id)); }
    int get_stretch(std::uint32_t id) { return call(ics_get_stretch(r(), id)); }
    int get_speed(std::uint32_t id) { return call(ics_get_speed(r(), id)); }
    int get_current(std::uint32_t id) { return call(ics_get_current(r(), id)); }
    int set_stretch(std::uint32_t id, unsigned char stretch) {
        return call(ics_set_stretch(r(), id, stretch));
    }
    int set_speed(std::uint32_t id, unsigned char speed) {
        return call(ics_set_speed(r(), id, speed));
    }
    int set_current_limit(std::uint32_t id, unsigned char limit) {
        return call(ics_set_current_limit(r(), id, limit));
    }
    // The ID of the one servo on the line (every servo answers).
    int get_id() { return call(ics_get_id(r())); }
    // Gives the one servo on the line the ID id.
    int set_id(std::uint32_t id) { return call(ics_set_id(r(), id)); }

private:
    using Link = detail::LinkRecord<ICSData>;

    ICSData* r() { return &record(); }
    int call(int result) const { return link_.check(result); }
    std::int32_t load(const Bytes& bytes) { return Link::load(record().swap, bytes); }
    std::uint32_t unsigned_count(const Bytes& bytes) {
        return static_cast<std::uint32_t>(load(bytes));
    }
    Bytes received(int count) const { return Link::received(record().swap, count); }

    Link link_;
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
