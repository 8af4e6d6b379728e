/*
 * Checks CheckInterrupt, which decides from a call's start clock and its time-out whether a
 * blocking call should abort. When it aborts, it logs the cancel or time-out text at info level
 * with the sender as source. It also checks TFFBaseComponent's default time-outs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/time.h>
}

#include "runtime/FFBaseComponent.h"
#include "runtime/FFLog.h"

namespace {

struct TInterruptCase {
  const char* Name;
  // Clock values are in microseconds from av_gettime_relative, and the time-out is in
  // milliseconds.
  int64_t ClockAgoUs;  // clock = now - this; -1: NO_CLOCK; -2: clock 0 (cancel)
  int TimeoutMs;
  int Result;
  const char* Logged;  // nullptr: nothing
};

TEST(InterruptRule, AbortsOnTimeoutOrCancel) {
  TZIZavava logger;
  // The handler collects each message with its source, and each case checks the messages right
  // after its call.
  logger.SetTriggerEventInMainThread(false);
  std::vector<std::pair<const void*, std::string>> logged;
  logger.SetOnLog([&](const void* S, uint32_t, TLogLevel L, const std::string& M) {
    EXPECT_EQ(L, llInfo);
    logged.emplace_back(S, M);
  });
  const TInterruptCase cases[] = {
      {"no call in progress", -1, 1000, 0, nullptr},
      {"recent call", 1000, 1000, 0, nullptr},
      {"call past its time-out", 2000000, 1000, 1, "connecting/reading timeout"},
      {"time-out 0 never interrupts", 3600000000LL, 0, 0, nullptr},
      {"negative time-out never interrupts", 3600000000LL, -5, 0, nullptr},
      {"clock 0 cancels", -2, 30000, 1, "connecting/reading canceled"},
      // Longer than the machine has been up: the cancel must not depend on the clock's origin.
      {"clock 0 cancels a long time-out", -2, 2000000000, 1, "connecting/reading canceled"},
  };
  // Only its address matters, as the log source the logged messages must carry.
  int sender = 0;
  for (const auto& c : cases) {
    logged.clear();
    // Maps the table's markers to clocks: -1 becomes NO_CLOCK, -2 becomes 0, and any other value
    // becomes a start that many microseconds before now.
    const int64_t clock = c.ClockAgoUs == -1   ? NO_CLOCK
                          : c.ClockAgoUs == -2 ? 0
                                               : av_gettime_relative() - c.ClockAgoUs;
    EXPECT_EQ(CheckInterrupt(&sender, clock, c.TimeoutMs, "connecting/reading canceled",
                             "connecting/reading timeout"),
              c.Result)
        << c.Name;
    if (c.Logged) {
      ASSERT_EQ(logged.size(), 1u) << c.Name;
      EXPECT_EQ(logged[0].first, &sender) << c.Name;
      EXPECT_EQ(logged[0].second, c.Logged) << c.Name;
    } else {
      EXPECT_TRUE(logged.empty()) << c.Name;
    }
  }
}

// Both time-outs start at 30000 ms, and the setters store 0 and small values as given.
TEST(ComponentBase, TimeOutsDefaultTo30Seconds) {
  TFFBaseComponent c;
  EXPECT_EQ(c.Version(), "6.4");
  EXPECT_EQ(c.ReadTimeout(), 30000);
  EXPECT_EQ(c.WriteTimeout(), 30000);
  c.SetReadTimeout(0);
  c.SetWriteTimeout(5);
  EXPECT_EQ(c.ReadTimeout(), 0);
  EXPECT_EQ(c.WriteTimeout(), 5);
}

}  // namespace
