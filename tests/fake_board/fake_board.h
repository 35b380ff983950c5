// A scripted board for unit tests: defines every board call of ostrelio.h,
// records each call with its arguments, echoes sent bytes ahead of the
// reply a test queued, runs a fake millisecond clock and fails on demand.
//
// Linked into a test executable, its definitions take the place of
// libOstrelIO's for libhalvo4_COM3.
#ifndef HALVO_TESTS_FAKE_BOARD_H
#define HALVO_TESTS_FAKE_BOARD_H

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

using Bytes = std::vector<unsigned char>;

struct Call {
    std::string name;                // "com3_Send", "timer_nowtime", ...
    std::vector<std::int64_t> args;  // integer arguments, in order
};

// Forgets everything: calls, FIFO, queued replies, failures; echo on,
// clock at 0 advancing 1 ms per timer_nowtime call.
void reset();

// Every board call since reset(), in order.
const std::vector<Call>& calls();
// Names of the calls only, in order.
std::vector<std::string> call_names();
// How often a call was made.
int count(const std::string& name);

// Every byte handed to com3_Send since reset(), and per send.
Bytes sent();
const std::vector<Bytes>& sends();

// The reply to the next com3_Send that has none queued yet: its bytes enter
// the receive FIFO after the echo. A reply byte becomes readable at
// (clock at send + delay_ms); later bytes of the same reply follow it.
void queue_reply(const Bytes& reply, std::uint32_t delay_ms = 0);
// A send with no reply queued gets none.
void queue_no_reply();
// Bytes put straight into the receive FIFO (a stray byte, a late reply).
void push_rx(const Bytes& bytes);
// Bytes still in the receive FIFO.
std::size_t rx_pending();

void set_echo(bool on);

// The clock: timer_nowtime() returns now and then adds tick to it.
void set_clock(std::uint32_t now, std::uint32_t tick = 1);
std::uint32_t now();
// delay_ms advances the clock by its argument as well.

// Failure switches. Each board call named here returns false (or 0xFFFF
// for com3_Read) while its switch is on.
void fail(const std::string& name, bool on = true);
// The nth com3_Read call from now (1 = the next) returns 0xFFFF.
void fail_read_at(int nth);
// Truth values returned on success; e.g. 0x100 tests the low-8-bit rule.
void set_true_value(int value);

}  // namespace fake

#endif
