// The line trace as a recording: the words its lines are made of, written
// by the spy and read back by the replay (docs/trace-format.md). One event
// a line after the header:
//
//   ostrelio-trace 1
//       0.000 ms  open  /dev/ttyS2
//       0.030 ms  send  04 fe 06 08
//
// Readers refuse a header they do not know, so every change that an older
// reader could misread takes a new version number.
#ifndef OSTRELIO_TRACE_FORMAT_H
#define OSTRELIO_TRACE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrelio::trace {

inline constexpr const char* kMagic = "ostrelio-trace";
inline constexpr int kVersion = 1;
// After the bytes of a send, or after a config or flush, when the port
// refused it.
inline constexpr const char* kFailed = "(failed)";

// The most bytes one line holds; more of one kind go on the next line, so
// that every line stays far below the reader's length limit.
inline constexpr std::size_t kMaxBytesALine = 65536;

// "ostrelio-trace 1"
std::string header();

// Appends the bytes as two lower-case hex digits each, one blank between
// them and after what *out already holds.
void append_hex(std::string* out, const unsigned char* data, std::size_t n);

// "115200 8E1": speed, data bits, parity ('N', 'O' or 'E'), stop bits.
std::string line_settings(std::uint32_t baud, int data_bits, char parity, int stop_bits);

}  // namespace ostrelio::trace

#endif
