// Subcommands of the controller family (halvo_*), plus the two packet
// utilities that need no link.
#include <cstdint>
#include <cstdio>

#include "command.h"
#include "halvo4.hpp"
#include "output.h"

namespace halvo_cli {
namespace {

// Top of play's TIMEOUT_US range. The value goes through Args::i32, where anything larger would
// turn into a negative wait.
constexpr std::int64_t kI32Max = 0x7FFFFFFFLL;

// The range 0-255 matches Args::byte, whose cast then drops no bits: 256 is refused by the
// argument check instead of reaching the library as 0. ArgSpec keeps the bare pointers, so name
// and meaning must outlive the table, as string literals do.
ArgSpec byte_arg(const char* name, const char* meaning) {
    return {name, ArgKind::kNumber, 0, 255, meaning};
}

// The range admits the whole byte, not just the port mask, and the handlers pass the value on as
// typed: 255 is accepted although only 0x2F of it (47) names ports.
const ArgSpec kPioBits{"BITS", ArgKind::kNumber, 0, 255,
                       "ports are bits 0-3 and 5 (mask 0x2F); bits 4, 6, 7 are cleared"};
const ArgSpec kCounter{"COUNTER", ArgKind::kNumber, 0, 10, "counter number"};
const ArgSpec kIndex{"INDEX", ArgKind::kNumber, 0, 34, "servo table entry"};
// read and read-timeout print from the record's swap buffer, hence its size as the upper end. Zero
// is accepted too.
const ArgSpec kReadCount{"COUNT", ArgKind::kNumber, 0, HALVO_SWAP_SIZE, "bytes to read"};
// For a hex spec the maximum counts bytes, not a value. It takes all remaining words, so a row
// that uses it lists it last, as raw does after REPLY_LEN.
const ArgSpec kPacket{"HEX", ArgKind::kHex, 1, HALVO_SWAP_SIZE,
                      "packet bytes in hex, length byte and checksum included"};

// Prints the byte an unsigned-int out-pointer call delivered. Make the call
// before this one: as an argument beside the value it fills, the value may
// be read first.
int print_out(int result, unsigned int value) {
    // After a failure value may still be the caller's initial 0, which would look like a real
    // reading, so nothing is printed.
    if (result >= 0) print_value(static_cast<long>(value));
    return result;
}

int options(Session& s, const Args&) {
    // This call has no out-pointer: the option bytes land in the record, and are printed from
    // there only when the call succeeded.
    const int result = halvo_get_options(&s.controller);
    if (result >= 0) {
        print_value(s.controller.options[0]);
        print_value(s.controller.options[1]);
    }
    return result;
}

int analog(Session& s, const Args& a) {
    int value = 0;
    const int result = halvo_read_analog(&s.controller, &value, a.u32(0));
    if (result >= 0) print_value(value);
    return result;
}

int counter(Session& s, const Args& a) {
    unsigned char value = 0;
    // The call writes a single unsigned byte. It widens without a sign when passed to print_out,
    // so a counter of 200 prints as 200.
    const int result = halvo_get_counter(&s.controller, &value, a.u32(0));
    return print_out(result, value);
}

int send_pos(Session& s, const Args& a) {
    // The library consumes the mask while counting its bits; hand it a copy.
    unsigned char mask[5] = {a.byte(0), a.byte(1), a.byte(2), a.byte(3), a.byte(4)};
    // The first five numbers are the mask bytes and the sixth is the position: "send-pos 3 0 0 0 0
    // 7500" sends 7500 with the two lowest bits of mask byte 0 set.
    return halvo_send_ics_pos(&s.controller, mask, a.u32(5));
}

int raw(Session& s, const Args& a) {
    // raw_exchange sees only the buffer, its size and this callback, so the controller record
    // stays on this side of the call.
    return raw_exchange(
        a, s.controller.swap, sizeof s.controller.swap,
        [&s](int count, int reply_len) { return halvo_trx(&s.controller, count, reply_len); });
}

int checksum(Session& s, const Args& a) {
    // No link is opened for this command, so the record is used here without halvo_init; it only
    // serves to hold the packet.
    const int count = halvo_load_asciihex(&s.controller, a.hex.c_str());
    // Without at least one byte there is no checksum to look at, and count - 1 below would be
    // negative or worse.
    if (count < 1) return -1;
    // The second argument leaves out the checksum byte. For "04fe0608" count is 4 and 3 is passed:
    // 04 + fe + 06 is 0x108, whose low byte 08 matches the last byte.
    const int result = halvo_verify_checksum(&s.controller, count - 1);
    // Every nonzero result prints bad. It is also returned, so a negative one makes the subcommand
    // count as failed.
    std::printf(result == 0 ? "ok\n" : "bad\n");
    return result;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. The order of a row's number specs fixes the indices its handler uses: a.u32(1) is
// the second one. Reordering specs therefore means changing the handler as well, and an index past
// the end throws, because Args uses at().
const std::vector<Command>& controller_commands() {
    // One row per case.
    // clang-format off
    static const std::vector<Command> table = {
        {"ack", Family::kController, {}, "halvo_ack",
         "acknowledge exchange; prints ok",
         [](Session& s, const Args&) {
             // The exchange delivers no value, so success is shown by a fixed word; on failure
             // nothing is printed here and the negative result goes to the caller.
             const int r = halvo_ack(&s.controller);
             if (r >= 0) std::printf("ok\n");
             return r;
         }},
        {"options", Family::kController, {}, "halvo_get_options",
         "prints options bytes 0 and 1", options},
        {"pio", Family::kController, {}, "halvo_read_pio",
         "prints the PIO value bits",
         [](Session& s, const Args&) {
             unsigned int v = 0;
             const int result = halvo_read_pio(&s.controller, &v);
             return print_out(result, v);
         }},
        {"pio-write", Family::kController, {kPioBits}, "halvo_write_pio",
         "writes the PIO value bits",
         [](Session& s, const Args& a) { return halvo_write_pio(&s.controller, a.u32(0)); }},
        {"pio-dir", Family::kController, {}, "halvo_get_pio_direction",
         "prints the PIO direction bits (1 = output)",
         [](Session& s, const Args&) {
             unsigned int v = 0;
             const int result = halvo_get_pio_direction(&s.controller, &v);
             return print_out(result, v);
         }},
        {"pio-dir-set", Family::kController, {kPioBits}, "halvo_set_pio_direction",
         "writes the PIO direction bits (0 = input)",
         [](Session& s, const Args& a) { return halvo_set_pio_direction(&s.controller, a.u32(0)); }},
        {"analog", Family::kController, {{"PORT", ArgKind::kNumber, 0, 10, "analog input"}},
         "halvo_read_analog", "prints the value of an analog input", analog},
        {"counter", Family::kController, {kCounter}, "halvo_get_counter",
         "prints a counter", counter},
        {"counter-set", Family::kController, {kCounter, byte_arg("VALUE", "new counter byte")},
         "halvo_set_counter", "writes a counter",
         [](Session& s, const Args& a) { return halvo_set_counter(&s.controller, a.u32(0), a.byte(1)); }},
        {"servo-data", Family::kController,
         {kIndex, {"FIELD", ArgKind::kNumber, 0, 57, "byte offset into the entry"}},
         "halvo_get_servo_data", "prints the 16-bit word at a servo table field",
         [](Session& s, const Args& a) {
             // The word arrives as the return value, which also carries errors, so this goes
             // through print_result and not print_out. A FIELD of 57 means the word in bytes 57
             // and 58 of the entry.
             return print_result(halvo_get_servo_data(&s.controller, a.u32(0), a.u32(1)));
         }},
        {"servo-pos", Family::kController, {kIndex}, "halvo_get_servo_pos",
         "prints a servo's position (field 4)",
         [](Session& s, const Args& a) { return print_result(halvo_get_servo_pos(&s.controller, a.u32(0))); }},
        {"servo-id", Family::kController, {kIndex}, "halvo_get_servo_id",
         "prints a servo's ID (entry byte 1)",
         [](Session& s, const Args& a) { return print_result(halvo_get_servo_id(&s.controller, a.u32(0))); }},
        {"servo-setpos", Family::kController, {kIndex}, "halvo_get_servo_setpos",
         "prints a servo's set position (field 6)",
         [](Session& s, const Args& a) {
             return print_result(halvo_get_servo_setpos(&s.controller, a.u32(0)));
         }},
        {"servo-trim", Family::kController, {kIndex}, "halvo_get_servo_trim",
         "prints a servo's trim (field 2)",
         [](Session& s, const Args& a) { return print_result(halvo_get_servo_trim(&s.controller, a.u32(0))); }},
        {"play", Family::kController,
         {{"MOTION", ArgKind::kNumber, 0, halvo::kLastMotion,
           "stored motion number (its call address, MOTION * 0x1300 + 0x0BB8, has 24 bits)"},
          {"TIMEOUT_US", ArgKind::kNumber, 0, kI32Max, "longest wait for the motion's end, microseconds"}},
         "halvo_play_motion", "plays a stored motion and waits for its end or the timeout",
         [](Session& s, const Args& a) { return halvo_play_motion(&s.controller, a.u32(0), a.i32(1)); }},
        {"stop", Family::kController, {}, "halvo_stop_motion", "stops the running motion",
         [](Session& s, const Args&) { return halvo_stop_motion(&s.controller); }},
        {"krc3", Family::kController,
         {{"BUTTONS", ArgKind::kNumber, 0, 0xFFFF, "KRC3 button word"}, byte_arg("DATA1", "key data byte"),
          byte_arg("DATA2", "key data byte"), byte_arg("DATA3", "key data byte"),
          byte_arg("DATA4", "key data byte")},
         "halvo_krc3_buttons", "emulates a KRC3 key press",
         [](Session& s, const Args& a) {
             // The button word needs 16 bits and is read with u32; byte() would cut 0x0100 down to
             // 0. The four data bytes follow in the order they are typed.
             return halvo_krc3_buttons(&s.controller, a.u32(0), a.byte(1), a.byte(2), a.byte(3), a.byte(4));
         }},
        {"send-pos", Family::kController,
         {byte_arg("MASK0", "servo mask byte 0"), byte_arg("MASK1", "servo mask byte 1"),
          byte_arg("MASK2", "servo mask byte 2"), byte_arg("MASK3", "servo mask byte 3"),
          byte_arg("MASK4", "servo mask byte 4"), {"POS", ArgKind::kNumber, 0, 0xFFFF, "position"}},
         "halvo_send_ics_pos", "sends one position to every servo in a 40-bit mask", send_pos},
        {"raw", Family::kController,
         {{"REPLY_LEN", ArgKind::kNumber, 0, HALVO_SWAP_SIZE, "reply bytes to collect (one second)"}, kPacket},
         "halvo_load_asciihex, halvo_trx", "sends a packet and prints the reply bytes", raw},
        {"write", Family::kController, {kPacket}, "halvo_load_asciihex, halvo_write",
         "sends bytes and reads back their echo",
         [](Session& s, const Args& a) {
             // The callback gets only a byte count, since halvo_write has no buffer parameter: the
             // packet has to be in swap before it runs.
             return write_packet(a, s.controller.swap, sizeof s.controller.swap,
                                 [&s](int count) { return halvo_write(&s.controller, count); });
         }},
        {"read", Family::kController, {kReadCount}, "halvo_read", "reads exactly COUNT bytes; prints them",
         [](Session& s, const Args& a) {
             // Capturing by reference is fine as long as the callback is used only during this
             // call, while s and a are alive. COUNT is at most the swap size, so i32 leaves it
             // unchanged.
             return read_into(s.controller.swap, [&] { return halvo_read(&s.controller, a.i32(0)); });
         }},
        {"read-timeout", Family::kController, {kReadCount, kTimeout}, "halvo_read_timeout",
         "collects up to COUNT bytes within TIMEOUT_US; prints them",
         [](Session& s, const Args& a) {
             // Fewer than COUNT bytes may arrive before the timeout. read_into is not told COUNT,
             // so it has the callback's result to go by: with COUNT 64 and 10 bytes received, the
             // 64 appears only inside the callback.
             return read_into(s.controller.swap,
                              [&] { return halvo_read_timeout(&s.controller, a.i32(0), a.i32(1)); });
         }},
        {"purge", Family::kController, {}, "halvo_purge", "empties both FIFOs of the port",
         [](Session& s, const Args&) { return halvo_purge(&s.controller); }},
        {"checksum", Family::kNone, {kPacket}, "halvo_load_asciihex, halvo_verify_checksum",
         "checks a packet's last byte against its sum; prints ok or bad (no port)", checksum},
    };
    // clang-format on
    return table;
}

}  // namespace halvo_cli
