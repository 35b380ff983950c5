// Fuzzes every controller and ICS call against the fuzz board. One input is
// a short sequence of calls on one pair of records; the input picks each
// call, its arguments, the debug flag and, through the board, everything the
// line does. After each call the properties every call shares are checked
// here; the tables check each call's own.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "command_case.h"
#include "expect.h"
#include "fuzz_board.h"

namespace fuzz_commands {
namespace {

// An upper bound only, since the loop also stops once the input is used up. Both records live
// through the whole sequence, so a later call starts from whatever the earlier ones left in them.
constexpr int kMaxCallsPerInput = 8;
// Written once before the first call and checked after each one in the record under test, so a
// call that disturbs the field is noticed.
constexpr std::uint32_t kReservedWord = 0xC0FFEE42u;
const char kEarlierError[] = "an earlier failure";

// Failures of the shared send and receive steps, accepted only for a command with exchanges set.
// expect_error_text walks exactly four entries of this table or the ICS one, so a change in length
// must be made there too.
const char* const kControllerExchange[] = {
    "ERROR: halvo_purge: Fail to clear FIFO.\n",
    "ERROR: halvo_write: Write to COM3 failed.\n",
    "ERROR: halvo_write: Clear loopback failed.\n",
    "ERROR: halvo_read_timeout: Read from COM3 failed.\n",
};
const char* const kIcsExchange[] = {
    "ERROR: ics_purge: Fail to clear FIFO.\n",
    "ERROR: ics_write: Write to COM3 failed.\n",
    "ERROR: ics_write: Clear loopback failed.\n",
    "ERROR: ics_read_timeout: Read from COM3 failed.\n",
};

bool is_one_of(const char* error, const char* const* first, const char* const* last) {
    return std::any_of(first, last, [error](const char* m) { return std::strcmp(error, m) == 0; });
}

// Argument refusals happen before the board is touched at all.
bool is_argument_refusal(const char* error) {
    // The ACK message shares the prefix but judges a byte the robot sent, so the board has been
    // used by then. Counted as a refusal, it would fail the check for zero board calls.
    const bool invalid = std::strncmp(error, "Invalid ", 8) == 0 &&
                         std::strcmp(error, "Invalid ACK byte from robot.") != 0;
    return invalid || std::strstr(error, "Count exceeds swap buffer.") != nullptr;
}

// Chooses the width first, then the value. A plain 32-bit draw would seldom land in 0 to 255,
// leaving small arguments rarely tried.
std::uint32_t pick_argument(FuzzedDataProvider& script) {
    switch (script.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return script.ConsumeIntegral<std::uint8_t>();
        case 1: return script.ConsumeIntegral<std::uint16_t>();
        default: return script.ConsumeIntegral<std::uint32_t>();
    }
}

void fill_record_fields(std::uint32_t* reserved, unsigned char* swap, std::size_t swap_size,
                        char* error) {
    *reserved = kReservedWord;
    std::memset(swap, 0x5A, swap_size);
    // The text and its terminator then cover the first 19 bytes, and the rest stays '~'. A
    // successful call that writes even behind the terminator therefore shows up in the full-size
    // comparison.
    std::memset(error, '~', HALVO_ERROR_SIZE);
    std::memcpy(error, kEarlierError, sizeof kEarlierError);
}

void expect_error_text(const Command& command, int result, const char* error, const char* before) {
    if (result >= 0) {
        FUZZ_EXPECT(std::memcmp(error, before, HALVO_ERROR_SIZE) == 0);
        return;
    }
    FUZZ_EXPECT(result == -1);
    // Must come before the strcmp and strstr calls below, which would run off the end of an
    // unterminated buffer.
    FUZZ_EXPECT(std::memchr(error, '\0', HALVO_ERROR_SIZE) != nullptr);
    const bool controller = command.family == Family::controller;
    const char* const* exchange =
        controller ? std::begin(kControllerExchange) : std::begin(kIcsExchange);
    const bool own = std::any_of(command.messages.begin(), command.messages.end(),
                                 [error](const char* m) { return std::strcmp(error, m) == 0; });
    FUZZ_EXPECT(own || (command.exchanges && is_one_of(error, exchange, exchange + 4)));
    if (is_argument_refusal(error)) FUZZ_EXPECT(fuzz_board::calls() == 0);
}

void expect_common(const Command& command, const Case& c, int result) {
    FUZZ_EXPECT(!fuzz_board::region_violated());
    if (command.family == Family::controller) {
        // The record of the other family must come back byte for byte, whichever call ran.
        FUZZ_EXPECT(std::memcmp(c.ics, &c.ics_before, sizeof c.ics_before) == 0);
        FUZZ_EXPECT(c.halvo->reserved == kReservedWord);
        // An opening command has to leave debug at 0 even when the trace was on; any other must
        // keep the value it was given.
        FUZZ_EXPECT(c.halvo->debug == (command.opens ? 0 : c.halvo_before.debug));
        if (command.keeps_options)
            FUZZ_EXPECT(std::memcmp(c.halvo->options, c.halvo_before.options, 2) == 0);
        expect_error_text(command, result, c.halvo->error, c.halvo_before.error);
        if (result < 0 && is_argument_refusal(c.halvo->error))
            FUZZ_EXPECT(std::memcmp(c.halvo->swap, c.halvo_before.swap, HALVO_SWAP_SIZE) == 0);
    } else {
        FUZZ_EXPECT(std::memcmp(c.halvo, &c.halvo_before, sizeof c.halvo_before) == 0);
        FUZZ_EXPECT(c.ics->reserved == kReservedWord);
        FUZZ_EXPECT(c.ics->debug == (command.opens ? 0 : c.ics_before.debug));
        expect_error_text(command, result, c.ics->error, c.ics_before.error);
        if (result < 0 && is_argument_refusal(c.ics->error))
            FUZZ_EXPECT(std::memcmp(c.ics->swap, c.ics_before.swap, ICS_SWAP_SIZE) == 0);
    }
}

const Command& pick_command(FuzzedDataProvider& script) {
    const auto& controller = controller_commands();
    const auto& ics = ics_commands();
    // Treats the two tables as one range. With 10 controller entries, index 12 would select
    // ics[2]. The tables must not both be empty, or the upper bound wraps around.
    const auto index =
        script.ConsumeIntegralInRange<std::size_t>(0, controller.size() + ics.size() - 1);
    return index < controller.size() ? controller[index] : ics[index - controller.size()];
}

}  // namespace

void expect_refusal(const Case&, int result, const char* error, const char* message) {
    FUZZ_EXPECT(result == -1);
    FUZZ_EXPECT(std::strncmp(error, message, HALVO_ERROR_SIZE) == 0);
    // Both counters matter: com3_Send with a buffer outside the region raises sends() but returns
    // before calls() is raised.
    FUZZ_EXPECT(fuzz_board::calls() == 0 && fuzz_board::sends() == 0);
}

}  // namespace fuzz_commands

