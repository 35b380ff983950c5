// An application's "init until it works" loop after the line died: the
// robot hangs up (halvo-sim closes its pty and removes its link, as a USB
// adapter pulled out takes its device with it), a new robot comes up at the
// same place, and the next open reaches it. In-process the new robot is
// there at once.
#include <sys/stat.h>

#include "e2e_fixture.h"
#include "process.h"

namespace e2e {
namespace {

class Reconnect : public RobotLink {};

TEST_P(Reconnect, TheNextInitReachesANewRobotAtTheSamePlace) {
    TempDir dir;
    const std::string link = dir / "com3";
    auto first = std::make_unique<Peer>(GetParam(), "hangup=3", link);
    ASSERT_TRUE(first->ready()) << first->problem();
    ASSERT_EQ(halvo_init(&halvo), 0) << halvo.error;  // requests 1 and 2
    ASSERT_EQ(halvo_ack(&halvo), 0) << halvo.error;   // the last one answered
    EXPECT_LT(halvo_ack(&halvo), 0);
    if (GetParam() == Way::Pty) {
        struct stat st {};
        EXPECT_TRUE(wait_until([&] { return lstat(link.c_str(), &st) != 0; }));
        EXPECT_LT(halvo_init(&halvo), 0) << "nothing to reach yet";
    }

    Peer second(GetParam(), "", link);
    ASSERT_TRUE(second.ready()) << second.problem();
    EXPECT_EQ(halvo_init(&halvo), 0) << halvo.error;
    EXPECT_EQ(halvo_ack(&halvo), 0) << halvo.error;
    ASSERT_EQ(ics_init(&ics), 0) << ics.error;
    EXPECT_EQ(ics_get_speed(&ics, 6), 100) << ics.error;
}

INSTANTIATE_TEST_SUITE_P(Ways, Reconnect, ::testing::Values(Way::InProcess, Way::Pty), way_label);

}  // namespace
}  // namespace e2e
