// The soak run: thousands of calls of both families over the simulated
// robot, in-process and behind halvo-sim, while the line misbehaves in a
// random mix of ways (replies dropped, cut, flipped, sent with a parity
// error, late, and the robot hanging up and coming back). Every call must
// give the value the robot holds or fail with one of its own documented
// messages; a call whose replies all came whole must succeed, so the call
// after a failure succeeds once the fault is gone. The one wrong value that
// may pass is by design: a flip that parity does not see, inside an ICS
// reply, which has no check of its own. Those are counted and shown.
//
// The seed is fixed (HALVO_SOAK_SEED sets another) and shown on failure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "calls.h"
#include "line_clock.h"
#include "peer.h"
#include "process.h"

namespace soak {
namespace {

using e2e::Way;

constexpr unsigned kDefaultSeed = 12;
// Each exchange over the pty wakes two processes, which a loaded 2-core
// host makes slow; the in-process robot costs next to nothing.
constexpr unsigned kCallsInProcess = 3000;
constexpr unsigned kCallsOverPty = 2000;

unsigned seed() {
    const char* text = std::getenv("HALVO_SOAK_SEED");
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : kDefaultSeed;
}

bool every(unsigned n, unsigned k) { return n != 0 && k % n == 0; }

// The faults of one robot's life, as its options set them: each counts
// the robot's replies (one to each request), so the soak knows which
// replies they hit.
struct Faults {
    unsigned drop = 0, cut = 0, flip = 0, parity = 0;  // every Nth reply; 0: never
    unsigned delay_ms = 0;                             // every reply
    unsigned hangup = 0;                               // after N requests; 0: never

    static Faults random(Rng& rng) {
        // A short reply costs a quiet wait, so those are kept rarer.
        const auto maybe = [&rng](double p, unsigned low, unsigned high) {
            return std::bernoulli_distribution(p)(rng)
                       ? std::uniform_int_distribution<unsigned>(low, high)(rng)
                       : 0u;
        };
        Faults f;
        f.drop = maybe(0.5, 20, 80);
        f.cut = maybe(0.5, 20, 80);
        f.flip = maybe(0.5, 5, 30);
        f.parity = maybe(0.5, 20, 80);
        f.delay_ms = maybe(0.2, 1, 3);
        f.hangup = maybe(0.7, 20, 150);
        return f;
    }
    std::string options() const {
        std::ostringstream o;
        o << "motion=0";
        const std::pair<const char*, unsigned> counts[] = {{"drop", drop},      {"cut", cut},
                                                           {"flip", flip},      {"parity", parity},
                                                           {"delay", delay_ms}, {"hangup", hangup}};
        for (const auto& [name, n] : counts)
            if (n) o << ':' << name << '=' << n;
        return o.str();
    }
    bool short_reply(unsigned k) const {
        return every(drop, k) || every(cut, k) || every(parity, k);
    }
    bool answered(unsigned k) const { return hangup == 0 || k <= hangup; }
};

struct Tally {
    unsigned calls = 0, controller_calls = 0, ics_calls = 0;
    unsigned drops = 0, cuts = 0, flips = 0, parity = 0, delayed = 0, hangups = 0;
    unsigned failures = 0, recoveries = 0, wrong_by_design = 0;
    std::vector<std::string> wrong_values;  // the first few, to show
    unsigned faults() const { return drops + cuts + flips + parity + delayed + hangups; }
};

std::size_t open_descriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

bool has_children() { return waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD; }

class SoakRun : public ::testing::TestWithParam<Way> {
protected:
    void TearDown() override {
        halvo_close(&link.halvo);
        line_watch().on_request = nullptr;
    }

    // A new robot with the given faults, in place of the old one.
    void start_robot(const Faults& f) {
        faults = f;
        requests = 0;
        robot = RobotState();
        peer.reset();
        if (GetParam() == Way::Pty) {
            struct stat st {};
            ASSERT_TRUE(e2e::wait_until([&] { return lstat(link_path.c_str(), &st) != 0; }))
                << "the old robot's link is still there";
        }
        peer = std::make_unique<e2e::Peer>(GetParam(), f.options(), link_path);
        ASSERT_TRUE(peer->ready()) << peer->problem();
    }

