// USB adapters hold received bytes for up to 16 ms unless asked not to;
// the request, where the driver has it.
#ifndef OSTRELIO_SERIAL_LOW_LATENCY_H
#define OSTRELIO_SERIAL_LOW_LATENCY_H

namespace ostrelio::serial {

// Asks the driver of fd for low latency: 1 granted (read back), 0 refused,
// -1 the driver has no such setting (ptys, some adapters).
int ask_low_latency(int fd);

}  // namespace ostrelio::serial

#endif
