// A board for fuzzing: defines every board call of ostrelio.h and lets the
// fuzz input decide what the line does. Each call takes its decision from
// the input: whether it fails, which truth value it returns, the reply bytes
// that follow a send (after the echo, or without it), whether the FIFO count
// is honest, how far the clock moves on each reading.
//
// Once the input is used up, or after a fixed budget of calls, the board
// turns plain: every call succeeds, no reply comes and the clock jumps a
// whole second per reading, so every wait of the library ends within a few
// passes whatever the input was.
#ifndef HALVO_FUZZ_BOARD_H
#define HALVO_FUZZ_BOARD_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_board {

// Starts a fresh board driven by script. com3_Send and com3_Receive may
// only touch [region, region + region_size): the swap buffer of the record
// under test.
void start(FuzzedDataProvider* script, const unsigned char* region, std::size_t region_size);

// Board calls made since start().
std::size_t calls();
// Number of com3_Send calls since start().
std::size_t sends();
// Set when com3_Send or com3_Receive was asked to go outside the region.
bool region_violated();

}  // namespace fuzz_board

#endif
