#include "fuzz_board.h"

#include <deque>

#include "ostrelio.h"

namespace fuzz_board {
namespace {

// Enough for the longest command (a motion with many polls) to run deep;
// past it the board turns plain so the run ends.
constexpr std::size_t kCallBudget = 20000;
constexpr std::uint32_t kPlainClockStepMs = 1000;
constexpr std::uint32_t kReadFailed = 0xFFFF;
constexpr std::size_t kMaxReplyBytes = 12;

struct Board {
    FuzzedDataProvider* script = nullptr;
    const unsigned char* region = nullptr;
    std::size_t region_size = 0;
    std::deque<unsigned char> rx;
    std::uint32_t now = 0;
    std::size_t calls = 0;
    std::size_t sends = 0;
    bool violated = false;
};

Board board;

bool plain() { return board.script->remaining_bytes() == 0 || board.calls > kCallBudget; }

// Counts the call and says whether the script still decides it.
bool scripted() {
    ++board.calls;
    return !plain();
}

// About one call in sixteen fails. Success and failure each come in two
// forms, since the library must look at the low 8 bits only: 0x100 is false.
int truth() {
    if (!scripted()) return 1;
    const auto pick = board.script->ConsumeIntegral<std::uint8_t>();
    const bool fails = pick >= 0xF0;
    if (fails) return (pick & 1) != 0 ? 0x100 : 0;
    return (pick & 1) != 0 ? 0x201 : 1;
}

bool inside_region(const unsigned char* buffer, std::int32_t count) {
    if (count < 0 || buffer < board.region) return false;
    const auto offset = static_cast<std::size_t>(buffer - board.region);
    return offset <= board.region_size &&
           static_cast<std::size_t>(count) <= board.region_size - offset;
}

// What the line brings back after a send: the echo (unless the script drops
// it) and then a reply of a few bytes of the script's choosing.
void answer(const unsigned char* sent, std::int32_t count) {
    if (plain()) {
        board.rx.insert(board.rx.end(), sent, sent + count);
        return;
    }
    if (!board.script->ConsumeBool()) board.rx.insert(board.rx.end(), sent, sent + count);
    const auto length = board.script->ConsumeIntegralInRange<std::size_t>(0, kMaxReplyBytes);
    for (unsigned char byte : board.script->ConsumeBytes<unsigned char>(length))
        board.rx.push_back(byte);
}

}  // namespace

void start(FuzzedDataProvider* script, const unsigned char* region, std::size_t region_size) {
    board = Board{};
    board.script = script;
    board.region = region;
    board.region_size = region_size;
    // Any starting time, so waits that wrap around 2^32 are reached.
    board.now = script->ConsumeIntegral<std::uint32_t>();
}

std::size_t calls() { return board.calls; }
std::size_t sends() { return board.sends; }
bool region_violated() { return board.violated; }

}  // namespace fuzz_board

using fuzz_board::board;

extern "C" {

int com3_Init(int32_t) { return fuzz_board::truth(); }
int com3_SetBaud(int32_t) { return fuzz_board::truth(); }
int com3_SetFormat(int32_t, int32_t, int32_t) { return fuzz_board::truth(); }

int com3_Send(const unsigned char* buffer, int32_t count) {
    ++board.sends;
    if (!fuzz_board::inside_region(buffer, count)) {
        board.violated = true;
        return 0;
    }
    const int result = fuzz_board::truth();
    if ((result & 0xFF) != 0) fuzz_board::answer(buffer, count);
    return result;
}

int com3_Receive(unsigned char* buffer, int32_t count) {
    if (!fuzz_board::inside_region(buffer, count)) {
        board.violated = true;
        return 0;
    }
    const int result = fuzz_board::truth();
    if ((result & 0xFF) == 0 || board.rx.size() < static_cast<std::size_t>(count)) return 0;
    for (int32_t i = 0; i < count; ++i) {
        buffer[i] = board.rx.front();
        board.rx.pop_front();
    }
    return result;
}

uint32_t com3_Read(void) {
    std::uint32_t high = 0;
    if (fuzz_board::scripted()) {
        const auto pick = board.script->ConsumeIntegral<std::uint8_t>();
        if (pick >= 0xF8) return fuzz_board::kReadFailed;
        // Bits above the byte are noise a board may leave; only 0xFFFF
        // exactly means failure.
        if (pick >= 0xF0) high = static_cast<std::uint32_t>(pick) << 16;
    }
    if (board.rx.empty()) {
        board.now += 1;  // a real board waits a bounded time, then gives up
        return fuzz_board::kReadFailed;
    }
    const unsigned char byte = board.rx.front();
    board.rx.pop_front();
    return high | byte;
}

int32_t com3_QueryRFIFO(void) {
    const auto waiting = static_cast<int32_t>(board.rx.size());
    if (!fuzz_board::scripted()) return waiting;
    // Now and then the count is wrong: it claims a byte that is not there,
    // or a negative number.
    switch (board.script->ConsumeIntegral<std::uint8_t>()) {
        case 0xFF: return 1;
        case 0xFE: return -1;
        default: return waiting;
    }
}

int com3_ClearRFIFO(void) {
    const int result = fuzz_board::truth();
    if ((result & 0xFF) != 0) board.rx.clear();
    return result;
}

int com3_ClearWFIFO(void) { return fuzz_board::truth(); }

int com3_Close(void) {
    ++board.calls;
    return 1;
}

uint32_t timer_nowtime(void) {
    const std::uint32_t reading = board.now;
    board.now += fuzz_board::scripted()
                     ? board.script->ConsumeIntegralInRange<std::uint32_t>(0, 300)
                     : fuzz_board::kPlainClockStepMs;
    return reading;
}

void delay_ms(uint32_t milliseconds) {
    ++board.calls;
    board.now += milliseconds;
}

int ostrelio_SetOstrelVer(int32_t) { return 1; }

}  // extern "C"
