// Line spy: filled in by its own change; until then it never switches on.
#include "spy.h"

namespace ostrelio::spy {

bool g_active = false;

void start(const char*) {}
void stop() {}
void sent_impl(const unsigned char*, std::size_t) {}
void read_impl(unsigned char) {}
void flushed_impl(const char*) {}
void read_timed_out_impl() {}

}  // namespace ostrelio::spy
