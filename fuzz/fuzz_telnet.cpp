// Fuzzes the network line's telnet framing and port names with arbitrary
// bytes.
//
// What must hold: the received stream decodes the same however it is cut
// into reads; the data out is never longer than the bytes in, a
// subnegotiation body never over its bound, and every reply is one whole
// option answer (IAC, WILL/WONT/DO/DONT, option); the server's answers
// parse or are refused without fault; any data escaped for sending decodes
// back to itself with nothing else. A port name that parses gives back the
// HOST:PORT it was written with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backends/net_address.h"
#include "backends/rfc2217_messages.h"
#include "backends/telnet_codec.h"
#include "expect.h"

namespace {

using ostrelio::telnet::Bytes;
using ostrelio::telnet::Session;
using ostrelio::telnet::Subnegotiation;

struct Decoded {
    Bytes data;
    Bytes replies;
    std::vector<Subnegotiation> subs;
};

Decoded decode(const std::uint8_t* in, std::size_t n, std::size_t cut) {
    Session s;
    (void)s.opening();
    Decoded d;
    s.feed(in, cut, &d.data, &d.replies, &d.subs);
    s.feed(in + cut, n - cut, &d.data, &d.replies, &d.subs);
    return d;
}

bool same(const Decoded& a, const Decoded& b) {
    if (a.data != b.data || a.replies != b.replies || a.subs.size() != b.subs.size()) return false;
    for (std::size_t i = 0; i < a.subs.size(); ++i)
        if (a.subs[i].body != b.subs[i].body || a.subs[i].data_at != b.subs[i].data_at)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_expect::current_call() = "telnet::Session::feed";
    const std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    const Decoded whole = decode(data, size, size);
    FUZZ_EXPECT(same(whole, decode(data, size, cut)));
    FUZZ_EXPECT(whole.data.size() <= size);
    FUZZ_EXPECT(whole.replies.size() % 3 == 0);
    for (std::size_t i = 0; i < whole.replies.size(); i += 3) {
        FUZZ_EXPECT(whole.replies[i] == ostrelio::telnet::kIac);
        FUZZ_EXPECT(whole.replies[i + 1] >= ostrelio::telnet::kWill);
    }
    for (const Subnegotiation& sub : whole.subs) {
        FUZZ_EXPECT(sub.body.size() <= 64);
        FUZZ_EXPECT(sub.data_at <= whole.data.size());
        ostrelio::rfc2217::Request answer;
        (void)ostrelio::rfc2217::parse_answer(sub, &answer);
    }

    fuzz_expect::current_call() = "telnet::escape";
    Bytes framed;
    ostrelio::telnet::escape(data, size, &framed);
    const Decoded back = decode(framed.data(), framed.size(), framed.size() / 2);
    FUZZ_EXPECT(back.data == Bytes(data, data + size));
    FUZZ_EXPECT(back.replies.empty() && back.subs.empty());

    fuzz_expect::current_call() = "parse_net_address";
    const std::string name(reinterpret_cast<const char*>(data), size);
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
        ostrelio::NetAddress address;
        std::string problem;
        if (ostrelio::parse_net_address(scheme + name, &address, &problem)) {
            FUZZ_EXPECT(address.label == name);
            FUZZ_EXPECT(!address.host.empty() && !address.port.empty());
        } else {
            FUZZ_EXPECT(!problem.empty());
        }
    }
    return 0;
}
