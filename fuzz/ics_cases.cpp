// The ICS family under fuzzing: every call with the arguments the input
// chose, and what its result must say.
#include <cstring>

#include "command_case.h"
#include "expect.h"

namespace fuzz_commands {
namespace {

// Holds the table of ICS commands to fuzz: each row carries a command's name, flags, texts and a
// function that makes the call and checks it. The function takes its arguments from the Case,
// calls the library first and judges afterwards. Arguments out of range must end in a refusal,
// checked by expect_refusal against c.ics->error; otherwise the result must be a failure or fit
// the counts asked for or the reply left in c.ics->swap. servo_query and parameter_write hold the
// checks that several rows share.
constexpr std::uint32_t kSwap = ICS_SWAP_SIZE;

// The bits stay as they are, so 0xFFFFFFFF becomes -1 and calls with a signed count or timeout
// meet negative values too.
std::int32_t as_signed(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Two 7-bit halves, the high one first: bytes 0x3A and 0x4C give 58 * 128 + 76 = 7500. The masks
// drop each top bit, so 16383 is the most that can come out.
int position_of(const unsigned char* reply) { return ((reply[1] & 0x7F) << 7) | (reply[2] & 0x7F); }
// The third byte is taken whole, without a mask, which is why callers allow results up to 0xFF.
int parameter_of(const unsigned char* reply) { return reply[2]; }
// The ID is in the low five bits of the first byte: 0xE5 gives 5, and nothing above 31 is
// possible.
int id_of(const unsigned char* reply) { return reply[0] & 0x1F; }

// A servo that did not answer in full is a failure, never a decoded 0.
const char* const kNoReply = "No response from servo.";
const char* const kShortReply = "Incomplete response from servo.";
const char* const kBadId = "Invalid servo ID > 31.";

// The ICS counts are unsigned: a negative one is a huge one.
bool refused(std::int32_t count) { return static_cast<std::uint32_t>(count) > kSwap; }

// For calls that move all of count or fail: a short transfer, such as 3 of 8 bytes, breaks the
// expectation.
void expect_transfer(const Case& c, int result, std::int32_t count, const char* refusal) {
    // A count of -1 turns into 4294967295 and must be refused, so below this line a result of -1
    // can only mean failure.
    if (refused(count)) return expect_refusal(c, result, c.ics->error, refusal);
    FUZZ_EXPECT(result == -1 || result == count);
}

// A command's result is -1 or what the reply in the swap buffer decodes to,
// within the range the decoding allows.
void expect_decoded(const Case& c, int result, int (*decode)(const unsigned char*), int most) {
    // Bounded on its own as well, so a result below -1 is caught although the next line would skip
    // it.
    FUZZ_EXPECT(result == -1 || (result >= 0 && result <= most));
    // Reads the buffer as the call left it, so no other ICS call may come between the command and
    // this check. After a failure there need not be a reply to decode.
    if (result >= 0) FUZZ_EXPECT(result == decode(c.ics->swap));
}

// Commands that take a servo ID and nothing else to check.
int servo_query(Case& c, int (*call)(ICSData*, std::uint32_t), int (*decode)(const unsigned char*),
                int most) {
    // Called before the ID is looked at, so that the library's own ID check is what gets tested.
    const int result = call(c.ics, c.arg[0]);
    // The argument is unsigned, so this one comparison also covers what would be negative IDs.
    if (c.arg[0] > 31) {
        expect_refusal(c, result, c.ics->error, kBadId);
        return result;
    }
    expect_decoded(c, result, decode, most);
    return result;
}

// Parameter writes: the ID is checked first, then the value 1 to most.
int parameter_write(Case& c, int (*call)(ICSData*, std::uint32_t, unsigned char), unsigned most,
                    const char* refusal) {
    // Only the low eight bits reach the call: 256 becomes 0 and must be refused, 257 becomes 1 and
    // is valid. The checks below therefore use the narrowed value, not c.arg[1].
    const auto value = static_cast<unsigned char>(c.arg[1]);
    const int result = call(c.ics, c.arg[0], value);
    // With ID 40 and value 0 both are wrong, and the ID's text is the one expected.
    if (c.arg[0] > 31) {
        expect_refusal(c, result, c.ics->error, kBadId);
        return result;
    }
    if (value == 0 || value > most) {
        expect_refusal(c, result, c.ics->error, refusal);
        return result;
    }
    // The bound is the whole byte, not most: the result has to match the reply, which is not
    // compared with the value written.
    expect_decoded(c, result, parameter_of, 0xFF);
    return result;
}

// One row per case.

// clang-format off
const std::vector<Command> kCommands = {
    {"ics_init", Family::ics, false, true, true,
     {"ERROR: ics_init: Initial COM3 failed.\n", "ERROR: ics_init: Set BaudRate 115200 failed.\n",
      "ERROR: ics_init: Set line parameters failed.\n"},
     [](Case& c) {
         const int result = ics_init(c.ics);
         FUZZ_EXPECT(result == 0 || result == -1);
         // Must hold after a failed init as well as a good one.
         FUZZ_EXPECT(c.ics->debug == 0);
         return result;
     }},
    {"ics_close", Family::ics, false, false, true, {},
     [](Case& c) {
         const int result = ics_close(c.ics);
         FUZZ_EXPECT(result == 0);
         // Compares the whole struct, padding included, so closing may not change a single byte of
         // it.
         FUZZ_EXPECT(std::memcmp(c.ics, &c.ics_before, sizeof c.ics_before) == 0);
         return result;
     }},
    {"ics_write", Family::ics, false, false, true,
     {"ERROR: ics_write: Write to COM3 failed.\n", "ERROR: ics_write: Clear loopback failed.\n",
      "ERROR: ics_write: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const std::int32_t count = as_signed(c.arg[0]);
         const int result = ics_write(c.ics, count);
         expect_transfer(c, result, count, "ERROR: ics_write: Count exceeds swap buffer.\n");
         return result;
     }},
    {"ics_read", Family::ics, false, false, true,
     {"ERROR: ics_read: Read from COM3 failed.\n", "ERROR: ics_read: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const std::int32_t count = as_signed(c.arg[0]);
         const int result = ics_read(c.ics, count);
         expect_transfer(c, result, count, "ERROR: ics_read: Count exceeds swap buffer.\n");
         return result;
     }},
    {"ics_read_timeout", Family::ics, false, false, true,
     {"ERROR: ics_read_timeout: Read from COM3 failed.\n",
      "ERROR: ics_read_timeout: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const std::int32_t count = as_signed(c.arg[0]);
         const int result = ics_read_timeout(c.ics, count, as_signed(c.arg[1]));
         // Asking for nothing must give 0; even -1 is wrong here, whatever the timeout.
         if (count == 0) FUZZ_EXPECT(result == 0);
         // Unlike ics_read, a short read is allowed: 3 of 8 bytes passes. A negative timeout has
         // no check of its own.
         if (refused(count))
             expect_refusal(c, result, c.ics->error, "ERROR: ics_read_timeout: Count exceeds swap buffer.\n");
         else
             FUZZ_EXPECT(result == -1 || (result >= 0 && result <= count));
         return result;
     }},
    {"ics_purge", Family::ics, true, false, true, {},
     [](Case& c) {
         const int result = ics_purge(c.ics);
         FUZZ_EXPECT(result == 0 || result == -1);
         return result;
     }},
    {"ics_trx_timeout", Family::ics, true, false, true,
     {"ERROR: ics_trx_timeout: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const int result = ics_trx_timeout(c.ics, c.arg[0], c.arg[1], as_signed(c.arg[2]));
         // One count too large is enough for a refusal. The result is held to the second count,
         // c.arg[1]: with counts 8 and 3, a result of 4 fails.
         if (c.arg[0] > kSwap || c.arg[1] > kSwap)
             expect_refusal(c, result, c.ics->error, "ERROR: ics_trx_timeout: Count exceeds swap buffer.\n");
         else
             FUZZ_EXPECT(result == -1 || (result >= 0 && static_cast<std::uint32_t>(result) <= c.arg[1]));
         return result;
     }},
    {"ics_trx", Family::ics, true, false, true,
     {"ERROR: ics_trx_timeout: Count exceeds swap buffer.\n"},
     [](Case& c) {
         const int result = ics_trx(c.ics, c.arg[0], c.arg[1]);
         // The text expected here names ics_trx_timeout, although the call made is ics_trx.
         if (c.arg[0] > kSwap || c.arg[1] > kSwap)
             expect_refusal(c, result, c.ics->error, "ERROR: ics_trx_timeout: Count exceeds swap buffer.\n");
         else
             FUZZ_EXPECT(result == -1 || (result >= 0 && static_cast<std::uint32_t>(result) <= c.arg[1]));
         return result;
     }},
    {"ics_pos", Family::ics, true, false, true,
     {kBadId, "Invalid servo position > 16383.", kNoReply, kShortReply},
     [](Case& c) {
         const int result = ics_pos(c.ics, c.arg[0], c.arg[1]);
         // The ID comes before the position: ID 40 with position 20000 must be refused for the ID.
         if (c.arg[0] > 31) {
        expect_refusal(c, result, c.ics->error, kBadId);
        return result;
    }
         if (c.arg[1] > 16383)
             {
        expect_refusal(c, result, c.ics->error, "Invalid servo position > 16383.");
        return result;
    }
         // The result is compared with the position in the reply, not with the one commanded.
         expect_decoded(c, result, position_of, 16383);
         return result;
     }},
    {"ics_hold", Family::ics, true, false, true, {kBadId, kNoReply, kShortReply},
     [](Case& c) { return servo_query(c, ics_hold, position_of, 16383); }},
    {"ics_free", Family::ics, true, false, true, {kBadId, kNoReply, kShortReply},
     [](Case& c) { return servo_query(c, ics_free, position_of, 16383); }},
    {"ics_get_stretch", Family::ics, true, false, true, {kBadId, kNoReply, kShortReply},
     [](Case& c) { return servo_query(c, ics_get_stretch, parameter_of, 0xFF); }},
    {"ics_get_speed", Family::ics, true, false, true, {kBadId, kNoReply, kShortReply},
     [](Case& c) { return servo_query(c, ics_get_speed, parameter_of, 0xFF); }},
    {"ics_get_current", Family::ics, true, false, true, {kBadId, kNoReply, kShortReply},
     [](Case& c) { return servo_query(c, ics_get_current, parameter_of, 0xFF); }},
    {"ics_set_stretch", Family::ics, true, false, true,
     {kBadId, "Invalid stretch, not [1-127]", kNoReply, kShortReply},
     [](Case& c) { return parameter_write(c, ics_set_stretch, 127, "Invalid stretch, not [1-127]"); }},
    {"ics_set_speed", Family::ics, true, false, true,
     {kBadId, "Invalid speed, not [1-127]", kNoReply, kShortReply},
     [](Case& c) { return parameter_write(c, ics_set_speed, 127, "Invalid speed, not [1-127]"); }},
    {"ics_set_current_limit", Family::ics, true, false, true,
     {kBadId, "Invalid current, not [1-63]", kNoReply, kShortReply},
     [](Case& c) { return parameter_write(c, ics_set_current_limit, 63, "Invalid current, not [1-63]"); }},
    {"ics_get_id", Family::ics, true, false, true, {kNoReply, kShortReply},
     [](Case& c) {
         // No argument is passed, so there is no refusal to expect.
         const int result = ics_get_id(c.ics);
         expect_decoded(c, result, id_of, 31);
         return result;
     }},
    {"ics_set_id", Family::ics, true, false, true, {kBadId, kNoReply, kShortReply},
     [](Case& c) { return servo_query(c, ics_set_id, id_of, 31); }},
};
// clang-format on

}  // namespace

// The table is built during static initialization, so call this only after that, not from another
// file's static initializer. The reference then stays valid until the program's static objects are
// destroyed.
const std::vector<Command>& ics_commands() { return kCommands; }

}  // namespace fuzz_commands
