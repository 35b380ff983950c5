// The byte transport shared by the controller and ICS families.
//
// Both families run the same steps over COM3: purge both FIFOs, send the
// request from the swap buffer, read back the line's echo of every byte,
// then poll for the reply until it is complete or the millisecond limit has
// passed. They differ only in what a Link says: the family's name in the
// messages, the swap buffer's size, the debug flag's value, and whether the
// exchange zero-fills the reply area first. The public entry points in
// controller_link.cpp and ics_link.cpp turn their records into a Link and
// normalise their counts (the controller takes a signed receive count, the
// ICS family an unsigned one).
#ifndef HALVO_TRANSPORT_H
#define HALVO_TRANSPORT_H

#include <cstddef>
#include <cstdint>

namespace halvo {

struct Link {
    const char* family;  // "halvo" or "ics": names the calls in messages
    unsigned char* swap;
    std::uint32_t swap_size;
    char* error;  // HALVO_ERROR_SIZE characters
    bool debug;
    bool zero_fill_reply;  // ICS: bytes that never arrive read as 0
};

// Every exchange of both families waits this long for its reply.
constexpr std::int32_t kReplyTimeoutUs = 1000000;

// The board layer's truth values count only in their low 8 bits.
inline bool truth(int result) { return (result & 0xFF) != 0; }

// Copies message, bounded and always terminated, into the error text.
void set_error(char* error, const char* message);

// Stores a transport message: "ERROR: <call>: <what>\n".
void set_call_error(char* error, const char* call, const char* what);

// Stores "ERROR: <family>_<call>: <what>\n".
void fail(const Link& link, const char* call, const char* what);

// True when count bytes fit the swap buffer; otherwise stores
// "ERROR: <family>_<call>: Count exceeds swap buffer.\n".
bool fits(const Link& link, std::uint64_t count, const char* call);

// The exported transport calls of both families. Each count is first
// bounded by the swap buffer: one that does not fit is refused, naming
// `call`, before anything is purged, sent or read. The families pass their
// counts already widened as they read them (a negative count the call takes
// as unsigned arrives huge; one it takes as signed and that reads nothing
// arrives as 0).
int purge(const Link& link);
int write(const Link& link, std::uint64_t count);
int read(const Link& link, std::uint64_t count);
// A count of 0 returns 0 after one reading of the clock.
int read_timeout(const Link& link, std::uint64_t count, std::int32_t timeout_us);
int exchange(const Link& link, const char* call, std::uint64_t send_count, std::uint64_t reply_len,
             std::int32_t timeout_us);

// (timeout + 999) / 1000 in unsigned 32-bit arithmetic.
std::uint32_t timeout_limit_ms(std::int32_t timeout_us);

}  // namespace halvo

#endif
