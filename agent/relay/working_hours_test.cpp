#include "agent/relay/working_hours.h"

#include <gtest/gtest.h>

TEST(HoursWindow, WaitUntilTheWindowOpens) {
  const int start = 8 * 3600, end = 20 * 3600;
  struct Case {
    int now;
    int want;
  } cases[] = {
      {21 * 3600, 39600},  // after the end: until tomorrow's start (11 hours)
      {7 * 3600, 3600},    // before the start
      {end, 0},            // exactly the end is inside
      {start, 0},          // exactly the start is inside
      {12 * 3600, 0},     {end + 1, start - (end + 1) + 86400},
  };
  for (const auto& c : cases) EXPECT_EQ((relay::WorkingHours{start, end}.wait_until_open(c.now)), c.want) << c.now;
}

// A window whose start is later than its end runs across midnight; before the
// mend every moment counted as outside and the agent never served.
TEST(HoursWindow, NightWindowRunsAcrossMidnight) {
  const relay::WorkingHours night{20 * 3600, 6 * 3600};
  struct Case {
    int now;
    bool outside;
    int wait;
  } cases[] = {
      {20 * 3600, false, 0},        // the start is inside
      {23 * 3600, false, 0},        // before midnight
      {0, false, 0},                // midnight
      {3 * 3600, false, 0},         // after midnight
      {6 * 3600, false, 0},         // the end is inside
      {6 * 3600 + 1, true, 50399},  // just after the end: until 20:00
      {12 * 3600, true, 8 * 3600},  // midday
  };
  for (const auto& c : cases) {
    EXPECT_EQ(night.outside(c.now), c.outside) << c.now;
    EXPECT_EQ(night.wait_until_open(c.now), c.wait) << c.now;
  }
}

TEST(HoursWindow, DefaultsComeFromMalformedTexts) {
  const relay::WorkingHours h{time_of_day::seconds("7:00", time_of_day::kDefaultStart),
                              time_of_day::seconds(nullptr, time_of_day::kDefaultEnd)};
  EXPECT_EQ(h.start, time_of_day::kDefaultStart);
  EXPECT_EQ(h.finish, time_of_day::kDefaultEnd);
  EXPECT_EQ(h.start, relay::WorkingHours{}.start);
  EXPECT_EQ(h.finish, relay::WorkingHours{}.finish);
  const relay::WorkingHours night{time_of_day::seconds("22:00:00", 0), time_of_day::seconds("05:30:00", 0)};
  EXPECT_FALSE(night.outside(1 * 3600));
  EXPECT_TRUE(night.outside(12 * 3600));
}

// The FIX lead writer sleeps this long through the closed hours.
TEST(HoursWindow, SleepUntilTheNextOpening) {
  struct Case {
    int now, start, end, expected;
  };
  const Case cases[] = {
      {72030, 28800, 72000, 43170},  // 20:00:30 until 08:00:00
      {0, 28800, 72000, 28800},      // midnight
      {28799, 28800, 72000, 1},
      {86399, 0, 86398, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((relay::WorkingHours{c.start, c.end}.wait_until_open(c.now)), c.expected) << c.now;
  }
}
