// Who may talk to the console: each request head against the guard of a
// console on loopback, and of one listening on every address.
#include "guard.h"

#include <gtest/gtest.h>

#include <string>

#include "options.h"
#include "token.h"

namespace console {
namespace {

// Has the form make_token() produces, 32 lowercase hex digits. The guard under test is built with
// it and api() sends it by default, so a case has to name a token just when it wants a bad one.
const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    const char* listen;  // --host
    RequestHead request;
    int status;  // 0: let through
};

// A POST that would pass if its host suits the guard. An empty origin stands for a request without
// that header; the text "null" is a header that is present, and is refused with 403.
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

// Sets no token, origin or length, leaving those fields at their defaults, as in a plain page
// load.
RequestHead page(const std::string& host) {
    RequestHead head;
    head.method = "GET";
    head.path = "/";
    head.host = host;
    return head;
}

// Works on its own copy of the head. Just the announced size changes, since the guard is given no
// body bytes.
RequestHead with_body(RequestHead head, std::size_t size, bool has_length = true) {
    head.body_size = size;
    head.has_length = has_length;
    return head;
}

class GuardTest : public testing::TestWithParam<Case> {};

TEST_P(GuardTest, DecidesAsARequestShouldBe) {
    const Case& c = GetParam();
    const Guard guard(c.listen, 8080, kToken);
    const auto refusal = guard.check(c.request);
    if (c.status == 0) {
        // The message is streamed only when the expectation fails, that is, when there is a
        // refusal to dereference.
        EXPECT_FALSE(refusal) << refusal->message;
    } else {
        // ASSERT, not EXPECT: the lines below dereference refusal and must not run when it is
        // empty.
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, c.status) << refusal->message;
        EXPECT_FALSE(refusal->message.empty());
    }
}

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
    // A second call must give another token, which a fixed or repeated seed would break.
    EXPECT_NE(one, make_token());
    EXPECT_TRUE(same_token(one, one));
    // Dropping the first digit leaves 31, so tokens of unequal length must compare as different
    // rather than be read past the end.
    EXPECT_FALSE(same_token(one, one.substr(1)));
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
