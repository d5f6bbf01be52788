#include "agent/service/horario.h"

#include <gtest/gtest.h>

TEST(Horario, ParsesThreePartTimesAndFallsBackOtherwise) {
  struct Case {
    const char* text;
    int fallback;
    int want;
  } cases[] = {
      {"08:00:00", 1, 28800}, {"20:00:00", 1, 72000}, {"23:59:59", 1, 86399}, {"09:30", 28800, 28800},
      {"", 72000, 72000},     {"1:2:3:4", 5, 5},      {nullptr, 7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(segundos_de_hora(c.text, c.fallback), c.want) << (c.text ? c.text : "null");
}

TEST(Horario, WaitUntilTheWindowOpens) {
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
  for (const auto& c : cases) EXPECT_EQ(espera_hasta_horario(c.now, start, end), c.want) << c.now;
}
