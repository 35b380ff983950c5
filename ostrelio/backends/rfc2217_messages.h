// The COM port option's messages (RFC 2217) that set the far port up:
// speed, data bits, parity, stop bits and the purge, and the server's
// answers to them. No I/O; the bytes are telnet subnegotiations.
#ifndef OSTRELIO_RFC2217_MESSAGES_H
#define OSTRELIO_RFC2217_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/telnet_codec.h"

namespace ostrelio::rfc2217 {

constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kPurgeData = 12;
// A server's answer carries the client's command plus this.
constexpr unsigned char kAnswerOffset = 100;

// What PURGE-DATA empties on the server: the bytes it received from the
// serial port and has not sent us, or those it holds to send to the port.
constexpr std::uint32_t kPurgeReceived = 1;
constexpr std::uint32_t kPurgeToSend = 2;

struct Request {
    unsigned char command = 0;
    std::uint32_t value = 0;
    bool operator==(const Request& other) const {
        return command == other.command && value == other.value;
    }
};

// The requests for the speed, or for data bits, parity and stop bits.
// False when settings hold something the protocol cannot say.
bool speed_requests(const LineSettings& settings, std::vector<Request>* out);
bool format_requests(const LineSettings& settings, std::vector<Request>* out);

// The subnegotiation that sends request (the speed as four bytes, most
// significant first; the others as one).
telnet::Bytes encode(const Request& request);

// A server's answer; false when sub is something else (a notification, a
// signature, a request of the server's).
bool parse_answer(const telnet::Subnegotiation& sub, Request* answer);

// "115200 baud", "8 data bits", "even parity", "1 stop bit", for messages.
std::string describe(const Request& request);

}  // namespace ostrelio::rfc2217

#endif
