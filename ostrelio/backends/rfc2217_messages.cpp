/*
 * Turns line settings into COM port requests, requests into telnet bytes, and the server's answers
 * back into the same Request form, so that a caller can compare what was answered with what was
 * asked by ==. No state is kept between calls. The builders append to the caller's list, in the
 * order the requests are to be sent.
 */
#include "backends/rfc2217_messages.h"

namespace ostrelio::rfc2217 {
namespace {

// The protocol's codes: parity 1 none, 2 odd, 3 even; stop size 1 one, 2 two.
bool parity_code(char parity, std::uint32_t* code) {
    switch (parity) {
        case 'N': *code = 1; return true;
        case 'O': *code = 2; return true;
        case 'E': *code = 3; return true;
        default: return false;
    }
}

}  // namespace

bool speed_requests(const LineSettings& settings, std::vector<Request>* out) {
    if (settings.baud == 0) return false;  // 0 asks the server for its speed
    out->push_back({kSetBaudRate, settings.baud});
    return true;
}

bool format_requests(const LineSettings& settings, std::vector<Request>* out) {
    std::uint32_t parity = 0;
    // Everything is checked before the first push, so a false return leaves *out as it was.
    if (settings.data_bits < 5 || settings.data_bits > 8 ||
        !parity_code(settings.parity, &parity) ||
        (settings.stop_bits != 1 && settings.stop_bits != 2))
        return false;
    out->push_back({kSetDataSize, static_cast<std::uint32_t>(settings.data_bits)});
    out->push_back({kSetParity, parity});
    out->push_back({kSetStopSize, static_cast<std::uint32_t>(settings.stop_bits)});
    return true;
}

telnet::Bytes encode(const Request& request) {
    telnet::Bytes body{request.command};
    if (request.command == kSetBaudRate) {
        // 115200 is 0x0001C200 and goes out as 00 01 C2 00.
        for (int shift = 24; shift >= 0; shift -= 8)
            body.push_back(static_cast<unsigned char>(request.value >> shift));
    } else {
        body.push_back(static_cast<unsigned char>(request.value));
    }
    // A 0xFF inside the value is doubled there, so the body is built plain here.
    return telnet::subnegotiation(telnet::kComPort, body);
}

bool parse_answer(const telnet::Subnegotiation& sub, Request* answer) {
    if (sub.option != telnet::kComPort || sub.body.empty()) return false;
    const unsigned char code = sub.body[0];
    if (code < kAnswerOffset) return false;
    // 101 answers command 1, the speed; 112 answers command 12, the purge.
    const unsigned char command = static_cast<unsigned char>(code - kAnswerOffset);
    const std::size_t width = command == kSetBaudRate ? 4 : 1;
    switch (command) {
        case kSetBaudRate:
        case kSetDataSize:
        case kSetParity:
        case kSetStopSize:
        case kPurgeData: break;
        default: return false;  // notifications and answers we never asked for
    }
    // The length must match exactly, so a short or padded answer is never read as a value, and
    // *answer stays untouched on every false return.
    if (sub.body.size() != 1 + width) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 1; i <= width; ++i) value = value << 8 | sub.body[i];
    *answer = {command, value};
    return true;
}

std::string describe(const Request& request) {
    const std::string value = std::to_string(request.value);
    switch (request.command) {
        case kSetBaudRate: return value + " baud";
        case kSetDataSize: return value + " data bits";
        case kSetParity: {
            static const char* const kNames[] = {"unknown", "no", "odd", "even", "mark", "space"};
            // An answer's value comes off the wire and may be anything up to 255, so it is bounded
            // before it indexes the table.
            return std::string(request.value <= 5 ? kNames[request.value] : kNames[0]) + " parity";
        }
        case kSetStopSize: return value + (request.value == 1 ? " stop bit" : " stop bits");
        case kPurgeData: return "purge " + value;
        default: return "command " + std::to_string(request.command);
    }
}

}  // namespace ostrelio::rfc2217
