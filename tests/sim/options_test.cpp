// The option grammar shared by OSTRELIO_COM3=sim:... and halvo-sim --OPT.
#include "options.h"

#include <gtest/gtest.h>

namespace {

// Checks how option text becomes a sim::Options or a refusal with a reason. parse_option_list
// splits its text at ':' into items, while parse_option takes a single item, a bare name or
// name=value. Both return whether the text was accepted and write any reason to error. Each parse
// here starts from fresh Options, so nothing carries over between cases. Messages are compared
// whole, so new wording in the parser needs the same change here.
TEST(SimOptions, EmptyListGivesTheDefaults) {
    sim::Options o;
    std::string error;
    ASSERT_TRUE(sim::parse_option_list("", &o, &error));
    EXPECT_FALSE(o.silent);
    EXPECT_FALSE(o.no_echo);
    EXPECT_FALSE(o.pace);
    EXPECT_EQ(o.drop_every, 0u);
    EXPECT_EQ(o.delay_ms, 0u);
    EXPECT_EQ(o.servos, std::vector<int>{6});
    EXPECT_EQ(o.motion_ms, 500u);
    EXPECT_TRUE(o.record.empty());
}

TEST(SimOptions, EveryOptionParses) {
    sim::Options o;
    std::string error;
    // The numbers all differ, so a value stored in the wrong field shows up.
    ASSERT_TRUE(sim::parse_option_list(
        "silent:no-echo:pace:drop=3:cut=4:flip=5:parity=6:delay=20:hangup=7:servos=1,6,31:"
        "motion=50:record=/tmp/x.log",
        &o, &error))
        << error;
    EXPECT_TRUE(o.silent);
    EXPECT_TRUE(o.no_echo);
    EXPECT_TRUE(o.pace);
    EXPECT_EQ(o.drop_every, 3u);
    EXPECT_EQ(o.cut_every, 4u);
    EXPECT_EQ(o.flip_every, 5u);
    EXPECT_EQ(o.parity_every, 6u);
    EXPECT_EQ(o.delay_ms, 20u);
    EXPECT_EQ(o.hangup_after, 7u);
    EXPECT_EQ(o.servos, (std::vector<int>{1, 6, 31}));
    EXPECT_EQ(o.motion_ms, 50u);
    EXPECT_EQ(o.record, "/tmp/x.log");
}

TEST(SimOptions, TheLineToTheHostParses) {
    sim::Options o;
    std::string error;
    ASSERT_TRUE(sim::parse_option_list(
        "usb=16:rtt=20:jitter=3:outage=800:outage-after=5:noise=7:seed=42", &o, &error))
        << error;
    EXPECT_EQ(o.usb_latency_ms, 16u);
    EXPECT_EQ(o.rtt_ms, 20u);
    EXPECT_EQ(o.jitter_ms, 3u);
    EXPECT_EQ(o.outage_ms, 800u);
    EXPECT_EQ(o.outage_after, 5u);
    EXPECT_EQ(o.noise_every, 7u);
    EXPECT_EQ(o.seed, 42u);
    const sim::Options defaults;
    EXPECT_EQ(defaults.usb_latency_ms, 0u) << "a plain line by default";
    EXPECT_EQ(defaults.outage_after, 1u);
    EXPECT_EQ(defaults.seed, 1u);
}

// OSTRELIO_COM3=sim:record=C:\\logs\\x.log on Windows: a drive's ':' (right
// after "=X", before a slash) is part of the file name; every other ':'
// ends an item.
TEST(SimOptions, ARecordFileMayStartWithADriveLetter) {
    struct Case {
        const char* list;
        const char* record;  // nullptr: the list is refused with error
        bool silent;
        const char* error;
    };
    // In record=C:\\a:b.log the first ':' belongs to the drive, but the second ends the item and
    // leaves b.log to be read as an option. In record=/tmp/C:/x the C does not come right after
    // '=', so its ':' splits the list too.
    const Case cases[] = {
        {"record=C:\\logs\\x.log:silent", "C:\\logs\\x.log", true, ""},
        {"silent:record=d:/x.log", "d:/x.log", true, ""},
        {"record=x:silent", "x", true, ""},  // no slash after the ':'
        {"record=C:\\a:b.log", nullptr, false, "unknown option 'b.log'"},
        {"record=/tmp/C:/x", nullptr, false, "unknown option '/x'"},
    };
    for (const Case& c : cases) {
        sim::Options o;
        std::string error;
        const bool parsed = sim::parse_option_list(c.list, &o, &error);
        EXPECT_EQ(parsed, c.record != nullptr) << c.list;
        // An accepted list must leave error empty, which the "" cases check.
        EXPECT_EQ(error, c.error) << c.list;
        if (!parsed) continue;
        EXPECT_EQ(o.record, c.record) << c.list;
        EXPECT_EQ(o.silent, c.silent) << c.list;
    }
}

// A humanoid's servos: IDs and ranges mixed, in the order given.
TEST(SimOptions, ServoListsTakeRanges) {
    struct Case {
        const char* token;
        std::vector<int> servos;
    };
    std::vector<int> humanoid;
    for (int id = 1; id <= 22; ++id) humanoid.push_back(id);
    // The list replaces the default servo 6 and does not add to it: 1-5,8,10-12 holds no 6. Order
    // is kept, so 20,3-4 gives 20, 3, 4, and a range may start and end on the same ID.
    const Case cases[] = {
        {"servos=1-22", humanoid},
        {"servos=1-5,8,10-12", {1, 2, 3, 4, 5, 8, 10, 11, 12}},
        {"servos=0-31",
         [] {
             std::vector<int> all;
             for (int id = 0; id <= 31; ++id) all.push_back(id);
             return all;
         }()},
        {"servos=7-7", {7}},
        {"servos=20,3-4", {20, 3, 4}},
    };
    for (const Case& c : cases) {
        sim::Options o;
        std::string error;
        EXPECT_TRUE(sim::parse_option(c.token, &o, &error)) << c.token << ": " << error;
        EXPECT_EQ(o.servos, c.servos) << c.token;
    }
}

TEST(SimOptions, EmptyServoListMeansNoServos) {
    sim::Options o;
    std::string error;
    // An empty value is allowed here, unlike for record, which needs a file name.
    ASSERT_TRUE(sim::parse_option("servos=", &o, &error));
    EXPECT_TRUE(o.servos.empty());
}

// The message quotes the whole value, not only the item at fault: 1-5,3 appears in full.
std::string kServoError(const std::string& value) {
    return "option 'servos': '" + value +
           "' is not a list of distinct IDs 0-31 or ranges FIRST-LAST";
}

TEST(SimOptions, BadInputIsRefusedWithAReason) {
    struct Case {
        const char* token;
        std::string error;
    };
    // Counts such as drop start at 1, while delay and jitter may be 0. The 20-digit delay is too
    // large for 64 bits and must be refused, not wrapped into range. In 1-5,3 the repeated ID lies
    // inside a range, and 5-3 runs backwards.
    const Case cases[] = {
        {"bogus", "unknown option 'bogus'"},
        {"silent=1", "option 'silent' takes no value"},
        {"drop", "option 'drop' needs a value"},
        {"drop=0", "option 'drop': '0' is not a number from 1 to 1000000"},
        {"parity=0", "option 'parity': '0' is not a number from 1 to 1000000"},
        {"delay=-5", "option 'delay': '-5' is not a number from 0 to 1000000"},
        {"delay=12x", "option 'delay': '12x' is not a number from 0 to 1000000"},
        {"delay=99999999999999999999",
         "option 'delay': '99999999999999999999' is not a number from 0 to 1000000"},
        {"servos=32", kServoError("32")},
        {"servos=6,6", kServoError("6,6")},
        {"servos=a", kServoError("a")},
        {"servos=5-3", kServoError("5-3")},
        {"servos=1-", kServoError("1-")},
        {"servos=-3", kServoError("-3")},
        {"servos=1-32", kServoError("1-32")},
        {"servos=1-5,3", kServoError("1-5,3")},
        {"servos=1--2", kServoError("1--2")},
        {"servos=1,,2", kServoError("1,,2")},
        {"servos=2-2-3", kServoError("2-2-3")},
        {"record=", "option 'record' needs a file name"},
        {"usb=0", "option 'usb': '0' is not a number from 1 to 255"},
        {"usb=256", "option 'usb': '256' is not a number from 1 to 255"},
        {"noise=0", "option 'noise': '0' is not a number from 1 to 1000000"},
        {"outage-after=0", "option 'outage-after': '0' is not a number from 1 to 1000000"},
        {"rtt", "option 'rtt' needs a value"},
        {"jitter=x", "option 'jitter': 'x' is not a number from 0 to 1000000"},
    };
    for (const Case& c : cases) {
        sim::Options o;
        std::string error;
        EXPECT_FALSE(sim::parse_option(c.token, &o, &error)) << c.token;
        EXPECT_EQ(error, c.error) << c.token;
        // Even 1-5,3, whose first item is good, leaves the default in place: a list is stored
        // whole or not at all.
        EXPECT_EQ(o.servos, std::vector<int>{6}) << "left unchanged: " << c.token;
    }
}

TEST(SimOptions, ListStopsAtTheFirstBadItem) {
    sim::Options o;
    std::string error;
    // The valid pace after the bad item must neither turn the result into a success nor clear the
    // message.
    EXPECT_FALSE(sim::parse_option_list("silent:nope:pace", &o, &error));
    EXPECT_EQ(error, "unknown option 'nope'");
}

TEST(SimOptions, ValueTakingNamesAreKnown) {
    for (const char* name :
         {"drop", "cut", "flip", "parity", "delay", "hangup", "servos", "motion", "record", "usb",
          "rtt", "jitter", "outage", "outage-after", "noise", "seed"})
        EXPECT_TRUE(sim::option_takes_value(name)) << name;
    // An unknown name gives false just as a plain switch does, so this answer alone does not tell
    // whether an option exists.
    for (const char* name : {"silent", "no-echo", "pace", "bogus"})
        EXPECT_FALSE(sim::option_takes_value(name)) << name;
}

}  // namespace
