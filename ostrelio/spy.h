// The line spy: with OSTRELIO_TRACE=FILE (or "-" for stderr) every byte that
// crosses COM3 is written to FILE as a timestamped hex dump. When the
// variable is unset each hook is one test of a flag.
#ifndef OSTRELIO_SPY_H
#define OSTRELIO_SPY_H

#include <cstddef>

namespace ostrelio::spy {

extern bool g_active;

void start(const char* device);  // reads OSTRELIO_TRACE
void stop();
void sent_impl(const unsigned char* data, std::size_t n);
void read_impl(unsigned char byte);
void flushed_impl(const char* fifo);  // "rx" or "tx"
void read_timed_out_impl();

inline void sent(const unsigned char* data, std::size_t n) { if (g_active) sent_impl(data, n); }
inline void read(unsigned char byte) { if (g_active) read_impl(byte); }
inline void flushed(const char* fifo) { if (g_active) flushed_impl(fifo); }
inline void read_timed_out() { if (g_active) read_timed_out_impl(); }

}  // namespace ostrelio::spy

#endif
