// The line spy: with OSTRELIO_TRACE=FILE (or "-" for stderr, or the same
// chosen by value with oline_trace) everything that
// crosses COM3 is written to FILE, whichever backend serves the port. The
// file is a recording that OSTRELIO_COM3=replay:FILE plays back (format in
// trace_format.h and docs/trace-format.md). When the variable is unset each
// hook costs one test of a flag.
//
// The header, then one event a line: milliseconds since the port was
// opened, right-aligned in nine columns with three decimals, " ms", two
// blanks, the event:
//
//   ostrelio-trace 1
//        0.000 ms  open  /dev/ttyS2
//        0.012 ms  config  115200 8E1
//        0.021 ms  flush rx
//        0.024 ms  flush tx
//        0.030 ms  send  04 fe 06 08
//        0.412 ms  echo  04 fe 06 08
//        0.733 ms  recv  04 fe 06
//        2.950 ms  recv  08
//      101.410 ms  timeout
//      101.450 ms  quiet  for 1000.512 ms
//      101.502 ms  close
//
// "config" is one setting of speed and frame format, "send" one com3_Send,
// "flush" one com3_ClearRFIFO or com3_ClearWFIFO; each has "  (failed)"
// after it when the port refused it. The line echoes every byte sent, so
// after a send of n bytes the next n bytes read are "echo" and later ones
// "recv". Consecutive bytes of one kind share a line stamped with the time
// of its first byte; the line ends when the kind changes, at any other
// event, and when the reader had to wait for the next byte (polls that
// found nothing), so a reply that came in pieces shows its pieces.
// "timeout" is a com3_Read that gave up waiting, "lost" one that failed
// because the line is gone. A reader that polls for bytes and gives up (the
// library's timed read running out) shows as "quiet  for N ms", stamped when
// the polls began to come up empty and written when the next event shows
// that no byte ended the wait. Hex is lower case, two digits a byte, one
// blank between bytes.
//
// The first opening of the port in a process empties FILE and writes the
// header; later openings in the same process append, each starting with
// its "open" line.
#ifndef OSTRELIO_SPY_H
#define OSTRELIO_SPY_H

#include <cstddef>
#include <optional>

#include "output_file.h"
#include "port/line_settings.h"

namespace ostrelio::spy {

extern bool g_active;

// Traces to the target chosen (oline_trace, else OSTRELIO_TRACE).
// replayed: the trace the port is served from, which the recording must
// not overwrite.
void start(const char* device, std::optional<base::FileId> replayed = std::nullopt);
void stop();
void configured_impl(const LineSettings& settings, bool ok);
void sent_impl(const unsigned char* data, std::size_t n, bool ok);
void read_impl(unsigned char byte);
void flushed_impl(const char* fifo, bool ok);  // "rx" or "tx"
void read_failed_impl(bool line_gone);
void empty_poll_impl();

inline void configured(const LineSettings& settings, bool ok) {
    if (g_active) configured_impl(settings, ok);
}
inline void sent(const unsigned char* data, std::size_t n, bool ok) {
    if (g_active) sent_impl(data, n, ok);
}
inline void read(unsigned char byte) {
    if (g_active) read_impl(byte);
}
inline void flushed(const char* fifo, bool ok) {
    if (g_active) flushed_impl(fifo, ok);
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