using namespace fuzz_commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider script(data, size);
    // Exactly the records' sizes on the heap: a write past either is caught.
    auto halvo = std::make_unique<HalvoInstance>();
    auto ics = std::make_unique<ICSData>();
    fill_record_fields(&halvo->reserved, halvo->swap, HALVO_SWAP_SIZE, halvo->error);
    fill_record_fields(&ics->reserved, ics->swap, ICS_SWAP_SIZE, ics->error);
    halvo->options[0] = script.ConsumeIntegral<std::uint8_t>();
    halvo->options[1] = script.ConsumeIntegral<std::uint8_t>();

    for (int i = 0; i < kMaxCallsPerInput && script.remaining_bytes() > 0; ++i) {
        const Command& command = pick_command(script);
        Case c{};
        c.halvo = halvo.get();
        c.ics = ics.get();
        // Once the input runs dry the provider hands out zeros, so a call begun on the last few
        // bytes still runs with defined arguments.
        for (auto& arg : c.arg) arg = pick_argument(script);
        for (auto& byte : c.mask) byte = script.ConsumeIntegral<std::uint8_t>();
        c.null_out = script.ConsumeBool();
        // The trace now and then; 0x100 tests that the whole word counts.
        const bool trace = script.ConsumeIntegral<std::uint8_t>() == 0xFF;
        halvo->debug = trace ? 0x100 : 0;
        ics->debug = trace ? 0x80 : 0;
        // Taken after debug is set and before the call runs, because expect_common measures every
        // change against these copies.
        c.halvo_before = *halvo;
        c.ics_before = *ics;

        const bool controller = command.family == Family::controller;
        // Resets the board's counters and receive queue, so calls() covers this command alone and
        // no reply bytes carry over. Only the swap buffer of the record under test is allowed as
        // the region.
        fuzz_board::start(&script, controller ? halvo->swap : ics->swap,
                          controller ? HALVO_SWAP_SIZE : ICS_SWAP_SIZE);
        fuzz_expect::current_call() = command.name;
        const int result = command.run(c);
        expect_common(command, c, result);
    }
    return 0;
}
