// The line spy: with OSTRELIO_TRACE=FILE (or "-" for stderr) everything that
// crosses COM3 is written to FILE as a timestamped hex dump, whichever
// backend serves the port. When the variable is unset each hook costs one
// test of a flag.
//
// One event a line: milliseconds since the port was opened, right-aligned
// in nine columns with three decimals, " ms", two blanks, the event:
//
//        0.000 ms  open  /dev/ttyS2
//        0.021 ms  flush rx
//        0.024 ms  flush tx
//        0.030 ms  send  04 fe 06 08
//        0.412 ms  echo  04 fe 06 08
//        0.733 ms  recv  04 fe 06 08
//      101.410 ms  timeout
//      101.450 ms  quiet  for 1000.512 ms
//      101.502 ms  close
//
// "send" is one com3_Send (with "  (failed)" after the bytes when the port
// refused them). The line echoes every byte sent, so after a send of n bytes
// the next n bytes read are "echo" and later ones "recv". Consecutive bytes
// of one kind share a line stamped with the time of its first byte; the
// line ends when the kind changes, and at any other event. "timeout" is a
// com3_Read that gave up waiting, "lost" one that failed because the line is
// gone. A reader that polls for bytes and gives up (the library's timed
// read running out) shows as "quiet  for N ms", stamped when the polls
// began to come up empty and written when the next event shows that no byte
// ended the wait. Hex is lower case, two digits a byte, one blank between
// bytes.
// Each opening of the port appends to FILE, starting with its "open" line.
#ifndef OSTRELIO_SPY_H
#define OSTRELIO_SPY_H

#include <cstddef>

namespace ostrelio::spy {

extern bool g_active;

void start(const char* device);  // reads OSTRELIO_TRACE
void stop();
void sent_impl(const unsigned char* data, std::size_t n, bool ok);
void read_impl(unsigned char byte);
void flushed_impl(const char* fifo);  // "rx" or "tx"
void read_failed_impl(bool line_gone);
void empty_poll_impl();

inline void sent(const unsigned char* data, std::size_t n, bool ok) {
    if (g_active) sent_impl(data, n, ok);
}
inline void read(unsigned char byte) {
    if (g_active) read_impl(byte);
}
inline void flushed(const char* fifo) {
    if (g_active) flushed_impl(fifo);
}
inline void read_failed(bool line_gone) {
    if (g_active) read_failed_impl(line_gone);
}
// com3_QueryRFIFO found nothing waiting.
inline void empty_poll() {
    if (g_active) empty_poll_impl();
}

}  // namespace ostrelio::spy

#endif
