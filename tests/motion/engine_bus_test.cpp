// The engine with no line at all: the player, go_to, the scan, teaching and
// freeing over a fake bus on a fake clock. Each case scripts what the
// servos answer (missing, a damaged reply, the line failing mid-motion)
// and checks what the engine sends next, request by request, and what it
// reports. Built from the engine's objects alone, without libhalvo4_COM3
// or a board library.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_bus.h"

namespace {

using halvo::motion::BusReply;
using halvo::motion::LineFailure;
using halvo::motion::PlayOptions;
using halvo::motion::PlayResult;
using halvo::motion::Profile;
using halvo::motion::Trajectory;
using motion_test::FakeBus;
using motion_test::StepClock;
namespace hm = halvo::motion;

// A reply that arrived but could not be read whole. It differs from a missing one: the motion
// counts it and keeps the servo.
BusReply damaged() {
    BusReply r;
    r.status = BusReply::damaged;
    return r;
}

// Bytes came, but none could begin the servo's own reply.
BusReply foreign() {
    // The status stays damaged, so the reply is still counted and asked for again. Only the extra
    // flag keeps the scan from naming the servo.
    BusReply r = damaged();
    r.foreign = true;
    return r;
}

// Both the kind and the text have to reach the caller, through PlayResult or LineError, so the
// cases compare the two.
BusReply line_failed(LineFailure kind, const std::string& message) {
    BusReply r;
    r.status = BusReply::line_failed;
    r.failure = kind;
    r.error = message;
    return r;
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a kind is added. The return after it covers a value outside the enumeration.
const char* name(LineFailure f) {
    switch (f) {
        case LineFailure::none: return "none";
        case LineFailure::other: return "other";
        case LineFailure::argument: return "argument";
        case LineFailure::port: return "port";
        case LineFailure::no_response: return "no_response";
        case LineFailure::damaged: return "damaged";
        case LineFailure::line_gone: return "line_gone";
    }
    return "?";
}

// Gives "[1 3]" for two values and "[]" for none, so an empty list still shows in the compared
// text.
std::string list(const std::vector<int>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? " " : "") + std::to_string(values[i]);
    return text + "]";
}

// Puts the whole result into one line, so a case compares all of these fields at once and a
// failure shows them together. A field added to PlayResult goes unchecked until it is printed here
// too.
std::string outcome(const PlayResult& r) {
    std::ostringstream out;
    out << "frames=" << r.frames.size() << " missing=" << list(r.missing_ids)
        << " unanswered=" << list(r.unanswered_ids) << " bad=" << r.bad_replies
        << " stopped=" << r.stopped << " failure=" << name(r.line_failure) << " error='" << r.error
        << "'";
    return out.str();
}

// Servo 1 from 7000 to 7200 and servo 2 from 8000 to 8200 in 20 ms; at
// 100 frames a second, frames at 0, 10 and 20 ms.
Trajectory two_servos() {
    // The linear part moves each servo 100 units a frame: 7000, 7100, 7200 and 8000, 8100, 8200.
    // The step profile on the first keyframe has no effect, since nothing comes before it.
    Trajectory t;
    t.add_keyframe(0, {{1, 7000}, {2, 8000}}, Profile::step);
    t.add_keyframe(20, {{1, 7200}, {2, 8200}}, Profile::linear);
    return t;
}

// The timeout of 5000 has no effect on the fake's timing; it is there to be found in the bus's
// begun list. At 500 us a request, two servos take 1 ms of each 10 ms frame, so no frame runs
// late.
PlayOptions at_100_hz(hm::OnMissing on_missing = hm::OnMissing::skip) {
    PlayOptions o;
    o.rate_hz = 100;
    o.reply_timeout_us = 5000;
    o.on_missing = on_missing;
    return o;
}

using Run = std::function<std::string(FakeBus&, StepClock&)>;

// The player gets the same clock that the bus spends time on. With another clock, the cost of
// requests would not count against the frame times.
std::string play(FakeBus& bus, StepClock& clock, const PlayOptions& options) {
    hm::Player player(&clock);
    return outcome(player.play(bus, two_servos(), options));
}

// One scripted run. The absent set and the replies feed the fake bus, run drives the engine and
// gives a text, and the last three fields are what must come out: the requests in order, the
// timeout of each begin, and that text.
struct Case {
    std::string name;
    std::set<int> absent;
    // Repeats count in the index too, so an extra request early on moves every later scripted
    // reply.
    std::map<std::size_t, BusReply> replies;  // by request index
    Run run;
    std::vector<std::string> sent;
    std::vector<int> begun;
    std::string outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class EngineOverABus : public testing::TestWithParam<Case> {};

// The run has to come first, because the bus's lists are filled while it goes on. Comparing the
// whole list of requests also catches one sent too many.
TEST_P(EngineOverABus, SendsAndReports) {
    const Case& c = GetParam();
    StepClock clock;
    FakeBus bus(clock);
    bus.absent = c.absent;
    bus.replies = c.replies;
    EXPECT_EQ(c.run(bus, clock), c.outcome);
    EXPECT_EQ(bus.sent, c.sent);
    EXPECT_EQ(bus.begun, c.begun);
}

// The same text is scripted and expected, which checks that the engine passes the line's message
// on unaltered.
const std::string kGone = "ERROR: ics_trx_timeout: Read from COM3 failed.";
// Three frames of two servos, in ID order within a frame. Even indexes are servo 1's requests and
// odd ones servo 2's, as long as nothing is asked twice.
const std::vector<std::string> kWholeMotion = {"1:7000", "2:8000", "1:7100",
                                               "2:8100", "1:7200", "2:8200"};

// In a motion a missing reply is asked for once more at once, and a damaged one is not repeated.
// Absent servo 2 therefore shows "2:8000" twice and then no more. Damaged replies at 1, 3 and 5
// are all of servo 2's, so it is listed as unanswered; one at index 2 leaves servo 1 two whole
// replies, so it is only counted. A line failure at index 3 falls in the second frame, which still
// counts: frames=2.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineOverABus,
    testing::Values(
        Case{"AMotionPlaysEveryFrame",
             {},
             {},
             [](FakeBus& b, StepClock& c) { return play(b, c, at_100_hz()); },
             kWholeMotion,
             {5000},
             "frames=3 missing=[] unanswered=[] bad=0 stopped=0 failure=none error=''"},
        Case{"AMissingServoIsAskedOnceMoreThenLeftOut",
             {2},
             {},
             [](FakeBus& b, StepClock& c) { return play(b, c, at_100_hz()); },
             {"1:7000", "2:8000", "2:8000", "1:7100", "1:7200"},
             {5000},
             "frames=3 missing=[2] unanswered=[] bad=0 stopped=0 failure=none error=''"},
        Case{"AMissingServoStopsTheMotionWhenAskedTo",
             {2},
             {},
             [](FakeBus& b, StepClock& c) { return play(b, c, at_100_hz(hm::OnMissing::stop)); },
             {"1:7000", "2:8000", "2:8000"},
             {5000},
             "frames=1 missing=[2] unanswered=[] bad=0 stopped=1 failure=none "
             "error='servo 2 did not answer'"},
        Case{"ADamagedReplyIsCountedAndTheServoKeepsMoving",
             {},
             {{2, damaged()}},
             [](FakeBus& b, StepClock& c) { return play(b, c, at_100_hz()); },
             kWholeMotion,
             {5000},
             "frames=3 missing=[] unanswered=[] bad=1 stopped=0 failure=none error=''"},
        Case{"AServoThatNeverAnswersWholeIsNamed",
             {},
             {{1, damaged()}, {3, damaged()}, {5, damaged()}},
             [](FakeBus& b, StepClock& c) { return play(b, c, at_100_hz()); },
             kWholeMotion,
             {5000},
             "frames=3 missing=[] unanswered=[2] bad=3 stopped=0 failure=none error=''"},
        Case{"ALineFailureMidMotionEndsItAndNothingMoreIsSent",
             {},
             {{3, line_failed(LineFailure::line_gone, kGone)}},
             [](FakeBus& b, StepClock& c) { return play(b, c, at_100_hz()); },
             {"1:7000", "2:8000", "1:7100", "2:8100"},
             {5000},
             "frames=2 missing=[] unanswered=[] bad=0 stopped=1 failure=line_gone error='" + kGone +
                 "'"},
        Case{"FreeAllFreesEveryServoBeforeAnythingElse",
             {},
             {},
             [](FakeBus& b, StepClock& c) {
                 hm::Player player(&c);
                 PlayOptions o = at_100_hz();
                 o.on_frame = [&player](const std::vector<int>&, const hm::Frame&) {
                     // Called from inside play, in the callback of the first frame. The motion
                     // ends there: no further position goes out before both frees, and the result
                     // is stopped without an error. The second begin in the expected list is the
                     // one for the freeing.
                     player.free_all();
                 };
                 return outcome(player.play(b, two_servos(), o));
             },
             {"1:7000", "2:8000", "free 1", "free 2"},
             {5000, 5000},
             "frames=1 missing=[] unanswered=[] bad=0 stopped=1 failure=none error=''"},
        Case{"GoToLeavesOutAServoMissingFromTheStart",
             {2},
             {},
             [](FakeBus& b, StepClock& c) {
                 hm::Player player(&c);
                 // The holds find servo 1 standing at 7500 and servo 2 silent twice, so the motion
                 // is built for servo 1 alone: 7500 at 0 ms and 7600 at 10 ms. Asking and playing
                 // each begin the bus once, hence two timeouts.
                 return outcome(
                     player.go_to(b, {{1, 7600}, {2, 8000}}, 10, Profile::linear, at_100_hz()));
             },
             {"hold 1", "hold 2", "hold 2", "1:7500", "1:7600"},
             {5000, 5000},
             "frames=2 missing=[2] unanswered=[] bad=0 stopped=0 failure=none error=''"},
        Case{"GoToEndsOnALineFailureWithItsKind",
             {},
             {{0, line_failed(LineFailure::port, "ERROR: COM3 could not be opened.")}},
             [](FakeBus& b, StepClock& c) {
                 hm::Player player(&c);
                 // The line fails on the first hold, before there is a motion. So there are no
                 // frames and stopped stays 0, unlike a failure in mid-motion, which sets it.
                 return outcome(player.go_to(b, {{1, 7600}}, 10, Profile::linear, at_100_hz()));
             },
             {"hold 1"},
             {5000},
             "frames=0 missing=[] unanswered=[] bad=0 stopped=0 failure=port "
             "error='ERROR: COM3 could not be opened.'"},
        Case{"ScanListsWhoAnswersWholeAndNamesWhoCameDamaged",
             {2},
             {{5, damaged()}, {6, damaged()}, {7, damaged()}},
             [](FakeBus& b, StepClock&) {
                 hm::ScanOptions o;
                 o.first_id = 1;
                 o.last_id = 3;
                 o.reply_timeout_us = 2000;
                 // A silent ID is asked once, since most IDs may well be empty, but a damaged
                 // reply is asked for up to three times. Servo 1 takes requests 0 to 3, servo 2
                 // request 4, and servo 3 the damaged 5, 6 and 7. It is then given up and named,
                 // without its other parameters being read.
                 const hm::ScanReport r = hm::scan_report(b, o);
                 std::vector<int> ids;
                 for (const hm::ServoInfo& s : r.servos) ids.push_back(s.id);
                 return "servos=" + list(ids) + " damaged=" + list(r.damaged_ids) +
                        " bad=" + std::to_string(r.bad_replies) +
                        " wait=" + std::to_string(r.reply_timeout_us);
             },
             {"read 1 stretch", "read 1 speed", "read 1 current", "hold 1", "read 2 stretch",
              "read 3 stretch", "read 3 stretch", "read 3 stretch"},
             {2000},
             "servos=[1] damaged=[3] bad=3 wait=2000"},
        Case{"ScanNamesNoServoOnRepliesThatCouldNotBeItsOwn",
             {2},
             {{5, foreign()}, {6, foreign()}, {7, foreign()}},
             [](FakeBus& b, StepClock&) {
                 hm::ScanOptions o;
                 o.first_id = 1;
                 o.last_id = 3;
                 // The same three tries and the same count of bad replies as with damaged ones,
                 // but no servo is named: bytes that could not be its own do not show that it is
                 // there. The timeout is left unset, so the bus begins with the default.
                 const hm::ScanReport r = hm::scan_report(b, o);
                 return "servos=" + std::to_string(r.servos.size()) +
                        " damaged=" + list(r.damaged_ids) + " bad=" + std::to_string(r.bad_replies);
             },
             {"read 1 stretch", "read 1 speed", "read 1 current", "hold 1", "read 2 stretch",
              "read 3 stretch", "read 3 stretch", "read 3 stretch"},
             {hm::kReplyTimeoutFromLine},
             "servos=1 damaged=[] bad=3"},
        Case{"ScanThrowsTheLinesFailureWithItsKind",
             {},
             {{1, line_failed(LineFailure::line_gone, kGone)}},
             [](FakeBus& b, StepClock&) {
                 try {
                     // Request 1 is the speed read of ID 0, where a default scan starts. A failed
                     // line ends the scan with an exception, so what was read before is not
                     // returned.
                     hm::scan(b);
                 } catch (const hm::LineError& e) {
                     return std::string(name(e.failure())) + " '" + e.what() + "'";
                 }
                 // Reached only when nothing was thrown; the text matches no expected outcome, so
                 // the case fails.
                 return std::string("no LineError");
             },
             {"read 0 stretch", "read 0 speed"},
             {hm::kReplyTimeoutFromLine},
             "line_gone '" + kGone + "'"},
        Case{"TeachingLeavesOutAServoThatIsNotThereAndEndsWithTheLine",
             {2},
             {{4, line_failed(LineFailure::line_gone, kGone)}},
             [](FakeBus& b, StepClock& c) {
                 hm::Teacher teacher(&c);
                 hm::TeachOptions o;
                 o.ids = {1, 2};
                 // Teaching reads positions with free requests, so the servos stay limp. Servo 2
                 // is dropped after two silences, and request 4 fails after one sample. The
                 // failure comes back in the result's error, not as an exception, so the sample
                 // taken is kept.
                 const hm::TeachResult r = teacher.teach(b, o);
                 return "samples=" + std::to_string(r.samples_taken) +
                        " missing=" + list(r.missing_ids) + " error='" + r.error + "'";
             },
             {"free 1", "free 2", "free 2", "free 1", "free 1"},
             {3000},
             "samples=1 missing=[2] error='" + kGone + "'"},
        Case{"FreeingNamesAServoThatDidNotAnswerTwice",
             {2},
             {},
             [](FakeBus& b, StepClock&) {
                 // Servos are freed one by one, each silent one asked twice, and the IDs that gave
                 // no answer are returned.
                 return list(hm::free_servos(b, {1, 2}, 4000));
             },
             {"free 1", "free 2", "free 2"},
             {4000},
             "[2]"},
        Case{"FreeingRefusesABadIdBeforeSendingAnything",
             {},
             {},
             [](FakeBus& b, StepClock&) {
                 try {
                     // All IDs are checked before the bus is begun: servo 1 is valid, yet it is
                     // not freed either, and both lists stay empty.
                     hm::free_servos(b, {1, 32});
                 } catch (const std::invalid_argument& e) {
                     return std::string(e.what());
                 }
                 return std::string("no refusal");
             },
             {},
             {},
             "servo ID 32 is not 0-31"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
