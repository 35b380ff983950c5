// Telnet framing and option negotiation (RFC 854, RFC 1143's rules for
// answering option requests), with no I/O: bytes in, data bytes and
// replies out, so that the exact bytes can be checked in a table.
//
// The data stream is binary both ways: 0xFF (IAC) in the data is doubled
// on the way out and undoubled on the way in. Option requests, commands
// and subnegotiations that arrive between data bytes are taken out of the
// stream; the caller sees only the data and the subnegotiations of the
// options it asked for.
#ifndef OSTRELIO_TELNET_CODEC_H
#define OSTRELIO_TELNET_CODEC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrelio::telnet {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;

constexpr unsigned char kBinary = 0;
constexpr unsigned char kSuppressGoAhead = 3;
constexpr unsigned char kComPort = 44;  // RFC 2217

// Appends data to out with every 0xFF doubled.
void escape(const unsigned char* data, std::size_t n, Bytes* out);

// IAC SB option body IAC SE, with 0xFF in the body doubled.
Bytes subnegotiation(unsigned char option, const Bytes& body);

struct Subnegotiation {
    unsigned char option = 0;
    Bytes body;  // undoubled
    // The size of the data buffer when the subnegotiation ended: the data
    // before that position came before it on the wire.
    std::size_t data_at = 0;
};

// One side of one option (RFC 1143 without the queue bit: we never ask
// twice for the same option).
enum class OptionState : std::uint8_t { No, WantYes, Yes };

class Session {
public:
    // What we send first: we offer binary, suppress-go-ahead and the COM
    // port option, and ask the server for binary and suppress-go-ahead.
    Bytes opening();

    // Splits received bytes: data to *data, answers to the server's option
    // requests to *replies, complete subnegotiations of the COM port option
    // to *subs. A frame cut between two calls continues in the next.
    void feed(const unsigned char* in, std::size_t n, Bytes* data, Bytes* replies,
              std::vector<Subnegotiation>* subs);

    OptionState ours(unsigned char option) const { return ours_[option]; }
    OptionState theirs(unsigned char option) const { return theirs_[option]; }
    // Both sides binary and the COM port option taken: the settings may go.
    bool ready() const;
    // The server refused something the line needs (binary or the COM port
    // option); it will not become ready.
    bool refused() const { return refused_; }

private:
    enum class State : std::uint8_t { Data, Iac, Option, SubOption, Sub, SubIac };
    // Subnegotiation bodies longer than this are dropped whole: the COM port
    // answers are a few bytes; anything longer is not for us.
    static constexpr std::size_t kMaxSubBody = 64;

    void command(unsigned char byte);
    void request(unsigned char verb, unsigned char option, Bytes* replies);
    void end_sub(std::vector<Subnegotiation>* subs);

    State state_ = State::Data;
    unsigned char verb_ = 0;
    Subnegotiation sub_;
    bool sub_overflow_ = false;
    bool refused_ = false;
    std::array<OptionState, 256> ours_{};
    std::array<OptionState, 256> theirs_{};
};

}  // namespace ostrelio::telnet

#endif
