/*
 * Runs one acknowledge exchange against a scripted reply and expects success.
 */
#include <gtest/gtest.h>
#include "fake_board.h"
#include "halvo4.h"
TEST(Smoke, Ack) {
  fake::reset();
  HalvoInstance h{};
  fake::queue_reply({4, 0xfe, 6, 8});
  EXPECT_EQ(halvo_ack(&h), 0);
}