    // Runs call and judges what came of it by the replies its requests got.
    void judge(const Call& call) {
        const unsigned first = requests + 1;
        const bool dead_before = !faults.answered(first) && requests > 0;
        const Outcome o = call.run(link, robot, rng);
        const unsigned last = requests;
        bool short_reply = false, flipped = false, unanswered = dead_before;
        for (unsigned k = first; k <= last; ++k) {
            if (!faults.answered(k)) {
                unanswered = true;
                continue;
            }
            short_reply |= faults.short_reply(k);
            flipped |= every(faults.flip, k) && !faults.short_reply(k);
            tally.drops += every(faults.drop, k);
            tally.cuts += every(faults.cut, k);
            tally.flips += every(faults.flip, k);
            tally.parity += every(faults.parity, k);
            tally.delayed += faults.delay_ms > 0;
        }
        // A call that took the robot's last answer may have needed one more.
        if (faults.hangup != 0 && last >= faults.hangup && !o.ok) unanswered = true;
        ++tally.calls;
        ++(call.ics ? tally.ics_calls : tally.controller_calls);

        std::ostringstream what;
        what << call.name << " (";
        if (last >= first) what << "requests " << first << "-" << last << " ";
        else what << "no request, after " << requests << " ";
        what << "of a robot with " << faults.options() << "): ";
        const auto allowed = [&](bool line_gone) {
            std::vector<std::string> m = call.messages;
            if (line_gone) {
                const auto& t = transport_messages(call.ics);
                m.insert(m.end(), t.begin(), t.end());
            }
            return std::find(m.begin(), m.end(), o.error) != m.end();
        };
        if (unanswered) {
            EXPECT_FALSE(o.ok) << what.str() << "succeeded on a line that is gone";
            EXPECT_TRUE(o.ok || allowed(true)) << what.str() << "'" << o.error << "'";
            line_gone = true;
        } else if (short_reply) {
            EXPECT_FALSE(o.ok) << what.str() << "succeeded on a short reply";
            EXPECT_TRUE(o.ok || allowed(false)) << what.str() << "'" << o.error << "'";
        } else if (flipped && o.ok && !o.value_right && call.ics) {
            ++tally.wrong_by_design;
            if (tally.wrong_values.size() < 3)
                tally.wrong_values.push_back(what.str() + o.got_expected);
        } else if (flipped) {
            EXPECT_TRUE(o.ok ? o.value_right : allowed(false))
                << what.str() << (o.ok ? o.got_expected : "'" + o.error + "'");
        } else {
            EXPECT_TRUE(o.ok && o.value_right)
                << what.str() << (o.ok ? o.got_expected : "failed: '" + o.error + "'");
            if (o.ok && last_failed) ++tally.recoveries;
        }
        last_failed = !o.ok;
        tally.failures += !o.ok;
    }

    // "Init until it works", as an application would after a lost line.
    void open_link() {
        for (int attempt = 0; attempt < 10 && !HasFailure(); ++attempt) {
            const unsigned before = tally.failures;
            judge(init_call());
            if (tally.failures == before) return;
        }
        ADD_FAILURE() << "no init succeeded on a robot with " << faults.options();
    }

    void run() {
        const std::vector<Call>& all = calls();
        std::uniform_int_distribution<std::size_t> any_call(0, all.size() - 1);
        std::uniform_int_distribution<unsigned> segment_length(50, 250);
        line_watch().on_request = [this] {
            ++requests;
            return faults.answered(requests) && faults.short_reply(requests);
        };
        const unsigned total = GetParam() == Way::Pty ? kCallsOverPty : kCallsInProcess;
        while (tally.calls < total && !HasFailure()) {
            ASSERT_NO_FATAL_FAILURE(start_robot(Faults::random(rng)));
            line_watch().quiet_ms =
                static_cast<int>(faults.delay_ms) + (GetParam() == Way::Pty ? 30 : 2);
            line_gone = false;
            open_link();
            for (unsigned n = segment_length(rng); n > 0 && !line_gone && !HasFailure(); --n)
                judge(all[any_call(rng)]);
            tally.hangups += line_gone;
            if (!line_gone) halvo_close(&link.halvo);
        }
        halvo_close(&link.halvo);
        peer.reset();
    }

    Rng rng{seed()};
    e2e::TempDir dir;
    const std::string link_path = dir / "com3";
    std::unique_ptr<e2e::Peer> peer;
    Faults faults;
    RobotState robot;
    Link link;
    unsigned requests = 0;
    bool line_gone = false;
    bool last_failed = false;
    Tally tally;
};

TEST_P(SoakRun, EveryCallGivesTheRobotsValueOrItsOwnMessage) {
    SCOPED_TRACE("seed " + std::to_string(seed()) + " (HALVO_SOAK_SEED to change)");
    const std::size_t descriptors = open_descriptors();
    run();
    EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open";
    EXPECT_FALSE(has_children()) << "a child process left behind";
    EXPECT_GT(tally.recoveries, 0u);
    std::printf(
        "soak %s, seed %u: %u calls (%u controller, %u ICS), %u faults (%u dropped, "
        "%u cut, %u flipped, %u parity, %u late replies, %u hang-ups); %u calls "
        "failed, %u recovered at the next call; %u ICS values wrong by design (a flip "
        "that parity does not catch)\n",
        e2e::way_name(GetParam()), seed(), tally.calls, tally.controller_calls, tally.ics_calls,
        tally.faults(), tally.drops, tally.cuts, tally.flips, tally.parity, tally.delayed,
        tally.hangups, tally.failures, tally.recoveries, tally.wrong_by_design);
    for (const std::string& w : tally.wrong_values) std::printf("  for example %s\n", w.c_str());
}

INSTANTIATE_TEST_SUITE_P(Ways, SoakRun, ::testing::Values(Way::InProcess, Way::Pty),
                         [](const auto& info) { return e2e::way_name(info.param); });

}  // namespace
}  // namespace soak
