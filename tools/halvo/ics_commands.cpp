// Subcommands of the ICS family (ics_*): servos spoken to directly.
#include "command.h"
#include "halvo4_wire.h"
#include "output.h"

namespace halvo_cli {
namespace {

// The two numbers are the smallest and largest value accepted, both included; the help prints them
// as the argument's range.
const ArgSpec kId{"ID", ArgKind::kNumber, 0, HALVO_ICS_MAX_ID, "servo ID"};
// The largest position two 7-bit bytes carry (it holds the servo).
const ArgSpec kPosition{"POS", ArgKind::kNumber, 0, HALVO_ICS_HOLD_POSITION, "position"};
// For a hex argument the limits count bytes, not values. The upper one is ICS_SWAP_SIZE because
// the packet travels in s.ics.swap.
const ArgSpec kPacket{"HEX", ArgKind::kHex, 1, ICS_SWAP_SIZE, "request bytes in hex"};
// Zero is accepted, for a request whose reply is not wanted.
const ArgSpec kReplyLen{"REPLY_LEN", ArgKind::kNumber, 0, ICS_SWAP_SIZE, "reply bytes to collect"};
// Limited by the swap buffer as well, since both read subcommands print from it.
const ArgSpec kReadCount{"COUNT", ArgKind::kNumber, 0, ICS_SWAP_SIZE, "bytes to read"};

// The lower limit is 1 for every setting, so 0 is refused as out of range; parameter("LIMIT", 63)
// accepts 1 to 63. Pass a string literal as name, so that it lives as long as the static table.
ArgSpec parameter(const char* name, std::int64_t max) {
    return {name, ArgKind::kNumber, 1, max, "new value"};
}

// raw_exchange deals with REPLY_LEN and HEX and is given the buffer with its size; the lambda only
// makes the library call, with the two counts it is handed.
int raw(Session& s, const Args& a) {
    return raw_exchange(a, s.ics.swap, sizeof s.ics.swap, [&s](int count, int reply_len) {
        return ics_trx(&s.ics, static_cast<std::uint32_t>(count),
                       static_cast<std::uint32_t>(reply_len));
    });
}

// REPLY_LEN TIMEOUT_US HEX: the timeout sits between the two that raw_exchange reads.
int raw_timeout(Session& s, const Args& a) {
    // Captures the arguments too, because the timeout is fetched inside the lambda: it is argument
    // 1 in the row's order REPLY_LEN, TIMEOUT_US, HEX.
    return raw_exchange(a, s.ics.swap, sizeof s.ics.swap, [&s, &a](int count, int reply_len) {
        return ics_trx_timeout(&s.ics, static_cast<std::uint32_t>(count),
                               static_cast<std::uint32_t>(reply_len), a.i32(1));
    });
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep
// pointers to its rows. A row gives the name, the family, the arguments, the library call for the
// help, the summary and the function to run. That function fetches arguments by their position in
// the row's list, so reordering or inserting an argument means changing the indexes in the same
// row: in ics-pos, 0 is ID and 1 is POS.
const std::vector<Command>& ics_commands() {
    // One row per case.
    // clang-format off
    static const std::vector<Command> table = {
        {"ics-pos", Family::kIcs, {kId, kPosition}, "ics_pos",
         "moves a servo; prints the position it reports",
         [](Session& s, const Args& a) { return print_result(ics_pos(&s.ics, a.u32(0), a.u32(1))); }},
        {"ics-hold", Family::kIcs, {kId}, "ics_hold", "holds a servo; prints its position",
         [](Session& s, const Args& a) { return print_result(ics_hold(&s.ics, a.u32(0))); }},
        {"ics-free", Family::kIcs, {kId}, "ics_free", "sets a servo free; prints its position",
         [](Session& s, const Args& a) { return print_result(ics_free(&s.ics, a.u32(0))); }},
        {"ics-stretch", Family::kIcs, {kId}, "ics_get_stretch", "prints a servo's stretch",
         [](Session& s, const Args& a) { return print_result(ics_get_stretch(&s.ics, a.u32(0))); }},
        {"ics-stretch-set", Family::kIcs, {kId, parameter("STRETCH", 127)}, "ics_set_stretch",
         "writes a servo's stretch; prints the value it echoes",
         [](Session& s, const Args& a) { return print_result(ics_set_stretch(&s.ics, a.u32(0), a.byte(1))); }},
        {"ics-speed", Family::kIcs, {kId}, "ics_get_speed", "prints a servo's speed",
         [](Session& s, const Args& a) { return print_result(ics_get_speed(&s.ics, a.u32(0))); }},
        {"ics-speed-set", Family::kIcs, {kId, parameter("SPEED", 127)}, "ics_set_speed",
         "writes a servo's speed; prints the value it echoes",
         [](Session& s, const Args& a) { return print_result(ics_set_speed(&s.ics, a.u32(0), a.byte(1))); }},
        {"ics-current", Family::kIcs, {kId}, "ics_get_current", "prints a servo's current",
         [](Session& s, const Args& a) { return print_result(ics_get_current(&s.ics, a.u32(0))); }},
        {"ics-current-limit", Family::kIcs, {kId, parameter("LIMIT", 63)}, "ics_set_current_limit",
         "writes a servo's current limit; prints the value it echoes",
         [](Session& s, const Args& a) {
             // The value fits a byte because the row's limit is 63, and main checks arguments
             // against their rows before it runs the command.
             return print_result(ics_set_current_limit(&s.ics, a.u32(0), a.byte(1)));
         }},
        {"ics-id", Family::kIcs, {}, "ics_get_id", "prints the ID of the one servo on the line",
         [](Session& s, const Args&) { return print_result(ics_get_id(&s.ics)); }},
        {"ics-id-set", Family::kIcs, {kId}, "ics_set_id",
         "gives the one servo on the line a new ID; prints the ID it reports",
         [](Session& s, const Args& a) { return print_result(ics_set_id(&s.ics, a.u32(0))); }},
        {"ics-raw", Family::kIcs, {kReplyLen, kPacket}, "ics_trx",
         "sends ICS bytes and prints the reply bytes (one second)", raw},
        {"ics-raw-timeout", Family::kIcs, {kReplyLen, kTimeout, kPacket}, "ics_trx_timeout",
         "sends ICS bytes and prints the reply bytes collected within TIMEOUT_US", raw_timeout},
        {"ics-write", Family::kIcs, {kPacket}, "ics_write", "sends bytes and reads back their echo",
         [](Session& s, const Args& a) {
             // ics_write is passed a count but no bytes: the packet has to be in s.ics.swap by
             // then, which is why write_packet gets that buffer and its size.
             return write_packet(a, s.ics.swap, sizeof s.ics.swap,
                                 [&s](int count) { return ics_write(&s.ics, count); });
         }},
        {"ics-read", Family::kIcs, {kReadCount}, "ics_read", "reads exactly COUNT bytes; prints them",
         [](Session& s, const Args& a) { return read_into(s.ics.swap, [&] { return ics_read(&s.ics, a.i32(0)); }); }},
        {"ics-read-timeout", Family::kIcs, {kReadCount, kTimeout}, "ics_read_timeout",
         "collects up to COUNT bytes within TIMEOUT_US; prints them",
         [](Session& s, const Args& a) {
             // Argument 0 is the count and argument 1 the timeout, in the order of the row.
             return read_into(s.ics.swap, [&] { return ics_read_timeout(&s.ics, a.i32(0), a.i32(1)); });
         }},
        {"ics-purge", Family::kIcs, {}, "ics_purge", "empties both FIFOs of the port",
         [](Session& s, const Args&) { return ics_purge(&s.ics); }},
    };
    // clang-format on
    return table;
}

}  // namespace halvo_cli
