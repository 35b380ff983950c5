// The fleet's checks that need no broker: broker URLs, every command's
// reading and range checks, and the request ids remembered until their
// expiry (on times given as values: a fake clock).
#include "contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker_url.h"
#include "seen_requests.h"

namespace {

using fleet::BrokerUrl;
using fleet::Command;
using fleet::CommandKind;
using fleet::Failure;
using fleet::Refusal;

// For a refused row the test reads text, ok and error alone, so the zeros and empty strings
// between them are fillers. For an accepted row error is not looked at.
struct UrlCase {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* error;  // a part of the message
};

// A URL without a port gets 1883 for mqtt and 8883 for mqtts. User and password part at the first
// colon, so "u:p:q@h" gives "u" and "p:q"; the brackets of an IPv6 host are not part of the host.
// A lone closing slash is accepted, "/x" is refused as a path. Ports are tried just outside the
// range, at 0 and 65536.
const UrlCase kUrls[] = {
    {"mqtt://127.0.0.1", true, false, "127.0.0.1", 1883, "", "", ""},
    {"mqtts://broker.lab", true, true, "broker.lab", 8883, "", "", ""},
    {"mqtt://u:p@localhost:1999/", true, false, "localhost", 1999, "u", "p", ""},
    {"mqtt://u@[::1]:1884", true, false, "::1", 1884, "u", "", ""},
    {"mqtt://u:p:q@h", true, false, "h", 1883, "u", "p:q", ""},
    {"http://h", false, false, "", 0, "", "", "not an mqtt:// or mqtts:// URL"},
    {"mqtt://", false, false, "", 0, "", "", "names no host"},
    {"mqtt://h:", false, false, "", 0, "", "", "is not a port"},
    {"mqtt://h:65536", false, false, "", 0, "", "", "'65536' is not a port 1-65535"},
    {"mqtt://h:0", false, false, "", 0, "", "", "'0' is not a port"},
    {"mqtt://h/x", false, false, "", 0, "", "", "has a path"},
    {"mqtt://:p@h", false, false, "", 0, "", "", "no user"},
    {"mqtt://[::1", false, false, "", 0, "", "", "without its ']'"},
};

// ASSERT_EQ ends the whole test at the first row whose outcome is wrong, so the rows after it are
// then not tried; the EXPECT checks let the loop go on.
TEST(FleetBrokerUrl, ReadsEveryForm) {
    for (const UrlCase& c : kUrls) {
        SCOPED_TRACE(c.text);
        BrokerUrl url;
        // A mark that a refused URL must leave in place: a caller's host is not overwritten by a
        // parse that fails halfway.
        url.host = "untouched";
        std::string error;
        ASSERT_EQ(fleet::parse_broker_url(c.text, &url, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(url.host, "untouched");
            continue;
        }
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
    }
}

TEST(FleetBrokerUrl, LoopbackIsThisMachineAlone) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(fleet::is_loopback_host(host)) << host;
    for (const char* host : {"127.0.0.1.example", "128.0.0.1", "127.0.0", "127.0.0.256",
                             "localhost.lab", "0.0.0.0", "::", "192.168.1.2", ""})
        EXPECT_FALSE(fleet::is_loopback_host(host)) << host;
}

// The user stays readable and the password becomes three asterisks. The brackets that parsing took
// off the IPv6 host have to come back, or the port could not be told from the address.
TEST(FleetBrokerUrl, APrintedUrlHidesThePassword) {
    BrokerUrl url;
    std::string error;
    ASSERT_TRUE(fleet::parse_broker_url("mqtt://robot:secret@[::1]:1884", &url, &error));
    EXPECT_EQ(fleet::printable_url(url), "mqtt://robot:***@[::1]:1884");
}

// Milliseconds, as the 600001 refused below as more than 10 minutes shows. Whole numbers of this
// size are exact in a double, so kNow + 5000 can be compared for equality after its trip through
// JSON text.
constexpr double kNow = 1.8e12;

// Builds a payload around the two members common to all commands. The fields are raw JSON members
// without a leading comma: "servo":6 gives
// {"request":"r1","expires":1800000005000.000000,"servo":6}, and an empty string adds no comma,
// which would make the JSON invalid.
std::string with(const std::string& fields, double expires = kNow + 5000) {
    return "{\"request\":\"r1\",\"expires\":" + std::to_string(expires) +
           (fields.empty() ? "" : "," + fields) + "}";
}

// The request is empty in the rows where no usable id could be read: a payload that is too large,
// is not an object, or has a missing or malformed id.
struct Refused {
    const char* name;
    std::string payload;
    Failure failure;
    const char* message;  // a part of it
    const char* request;  // the id the refusal is answered to
};

TEST(FleetContract, RefusesWhatTheRobotDoesNotTake) {
    const std::vector<Refused> cases = {
        {"goto", with("\"targets\":{\"6\":11501}"), Failure::range,
         "'targets.6' must be 3500-11500, not 11501", "r1"},
        {"goto", with("\"targets\":{\"6\":3499}"), Failure::range, "not 3499", "r1"},
        {"goto", with("\"targets\":{\"32\":7500}"), Failure::range, "servo ID 32 is not 0-31",
         "r1"},
        {"goto", with("\"targets\":{\"x\":7500}"), Failure::invalid, "servo ID 'x'", "r1"},
        {"goto", with("\"targets\":{\"6\":7500.5}"), Failure::invalid, "whole number", "r1"},
        {"goto", with("\"targets\":[]"), Failure::invalid, "'targets' must be", "r1"},
        {"goto", with(""), Failure::invalid, "'targets' is missing", "r1"},
        {"goto", with("\"targets\":{\"6\":7500},\"duration_ms\":-1"), Failure::range, "0-60000",
         "r1"},
        {"goto", with("\"targets\":{\"6\":7500},\"profile\":\"jerky\""), Failure::range,
         "'profile'", "r1"},
        {"move", with("\"pose\":\"halvo-pose 1\\nms profile 6\\n0 step 12000\\n\""), Failure::range,
         "pose:3:", "r1"},
        {"move", with("\"pose\":\"halvo-pose 2\\n\""), Failure::range, "pose:1:", "r1"},
        {"play", with("\"motion\":3449"), Failure::range, "'motion' must be 0-3448, not 3449",
         "r1"},
        {"play", with("\"motion\":true"), Failure::invalid, "whole number", "r1"},
        {"key", with("\"buttons\":65536"), Failure::range, "0-65535", "r1"},
        {"key", with("\"buttons\":1,\"data\":[1,2,3]"), Failure::invalid, "4 bytes", "r1"},
        {"key", with("\"buttons\":1,\"data\":[1,2,3,-1]"), Failure::range, "'data' must be 0-255",
         "r1"},
        {"hold", with("\"servo\":32"), Failure::range, "'servo' must be 0-31", "r1"},
        {"free", with("\"servo\":6,\"speed\":1"), Failure::invalid,
         "unknown field 'speed' for free", "r1"},
        {"stop", with("\"x\":1"), Failure::invalid, "unknown field 'x'", "r1"},
        {"dance", with(""), Failure::unknown, "no command 'dance'", "r1"},
        {"hold", with("\"servo\":6", kNow), Failure::expired, "expired", "r1"},
        {"hold", with("\"servo\":6", kNow - 1), Failure::expired, "expired", "r1"},
        {"hold", with("\"servo\":6", kNow + 600001), Failure::range, "10 minutes", "r1"},
        {"hold", "{\"request\":\"r1\",\"servo\":6}", Failure::invalid, "'expires' is missing",
         "r1"},
        {"hold", "{\"request\":\"r1\",\"expires\":\"x\",\"servo\":6}", Failure::invalid,
         "'expires' must be", "r1"},
        {"hold", "{\"request\":\"a/b\",\"expires\":1,\"servo\":6}", Failure::invalid,
         "'request' must be", ""},
        {"hold", "{\"request\":\"\",\"expires\":1}", Failure::invalid, "'request' must be", ""},
        {"hold", "{\"expires\":1}", Failure::invalid, "'request' must be", ""},
        {"hold", "[1,2]", Failure::invalid, "not a JSON object", ""},
        {"hold", "{", Failure::invalid, "not a JSON object", ""},
        {"hold", std::string(64 * 1024 + 1, ' '), Failure::invalid, "larger than 64 KiB", ""},
    };
    for (const Refused& c : cases) {
        // The payload is cut to 80 characters, or a failure in the oversized row would print more
        // than 64 KiB.
        SCOPED_TRACE(std::string(c.name) + " " + c.payload.substr(0, 80));
        Command command;
        command.motion = 77;
        // New for each row, so an expected empty request cannot be confused with an id left by the
        // row before.
        Refusal refusal;
        ASSERT_FALSE(fleet::parse_command(c.name, c.payload, kNow, &command, &refusal));
        // The std::string on one side makes this a comparison of text, not of pointers.
        EXPECT_EQ(fleet::failure_name(refusal.failure),
                  std::string(fleet::failure_name(c.failure)));
        EXPECT_NE(refusal.message.find(c.message), std::string::npos) << refusal.message;
        EXPECT_EQ(refusal.request, c.request);
        EXPECT_EQ(command.motion, 77);  // nothing taken from a refused command
    }
}

// One Command serves all the parses in turn, so values left by an earlier command would show up in
// a later one. The numbers are mostly the last accepted ones, the neighbours of those refused
// above: 3500 and 11500, 60000, 3448, 65535, 31.
TEST(FleetContract, ReadsEveryCommand) {
    Command command;
    Refusal refusal;
    ASSERT_TRUE(fleet::parse_command(
        "goto",
        with("\"targets\":{\"6\":11500,\"0\":3500},\"duration_ms\":60000,\"profile\":\"step\""),
        kNow, &command, &refusal))
        << refusal.message;
    EXPECT_EQ(command.kind, CommandKind::go_to);
    EXPECT_EQ(command.request, "r1");
    EXPECT_EQ(command.expires_ms, kNow + 5000);
    // The map orders by servo ID, so the payload's order, 6 before 0, does not matter.
    EXPECT_EQ(command.targets, (std::map<int, int>{{0, 3500}, {6, 11500}}));
    EXPECT_EQ(command.duration_ms, 60000);
    EXPECT_EQ(command.profile, halvo::motion::Profile::step);

    // Without the optional fields the defaults must replace the 60000 ms and the step profile that
    // the parse before left in the same Command.
    ASSERT_TRUE(
        fleet::parse_command("goto", with("\"targets\":{\"6\":7500}"), kNow, &command, &refusal));
    EXPECT_EQ(command.duration_ms, 300);
    EXPECT_EQ(command.profile, halvo::motion::Profile::minjerk);

    // The servo IDs come from the pose's header line, and the duration from the time of its last
    // row, 250 ms. Servo 6 has "-" in that row and is still listed.
    ASSERT_TRUE(fleet::parse_command(
        "move",
        with(
            "\"pose\":\"halvo-pose 1\\nms profile 1 6\\n0 step 7500 7500\\n250 linear 8000 -\\n\""),
        kNow, &command, &refusal))
        << refusal.message;
    ASSERT_TRUE(command.trajectory);
    EXPECT_EQ(command.trajectory->duration_ms(), 250);
    EXPECT_EQ(command.trajectory->ids(), (std::vector<int>{1, 6}));

    ASSERT_TRUE(fleet::parse_command("play", with("\"motion\":3448"), kNow, &command, &refusal));
    EXPECT_EQ(command.motion, 3448);
    // Both ends of the byte range; 254 and 255 must arrive unsigned.
    ASSERT_TRUE(fleet::parse_command("key", with("\"buttons\":65535,\"data\":[0,1,254,255]"), kNow,
                                     &command, &refusal));
    EXPECT_EQ(command.buttons, 65535u);
    EXPECT_EQ(command.data, (std::array<unsigned char, 4>{0, 1, 254, 255}));
    ASSERT_TRUE(fleet::parse_command("free", with("\"servo\":31"), kNow, &command, &refusal));
    EXPECT_EQ(command.kind, CommandKind::free);
    EXPECT_EQ(command.servo, 31);
    // These two need nothing beyond the request id and expiry. They go ahead of waiting commands
    // and do not count as motions themselves.
    for (const char* name : {"stop", "free-all"}) {
        ASSERT_TRUE(fleet::parse_command(name, with(""), kNow, &command, &refusal)) << name;
        EXPECT_TRUE(fleet::jumps_the_queue(command.kind));
        EXPECT_FALSE(fleet::is_motion(command.kind));
    }
}

// A slash would split the name into two topic levels, and + and # are MQTT wildcards, so a name
// holding them could reach other robots' topics. The long names are 64 characters, the most
// accepted, and 65.
TEST(FleetContract, NamesAreOneTopicLevel) {
    for (const char* name : {"a", "robot-7", "R_2.b",
                             "0123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_TRUE(fleet::valid_name(name)) << name;
    for (const char* name : {"", "a/b", "+", "#", "a b", "é",
                             "01234567890123456789012345678901234567890123456789012345678901234"})
        EXPECT_FALSE(fleet::valid_name(name)) << name;
    // The rest of the topic is joined on as given, wildcard included, which lets one subscription
    // cover all of a robot's commands.
    EXPECT_EQ(fleet::robot_topic("a", "cmd/#"), "halvo/a/cmd/#");
}

// The replies are compared as whole texts, so key order counts: alphabetical at each level. A
// failure carries error and no result, a success the reverse.
TEST(FleetContract, RepliesCarryTheirTypes) {
    const auto failed = fleet::reply_failed("r9", Failure::duplicate, "seen");
    EXPECT_EQ(
        failed.dump(),
        R"({"contract":1,"error":{"message":"seen","type":"duplicate"},"ok":false,"request":"r9"})");
    EXPECT_EQ(fleet::reply_done("r9", {{"playing", 2}}).dump(),
              R"({"contract":1,"ok":true,"request":"r9","result":{"playing":2}})");
}

// One admit() call, its expected answer, and the number of ids held after it.
struct SeenStep {
    const char* id;
    double expires_ms;
    double now_ms;
    fleet::SeenRequests::Admit expected;
    std::size_t remembered;
};

// An id is dropped once now is past its expiry, not at it: a, expiring at 100, is still a
// duplicate at 100 and gone at 100.5. The second row must not extend a to 500, or the set would
// still be full at 100.5 and d refused. That d is fresh then also shows that its refusal at 40
// left no trace.
TEST(FleetSeenRequests, RemembersEachIdUntilItsExpiryAndNoMore) {
    using Admit = fleet::SeenRequests::Admit;
    fleet::SeenRequests seen(3);
    const SeenStep steps[] = {
        {"a", 100, 0, Admit::fresh, 1},
        {"a", 500, 10, Admit::duplicate, 1},  // again, whatever its expiry says now
        {"b", 200, 20, Admit::fresh, 2},
        {"c", 300, 30, Admit::fresh, 3},
        {"d", 400, 40, Admit::full, 3},        // full: refused, none forgotten early
        {"a", 100, 100, Admit::duplicate, 3},  // kept through its own millisecond
        {"d", 400, 100.5, Admit::fresh, 3},    // a is gone now
        {"a", 900, 250, Admit::fresh, 3},      // b gone; a is new again (and expired anyway)
        {"c", 300, 299, Admit::duplicate, 3},
    };
    // The steps share one object and build on each other, so after a failure the later ones may
    // fail as a consequence; read the first.
    for (const SeenStep& step : steps) {
        SCOPED_TRACE(std::string(step.id) + " at " + std::to_string(step.now_ms));
        EXPECT_EQ(seen.admit(step.id, step.expires_ms, step.now_ms), step.expected);
        // size() is given no time, so it is checked after admit(), which has the clock value to
        // drop expired ids by.
        EXPECT_EQ(seen.size(), step.remembered);
    }
}

}  // namespace
