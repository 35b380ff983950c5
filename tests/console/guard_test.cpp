// Who may talk to the console: each request head against the guard of a
// console on loopback, and of one listening on every address.
#include "guard.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "options.h"
#include "token.h"

namespace console {
namespace {

// The tests settle three things the console's access rules rest on: which request heads a Guard
// lets through, how tokens are made and compared, and which listen addresses count as loopback.
// Small builders make a request head that would pass, then wrappers change one aspect of it, and
// they nest because each takes a head by value and returns the changed copy. The table pairs each
// head with a listen address and an expected status, and a single parameterized body runs them
// all. The token here is fixed so that the table and the comparison tests can cut, extend or alter
// it at known places.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// One row of the table. The request is stored by value, so rows share nothing and may run in any
// order.
struct Case {
    const char* name;
    const char* listen;  // --host
    RequestHead request;
    int status;  // 0: let through
};

// Builds an API call that passes with a fitting host. An empty origin argument means no Origin
// header at all, which is why the present but empty header needs empty_origin. The body size of 2
// comes with a length, so neither the 411 nor the 413 answer gets in the way of the check a row is
// after.
RequestHead api(const std::string& host, const std::string& origin = "",
                const std::string& token = kToken) {
    RequestHead head;
    head.method = "POST";
    head.path = "/api/servos/6/hold";
    head.host = host;
    head.has_origin = !origin.empty();
    head.origin = origin;
    head.token = token;
    head.body_size = 2;
    head.has_length = true;
    return head;
}

// Sets no token and no length, so a row built on it shows what a page request gets without either.
RequestHead page(const std::string& host) {
    RequestHead head;
    head.method = "GET";
    head.path = "/";
    head.host = host;
    return head;
}

// The size and the presence of a length are set apart: a POST of size 0 without a length expects
// 411, while a page with a stated length of 0 passes.
RequestHead with_body(RequestHead head, std::size_t size, bool has_length = true) {
    head.body_size = size;
    head.has_length = has_length;
    return head;
}

// An Origin header that is there but empty is not the same as none.
RequestHead empty_origin(RequestHead head) {
    head.has_origin = true;
    head.origin = "";
    return head;
}

// The token as the query gave it, none in a header.
RequestHead token_in_query(RequestHead head) {
    // The copy must come before the clearing, or the query token would be empty too and the rows
    // would no longer show where a token is accepted.
    head.query_token = head.token;
    head.token = "";
    return head;
}

RequestHead method(RequestHead head, const char* name) {
    head.method = name;
    return head;
}

// The length flag is set as well. Since page_with_an_empty_body has that flag and passes, the 400
// for a chunked page is down to the chunked flag.
RequestHead chunked(RequestHead head) {
    head.has_length = true;
    head.chunked = true;
    return head;
}

// Only the name of the repeated field is recorded; the host and origin values stay acceptable, so
// the 400 can come from the repetition alone.
RequestHead repeated(RequestHead head, const char* field) {
    head.repeated_field = field;
    return head;
}

// GoogleTest finds this by argument lookup and prints the row's name on failure instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GuardTest : public testing::TestWithParam<Case> {};

TEST_P(GuardTest, DecidesAsARequestShouldBe) {
    const Case& c = GetParam();
    const Guard guard(c.listen, 8080, kToken);
    const auto refusal = guard.check(c.request);
    if (c.status == 0) {
        // The message is read only when the expectation fails, which is when a refusal exists to
        // read it from.
        EXPECT_FALSE(refusal) << refusal->message;
    } else {
        // Has to be an ASSERT: it leaves the test before the next lines would dereference an empty
        // refusal.
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, c.status) << refusal->message;
        EXPECT_FALSE(refusal->message.empty());
    }
}

// The row names become test names through the lambda at the end, so they must be unique and hold
// only letters, digits and underscores. Where a request breaks several rules, the status also
// fixes which one answers: a POST to a page carries no token and 4096 bytes, yet expects 405.
INSTANTIATE_TEST_SUITE_P(
    Requests, GuardTest,
    testing::Values(
        Case{"own_host", "127.0.0.1", api("127.0.0.1:8080"), 0},
        Case{"localhost", "127.0.0.1", api("localhost:8080"), 0},
        Case{"ipv6_loopback", "127.0.0.1", api("[::1]:8080"), 0},
        Case{"own_origin", "127.0.0.1", api("127.0.0.1:8080", "http://127.0.0.1:8080"), 0},
        Case{"origin_of_localhost", "127.0.0.1", api("127.0.0.1:8080", "http://localhost:8080"), 0},
        Case{"foreign_origin", "127.0.0.1", api("127.0.0.1:8080", "http://evil.example"), 403},
        Case{"origin_other_port", "127.0.0.1", api("127.0.0.1:8080", "http://127.0.0.1:8081"), 403},
        Case{"origin_https", "127.0.0.1", api("127.0.0.1:8080", "https://127.0.0.1:8080"), 403},
        Case{"origin_null", "127.0.0.1", api("127.0.0.1:8080", "null"), 403},
        Case{"host_without_port", "127.0.0.1", api("127.0.0.1"), 403},
        Case{"host_other_port", "127.0.0.1", api("127.0.0.1:80"), 403},
        Case{"rebinding_name", "127.0.0.1", api("attacker.test:8080"), 403},
        Case{"no_host", "127.0.0.1", api(""), 403},
        Case{"lan_address_on_loopback", "127.0.0.1", api("192.168.1.5:8080"), 403},
        Case{"no_token", "127.0.0.1", api("127.0.0.1:8080", "", ""), 401},
        Case{"wrong_token", "127.0.0.1", api("127.0.0.1:8080", "", std::string(32, '0')), 401},
        Case{"token_prefix", "127.0.0.1", api("127.0.0.1:8080", "", kToken.substr(0, 31)), 401},
        // Every digit counts, not the last one alone, and no more digits
        // than the token's may follow it.
        Case{"token_with_its_last_digit", "127.0.0.1",
             api("127.0.0.1:8080", "", "x" + kToken.substr(1)), 401},
        Case{"token_with_its_first_digit", "127.0.0.1",
             api("127.0.0.1:8080", "", kToken.substr(0, 31) + "x"), 401},
        Case{"token_longer", "127.0.0.1", api("127.0.0.1:8080", "", kToken + "0"), 401},
        Case{"empty_origin", "127.0.0.1", empty_origin(api("127.0.0.1:8080")), 403},
        Case{"empty_origin_of_a_page", "127.0.0.1", empty_origin(page("127.0.0.1:8080")), 403},
        // A form can post to a URL but cannot set a header.
        Case{"post_token_in_query", "127.0.0.1", token_in_query(api("127.0.0.1:8080")), 401},
        Case{"get_token_in_query", "127.0.0.1",
             token_in_query(method(with_body(api("127.0.0.1:8080"), 0, false), "GET")), 0},
        Case{"two_hosts", "127.0.0.1", repeated(api("127.0.0.1:8080"), "Host"), 400},
        Case{"two_origins", "127.0.0.1", repeated(page("127.0.0.1:8080"), "Origin"), 400},
        // Outside the API there is nothing to post: no body is ever read
        // for a client without the token.
        Case{"post_to_a_page", "127.0.0.1", with_body(method(page("127.0.0.1:8080"), "POST"), 4096),
             405},
        Case{"page_with_a_body", "127.0.0.1", with_body(page("127.0.0.1:8080"), 10), 400},
        Case{"page_with_a_chunked_body", "127.0.0.1", chunked(page("127.0.0.1:8080")), 400},
        Case{"page_with_an_empty_body", "127.0.0.1", with_body(page("127.0.0.1:8080"), 0), 0},
        Case{"page_needs_no_token", "127.0.0.1", page("127.0.0.1:8080"), 0},
        Case{"page_foreign_host", "127.0.0.1", page("evil.example:8080"), 403},
        Case{"body_at_limit", "127.0.0.1", with_body(api("127.0.0.1:8080"), kBodyLimit), 0},
        Case{"body_over_limit", "127.0.0.1", with_body(api("127.0.0.1:8080"), kBodyLimit + 1), 413},
        Case{"post_without_length", "127.0.0.1", with_body(api("127.0.0.1:8080"), 0, false), 411},
        Case{"any_address_ip", "0.0.0.0", api("192.168.1.5:8080"), 0},
        Case{"any_address_ip_origin", "0.0.0.0", api("192.168.1.5:8080", "http://192.168.1.5:8080"),
             0},
        Case{"any_address_name", "0.0.0.0", api("robot.lan:8080"), 403},
        Case{"any_address_other_port", "0.0.0.0", api("192.168.1.5:9"), 403},
        Case{"any_address_ipv6", "::", api("[fe80::1]:8080"), 0},
        Case{"one_address", "192.168.1.5", api("192.168.1.5:8080"), 0},
        Case{"one_address_other_ip", "192.168.1.5", api("192.168.1.6:8080"), 403}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Token, IsRandomHexOfThirtyTwoDigits) {
    const std::string one = make_token();
    EXPECT_EQ(one.size(), 32U);
    EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
    // A second call has to give another token; a constant or a fixed seed restarted on each call
    // would fail here.
    EXPECT_NE(one, make_token());
    EXPECT_TRUE(same_token(one, one));
    EXPECT_FALSE(same_token(one, one.substr(1)));
}

// Each place the given token may differ from the expected one, and each
// length around it: the comparison must see all of them.
TEST(Token, EveryDigitAndTheLengthCount) {
    for (std::size_t i = 0; i < kToken.size(); ++i) {
        std::string given = kToken;
        // The replacement always differs from the digit it replaces and is still a hex digit: at 0
        // a '0' becomes 'f', at 15 the 'f' becomes 'e'.
        given[i] = given[i] == 'f' ? 'e' : 'f';
        EXPECT_FALSE(same_token(kToken, given)) << "differs at " << i;
    }
    // Lengths 33, 64, 31 and 0, then 33 again with the string's own terminating zero as last byte.
    // A comparison that stopped at a zero byte would take that last one for equal.
    for (const std::string& given : {kToken + "0", kToken + kToken, kToken.substr(0, 31),
                                     std::string(), std::string(kToken.c_str(), 33)})
        EXPECT_FALSE(same_token(kToken, given)) << "'" << given << "'";
    EXPECT_TRUE(same_token(kToken, std::string(kToken)));
}

TEST(Options, LoopbackAddresses) {
    EXPECT_TRUE(is_loopback("127.0.0.1"));
    EXPECT_TRUE(is_loopback("127.1.2.3"));
    EXPECT_TRUE(is_loopback("::1"));
    EXPECT_TRUE(is_loopback("localhost"));
    EXPECT_FALSE(is_loopback("0.0.0.0"));
    EXPECT_FALSE(is_loopback("192.168.1.5"));
}

}  // namespace
}  // namespace console
