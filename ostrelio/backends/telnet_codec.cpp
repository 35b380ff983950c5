/*
 * Splits a telnet byte stream into data, option replies and subnegotiations, and frames what goes
 * out. Session::feed is a state machine that takes one byte at a time and keeps its place in
 * members, so input may be cut anywhere. A command byte goes through command(), which picks the
 * next state, and a finished option request goes to request(), which updates the per-option states
 * that ready() and refused() report. opening() has to come before the first feed(), or the
 * server's agreement would look like a new request and be answered.
 */
#include "backends/telnet_codec.h"

namespace ostrelio::telnet {
namespace {

// The options we take on our side, and those we let the server take.
bool wanted_ours(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
// The COM port option is taken on our side only; a server that offers it itself is told DONT.
bool wanted_theirs(unsigned char option) { return option == kBinary || option == kSuppressGoAhead; }
// Without these the line cannot work: a refusal ends the open.
bool needed_ours(unsigned char option) { return option == kBinary || option == kComPort; }
// Suppress-go-ahead is wanted but not needed on either side, so its refusal does not end the open.
bool needed_theirs(unsigned char option) { return option == kBinary; }

void put(Bytes* out, unsigned char verb, unsigned char option) {
    out->push_back(kIac);
    out->push_back(verb);
    out->push_back(option);
}

}  // namespace

void escape(const unsigned char* data, std::size_t n, Bytes* out) {
    for (std::size_t i = 0; i < n; ++i) {
        out->push_back(data[i]);
        if (data[i] == kIac) out->push_back(kIac);
    }
}

Bytes subnegotiation(unsigned char option, const Bytes& body) {
    Bytes out{kIac, kSb, option};
    // Only the body is escaped; the framing IACs must stay single to be seen as commands. Option
    // 44 with body 5, 255 becomes 255 250 44 5 255 255 255 240.
    escape(body.data(), body.size(), &out);
    out.push_back(kIac);
    out.push_back(kSe);
    return out;
}

Bytes Session::opening() {
    Bytes out;
    for (const unsigned char option : {kBinary, kSuppressGoAhead, kComPort}) {
        put(&out, kWill, option);
        // WantYes marks a request in flight, so that request() takes the server's agreement as the
        // answer and sends nothing back.
        ours_[option] = OptionState::WantYes;
    }
    for (const unsigned char option : {kBinary, kSuppressGoAhead}) {
        put(&out, kDo, option);
        theirs_[option] = OptionState::WantYes;
    }
    return out;
}

bool Session::ready() const {
    return ours_[kBinary] == OptionState::Yes && ours_[kComPort] == OptionState::Yes &&
           theirs_[kBinary] == OptionState::Yes;
}

void Session::feed(const unsigned char* in, std::size_t n, Bytes* data, Bytes* replies,
                   std::vector<Subnegotiation>* subs) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char byte = in[i];
        switch (state_) {
            case State::Data:
                if (byte == kIac) state_ = State::Iac;
                else data->push_back(byte);
                break;
            case State::Iac:
                if (byte == kIac) {
                    data->push_back(kIac);  // a doubled 0xFF is one data byte
                    state_ = State::Data;
                } else {
                    command(byte);
                }
                break;
            case State::Option:
                request(verb_, byte, replies);
                state_ = State::Data;
                break;
            case State::SubOption:
                sub_.option = byte;
                sub_.body.clear();
                sub_overflow_ = false;
                state_ = State::Sub;
                break;
            case State::Sub:
                if (byte == kIac) {
                    state_ = State::SubIac;
                } else if (sub_.body.size() < kMaxSubBody) {
                    sub_.body.push_back(byte);
                } else {
                    // The body is still read up to its IAC SE, so that its tail does not end up in
                    // the data. 64 bytes fit; the 65th marks the whole body for dropping.
                    sub_overflow_ = true;
                }
                break;
            case State::SubIac:
                if (byte == kIac) {
                    if (sub_.body.size() < kMaxSubBody) sub_.body.push_back(kIac);
                    else sub_overflow_ = true;
                    state_ = State::Sub;
                } else if (byte == kSe) {
                    // Counted from the start of the caller's buffer, which may still hold data
                    // from earlier calls, since feed() only appends.
                    sub_.data_at = data->size();
                    end_sub(subs);
                    state_ = State::Data;
                } else {
                    // A subnegotiation cut short by another command: dropped,
                    // and the command taken as it stands.
                    command(byte);
                }
                break;
        }
    }
}

void Session::command(unsigned char byte) {
    // Two-byte commands end here; only the option verbs and SB change the state again, because
    // more bytes belong to them.
    state_ = State::Data;
    switch (byte) {
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            verb_ = byte;
            state_ = State::Option;
            return;
        case kSb: state_ = State::SubOption; return;
        default: return;  // NOP, GA, DM, BRK, a stray SE...: nothing for the data
    }
}

void Session::request(unsigned char verb, unsigned char option, Bytes* replies) {
    // DO and DONT speak of our side of the option, WILL and WONT of the server's; the rest of the
    // function is the same for both.
    const bool about_ours = verb == kDo || verb == kDont;
    OptionState& side = about_ours ? ours_[option] : theirs_[option];
    const bool wanted = about_ours ? wanted_ours(option) : wanted_theirs(option);
    const bool needed = about_ours ? needed_ours(option) : needed_theirs(option);
    const unsigned char agree = about_ours ? kWill : kDo;
    const unsigned char decline = about_ours ? kWont : kDont;
    if (verb == kDo || verb == kWill) {
        // A request for what is already on gets no answer; answering it could set both ends
        // replying to each other without end.
        if (side == OptionState::Yes) return;
        if (side == OptionState::WantYes) {
            side = OptionState::Yes;  // the answer to our own request
            return;
        }
        if (wanted) {
            side = OptionState::Yes;
            put(replies, agree, option);
        } else {
            // The state stays No, so a repeated request is declined again.
            put(replies, decline, option);
        }
        return;
    }
    // DONT or WONT: the option is off, whatever it was.
    if (side == OptionState::Yes) put(replies, decline, option);
    // Tested before the state is overwritten: only a change from WantYes or Yes counts as a
    // refusal. DONT 44 after our WILL 44 finds WantYes, so it sends no reply and sets refused_,
    // which nothing here clears again.
    if (side != OptionState::No && needed) refused_ = true;
    side = OptionState::No;
}

void Session::end_sub(std::vector<Subnegotiation>* subs) {
    // A copy is handed out, since sub_ is reused for the next subnegotiation.
    if (!sub_overflow_ && sub_.option == kComPort) subs->push_back(sub_);
}

}  // namespace ostrelio::telnet
