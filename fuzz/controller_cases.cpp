// The controller family under fuzzing: every call with the arguments the
// input chose, and what its result must say.
#include <cstring>
#include <iterator>
#include <memory>

#include "command_case.h"
#include "expect.h"
#include "out_param.h"

namespace fuzz_commands {
namespace {

// Held as unsigned so that the count checks below compare unsigned with unsigned.
constexpr std::uint32_t kSwap = HALVO_SWAP_SIZE;

// The input supplies raw 32-bit values while many calls take signed ones: 0xFFFFFFFF arrives as
// -1, which is how negative counts are reached.
std::int32_t as_signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }
// Low byte first: the bytes 0x34 0x12 give 0x1234, or 4660. The result is always within 0 to
// 65535.
int word_at(const unsigned char* bytes) { return bytes[0] | bytes[1] << 8; }

// For calls that report only success or failure; a count or any other negative value is an error
// here.
void expect_command_result(int result) { FUZZ_EXPECT(result == 0 || result == -1); }

// Reads deliver through their out-pointer only on success.
template <typename T>
void expect_delivery(int result, const OutParam<T>& out) {
    // Must run after the call, since it looks at what the call left in the out-parameter. A failed
    // call has to leave it as it was, and a null one is checked the same way even on success.
    expect_command_result(result);
    if (result != 0 || out.is_null()) FUZZ_EXPECT(out.untouched());
}

// A send count, or a write's count, goes out as unsigned.
bool refused_send(std::int32_t count) { return static_cast<std::uint32_t>(count) > kSwap; }
// A reply length counts only when positive.
bool refused_reply(std::int32_t count) {
    // A negative reply length is not refused, unlike a negative send count: -1 as a send count
    // becomes 4294967295, which is far above the limit.
    return count > 0 && static_cast<std::uint32_t>(count) > kSwap;
}

// A refused call must fail with exactly the given message. Otherwise the result is -1 or a count
// from 0 to most, with a negative most treated as 0: for most = -3 only -1 and 0 pass.
void expect_count(const Case& c, int result, std::int32_t most, const char* refusal, bool refused) {
    if (refused) return expect_refusal(c, result, c.halvo->error, refusal);
    FUZZ_EXPECT(result == -1 || (result >= 0 && result <= (most > 0 ? most : 0)));
}

// Shared by the reads that differ only in the function called. Index 34 is the last one accepted;
// 35 must be refused with the index message.
int servo_word(Case& c, int (*call)(HalvoInstance*, unsigned int)) {
    const int result = call(c.halvo, c.arg[0]);
    if (c.arg[0] > 34) {
        expect_refusal(c, result, c.halvo->error, "Invalid servo index");
    } else {
        FUZZ_EXPECT(result == -1 || (result >= 0 && result <= 0xFFFF));
        // The result must agree with the reply still in the swap buffer, where the data starts at
        // byte 2. Bytes 0x4C 0x1D there must come back as 7500.
        if (result >= 0) FUZZ_EXPECT(result == word_at(c.halvo->swap + 2));
    }
    return result;
}

// The PIO reads deliver the first data byte with only the port bits.
int pio_bits(Case& c, int (*call)(HalvoInstance*, unsigned int*)) {
    // Passes either a real target or null, as the input chose, so both paths of the call are
    // tried.
    OutParam<unsigned int> out(c.null_out);
    const int result = call(c.halvo, out.get());
    expect_delivery(result, out);
    // The mask 0x2F keeps bits 0 to 3 and bit 5. A reply byte of 0xFF must be delivered as 0x2F,
    // and 0xD0 as 0.
    if (result == 0 && !out.is_null()) FUZZ_EXPECT(out.value() == (c.halvo->swap[2] & 0x2Fu));
    return result;
}

// Takes the result of an open call that has already been made and checks the record it left. The
// debug flag must be zero even when the open failed.
int run_init(Case& c, int result) {
    expect_command_result(result);
    FUZZ_EXPECT(c.halvo->debug == 0);
    // After a successful open the cached options must equal the two data bytes of the last reply,
    // which is therefore expected to be the option packet.
    if (result == 0) FUZZ_EXPECT(std::memcmp(c.halvo->options, c.halvo->swap + 2, 2) == 0);
    return result;
}

// Both open calls use this list, and the first three texts name halvo_init_custom even when
// halvo_init was called. The last two are the same texts that halvo_ack and halvo_get_options list
// as their own.
const char* const kOpen[] = {
    "ERROR: halvo_init_custom: Initial COM3 failed.\n",
    "ERROR: halvo_init_custom: Set BaudRate 115200 failed.\n",
    "ERROR: halvo_init_custom: Set line parameters failed.\n",
    "Invalid ACK byte from robot.",
    "Response was not an option packet",
};

// One row per case.

// clang-format off
const std::vector<Command> kCommands = {
    {"halvo_init", Family::controller, true, true, false,
     {std::begin(kOpen), std::end(kOpen)},
     [](Case& c) { return run_init(c, halvo_init(c.halvo)); }},
    {"halvo_init_custom", Family::controller, true, true, false,
     {std::begin(kOpen), std::end(kOpen)},
     [](Case& c) {
         // All four arguments go in unfiltered, so negative and very large values reach the call
         // too.
         return run_init(c, halvo_init_custom(c.halvo, as_signed(c.arg[0]), as_signed(c.arg[1]),
                                              as_signed(c.arg[2]), as_signed(c.arg[3])));
     }},
    {"halvo_close", Family::controller, false, false, true, {},
     [](Case& c) {
         const int result = halvo_close(c.halvo);
         FUZZ_EXPECT(result == 0);
         // Compares the whole record byte for byte with the copy taken before the call, so closing
         // may change neither the error text nor the swap buffer.
         FUZZ_EXPECT(std::memcmp(c.halvo, &c.halvo_before, sizeof c.halvo_before) == 0);
         return result;
     }},
    {"halvo_write", Family::controller, false, false, true,
     {"ERROR: halvo_write: Write to COM3 failed.\n", "ERROR: halvo_write: Clear loopback failed.\n",
      "ERROR: halvo_write: Count exceeds swap buffer.\n"},
     [](Case& c) {
         // A write is all or nothing: a count of 5 may give 5 or -1 but never 3. A count of 0 is
         // allowed, while a negative one must be refused as too large.
         const std::int32_t count = as_signed(c.arg[0]);
         const int result = halvo_write(c.halvo, count);
         if (refused_send(count))
             expect_refusal(c, result, c.halvo->error, "ERROR: halvo_write: Count exceeds swap buffer.\n");
         else
             FUZZ_EXPECT(result == -1 || result == count);
         return result;
     }},
    {"halvo_read", Family::controller, false, false, true,
     {"ERROR: halvo_read: Read from COM3 failed.\n", "ERROR: halvo_read: Count exceeds swap buffer.\n"},
     [](Case& c) {
         // Uses the same limit as a write, because here a negative count is refused too. That
         // differs from halvo_read_timeout, which accepts one.
         const std::int32_t count = as_signed(c.arg[0]);
         const int result = halvo_read(c.halvo, count);
         if (refused_send(count))
             expect_refusal(c, result, c.halvo->error, "ERROR: halvo_read: Count exceeds swap buffer.\n");
         else
             FUZZ_EXPECT(result == -1 || result == count);
         return result;
     }},
    {"halvo_read_timeout", Family::controller, false, false, true,
     {"ERROR: halvo_read_timeout: Read from COM3 failed.\n",
      "ERROR: halvo_read_timeout: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const std::int32_t count = as_signed(c.arg[0]);
         const int result = halvo_read_timeout(c.halvo, count, as_signed(c.arg[1]));
         // Stricter than the range check that follows, which would also let -1 through: asking for
         // nothing must succeed with 0.
         if (count <= 0) FUZZ_EXPECT(result == 0);
         // Unlike halvo_read, a partial result is fine here: for a count of 8, anything from 0 to
         // 8 or -1 passes.
         expect_count(c, result, count, "ERROR: halvo_read_timeout: Count exceeds swap buffer.\n",
                      refused_reply(count));
         return result;
     }},
    {"halvo_purge", Family::controller, true, false, true, {},
     [](Case& c) {
         const int result = halvo_purge(c.halvo);
         // Purging takes no argument from the input, so the result is all there is to check here.
         expect_command_result(result);
         return result;
     }},
    {"halvo_trx", Family::controller, true, false, true,
     {"ERROR: halvo_trx: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const std::int32_t send = as_signed(c.arg[0]);
         const std::int32_t reply = as_signed(c.arg[1]);
         const int result = halvo_trx(c.halvo, send, reply);
         // Either length can cause the refusal, but only the reply length bounds the result. A
         // send of 4 with a reply of -1 is not refused and must give 0 or -1.
         expect_count(c, result, reply, "ERROR: halvo_trx: Count exceeds swap buffer.\n",
                      refused_send(send) || refused_reply(reply));
         return result;
     }},
    {"halvo_ack", Family::controller, true, false, true, {"Invalid ACK byte from robot."},
     [](Case& c) {
         const int result = halvo_ack(c.halvo);
         expect_command_result(result);
         // Success is claimed only when the data byte of the reply is the acknowledge code 0x06.
         if (result == 0) FUZZ_EXPECT(c.halvo->swap[2] == 0x06);
         return result;
     }},
    {"halvo_get_options", Family::controller, true, false, false, {"Response was not an option packet"},
     [](Case& c) {
         const int result = halvo_get_options(c.halvo);
         expect_command_result(result);
         // On success the cache must hold the new reply bytes; on failure it must still hold what
         // it had before the call, so a bad reply cannot leave it half changed.
         const unsigned char* expected = result == 0 ? c.halvo->swap + 2 : c.halvo_before.options;
         FUZZ_EXPECT(std::memcmp(c.halvo->options, expected, 2) == 0);
         return result;
     }},
    {"halvo_read_analog", Family::controller, true, false, true,
     {"Invalid analog port number", "Response was not analog values"},
     [](Case& c) {
         OutParam<int> out(c.null_out);
         const int result = halvo_read_analog(c.halvo, out.get(), c.arg[0]);
         // Ports 0 to 10 are accepted. The delivery check below runs for a refused port as well,
         // so a refusal must also leave the out-parameter alone.
         if (c.arg[0] > 10) expect_refusal(c, result, c.halvo->error, "Invalid analog port number");
         expect_delivery(result, out);
         // Two 16-bit two's-complement words added up.
         if (result == 0 && !out.is_null()) FUZZ_EXPECT(out.value() >= -65536 && out.value() <= 65534);
         return result;
     }},
    {"halvo_read_pio", Family::controller, true, false, true, {"Response was not digital values"},
     [](Case& c) { return pio_bits(c, halvo_read_pio); }},
    {"halvo_set_pio_direction", Family::controller, true, false, true, {"Response was not valid"},
     [](Case& c) {
         // There is no refusal message for this argument, so any 32-bit value has to be accepted
         // and may fail only through the exchange.
         const int result = halvo_set_pio_direction(c.halvo, c.arg[0]);
         expect_command_result(result);
         return result;
     }},
    {"halvo_get_pio_direction", Family::controller, true, false, true, {"Response was invalid"},
     [](Case& c) { return pio_bits(c, halvo_get_pio_direction); }},
    {"halvo_write_pio", Family::controller, true, false, true, {"Response was not valid"},
     [](Case& c) {
         // As with the direction call, no value is refused, however many bits beyond the port's
         // own are set.
         const int result = halvo_write_pio(c.halvo, c.arg[0]);
         expect_command_result(result);
         return result;
     }},
    {"halvo_set_counter", Family::controller, true, false, true,
     {"Invalid counter number", "Response was not valid"},
     [](Case& c) {
         // The cast keeps only the low byte of the value, so 0x1FF is sent on as 0xFF. The counter
         // number stays whole, so a large one is refused and not wrapped into range.
         const int result = halvo_set_counter(c.halvo, c.arg[0], static_cast<unsigned char>(c.arg[1]));
         if (c.arg[0] > 10) expect_refusal(c, result, c.halvo->error, "Invalid counter number");
         expect_command_result(result);
         return result;
     }},
    {"halvo_get_counter", Family::controller, true, false, true,
     {"Invalid counter number", "Response was not valid."},
     [](Case& c) {
         OutParam<unsigned char> out(c.null_out);
         const int result = halvo_get_counter(c.halvo, out.get(), c.arg[0]);
         // Counter 10 is the last one accepted, as in halvo_set_counter.
         if (c.arg[0] > 10) expect_refusal(c, result, c.halvo->error, "Invalid counter number");
         expect_delivery(result, out);
         // The delivered value is compared with the reply's own data byte, which catches a read
         // from the wrong offset.
         if (result == 0 && !out.is_null()) FUZZ_EXPECT(out.value() == c.halvo->swap[2]);
         return result;
     }},
    {"halvo_get_servo_data", Family::controller, true, false, true,
     {"Invalid servo index", "Invalid servo field", "Response was not valid"},
     [](Case& c) {
         const int result = halvo_get_servo_data(c.halvo, c.arg[0], c.arg[1]);
         // The index is judged before the field: with index 40 and field 60 both out of range, the
         // index message is the one expected.
         if (c.arg[0] > 34) {
             expect_refusal(c, result, c.halvo->error, "Invalid servo index");
         } else if (c.arg[1] > 57) {
             expect_refusal(c, result, c.halvo->error, "Invalid servo field");
         } else {
             // The value is an unsigned word, so -1 can only mean failure: reply bytes 0xFF 0xFF
             // must come back as 65535.
             FUZZ_EXPECT(result == -1 || (result >= 0 && result <= 0xFFFF));
             if (result >= 0) FUZZ_EXPECT(result == word_at(c.halvo->swap + 2));
         }
         return result;
     }},
    {"halvo_get_servo_pos", Family::controller, true, false, true,
     {"Invalid servo index", "Response was not valid"},
     [](Case& c) { return servo_word(c, halvo_get_servo_pos); }},
    {"halvo_get_servo_setpos", Family::controller, true, false, true,
     {"Invalid servo index", "Response was not valid"},
     [](Case& c) { return servo_word(c, halvo_get_servo_setpos); }},
    {"halvo_get_servo_trim", Family::controller, true, false, true,
     {"Invalid servo index", "Response was not valid"},
     [](Case& c) { return servo_word(c, halvo_get_servo_trim); }},
    {"halvo_get_servo_id", Family::controller, true, false, true,
     {"Invalid servo index", "Response was not valid"},
     [](Case& c) {
         // Cannot go through servo_word, which would compare two bytes of the reply where this
         // call returns one.
         const int result = halvo_get_servo_id(c.halvo, c.arg[0]);
         if (c.arg[0] > 34) {
             expect_refusal(c, result, c.halvo->error, "Invalid servo index");
         } else {
             // The ID is entry byte 1 alone, never a word.
             FUZZ_EXPECT(result == -1 || (result >= 0 && result <= 0xFF));
             // With reply bytes 0x05 0x01 the result must be 5, where a word would give 261.
             if (result >= 0) FUZZ_EXPECT(result == c.halvo->swap[2]);
         }
         return result;
     }},
    {"halvo_play_motion", Family::controller, true, false, false,
     {"Bad response trying to stop EEPROM.", "Bad response trying to call the motion.",
      "Bad response while trying to restart EEPROM.", "Response was not an option packet"},
     [](Case& c) {
         // The row lists the option packet message and does not require the cached options to stay
         // the same, unlike the row for halvo_stop_motion.
         const int result = halvo_play_motion(c.halvo, c.arg[0], as_signed(c.arg[1]));
         expect_command_result(result);
         return result;
     }},
    {"halvo_stop_motion", Family::controller, true, false, true, {"Response was not valid."},
     [](Case& c) {
         const int result = halvo_stop_motion(c.halvo);
         // Takes no argument from the input, so only the reply can make this call fail.
         expect_command_result(result);
         return result;
     }},
    {"halvo_krc3_buttons", Family::controller, true, false, true,
     {"Bad response trying emulate KRC3 keypress."},
     [](Case& c) {
         // Uses the first four of the five mask bytes, each passed by value, so there is no buffer
         // to check afterwards.
         const int result = halvo_krc3_buttons(c.halvo, c.arg[0], c.mask[0], c.mask[1], c.mask[2], c.mask[3]);
         expect_command_result(result);
         return result;
     }},
    {"halvo_send_ics_pos", Family::controller, true, false, true, {"Response was not valid"},
     [](Case& c) {
         // Exactly five bytes on the heap: a read past the mask is caught.
         const auto mask = std::make_unique<unsigned char[]>(5);
         // A fresh copy for each call leaves the original in the case to compare with afterwards,
         // which shows that the call did not write to the mask.
         std::memcpy(mask.get(), c.mask, 5);
         const int result = halvo_send_ics_pos(c.halvo, mask.get(), c.arg[0]);
         expect_command_result(result);
         FUZZ_EXPECT(std::memcmp(mask.get(), c.mask, 5) == 0);
         return result;
     }},
};
// clang-format on

}  // namespace

// The table is built during static initialisation of this file, so it must not be asked for from
// another file's static initialiser. The reference then stays valid until the program ends.
const std::vector<Command>& controller_commands() { return kCommands; }

}  // namespace fuzz_commands
