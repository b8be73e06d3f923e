// What the sent-copy pass remembers within a run: accounts that failed wait longer each time,
// attempts without an answer are looked at again only a few times, spaced out.
#include <gtest/gtest.h>

#include "campaign/sent_confirm_internal.h"

namespace pellora {
namespace {

TEST(SentConfirmMemory, AFailedAccountWaitsLongerEachTimeUpToACapAndIsDueAfterSuccess) {
  SentConfirmMemory m;
  double t = 1000;
  EXPECT_TRUE(m.account_due(7, t));
  double expected[] = {1800, 3600, 7200, 14400, 28800, 28800};
  for (double wait : expected) {
    m.account_failed(7, t);
    EXPECT_FALSE(m.account_due(7, t + wait - 1)) << wait;
    EXPECT_TRUE(m.account_due(7, t + wait)) << wait;
    EXPECT_TRUE(m.account_due(8, t)) << "another account is not held";
    t += wait;
  }
  m.account_failed(7, t);
  m.account_ok(7);
  EXPECT_TRUE(m.account_due(7, t));
  m.account_failed(7, t);
  EXPECT_TRUE(m.account_due(7, t + SENT_CHECK_RETRY_S)) << "the wait starts over after a success";
}

TEST(SentConfirmMemory, AnUnansweredAttemptIsLookedAtAFewTimesSpacedOutThenNotThisRun) {
  SentConfirmMemory m;
  double t = 5000;
  for (int i = 1; i < SENT_CHECK_MAX_UNANSWERED; ++i) {
    ASSERT_TRUE(m.attempt_due(3, t));
    m.attempt_unanswered(3, t);
    EXPECT_EQ(m.unanswered(3), i);
    EXPECT_FALSE(m.attempt_due(3, t + 1));
    t += SENT_CHECK_MAX_WAIT_S;
  }
  m.attempt_unanswered(3, t);
  EXPECT_FALSE(m.attempt_due(3, t + 100 * SENT_CHECK_MAX_WAIT_S));
  EXPECT_TRUE(m.attempt_due(4, t));
  m.attempt_settled(3);
  EXPECT_TRUE(m.attempt_due(3, t));
  EXPECT_EQ(m.unanswered(3), 0);
}

}  // namespace
}  // namespace pellora
