// Repeated link reports shown once a second with their count, and the name-request reset
// run at most once per interval with the latest request winning: the rules with given
// times, then the thread-safe forms with real (short) time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/rate_limited_action.h"
#include "bridge/repeat_limiter.h"
#include "support/wait_until.h"

namespace kv3 {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatLimiter::Clock;

const Clock::time_point t0{};
const ReportLine too_long{"ERROR", "Dropped a line longer than 65536 bytes"};
const ReportLine refused{"ERROR", "Connection refused to 127.0.0.1:5010"};

// 177,000 identical ERROR lines in 10 s once gave 177,000 lines.
TEST(RepeatLimiter, AFloodOfOneLineIsItOnceThenItsCountOnceASecond) {
  RepeatLimiter limiter;
  std::vector<ReportLine> shown;
  const auto offer = [&](const ReportLine& line, Clock::duration at) {
    for (auto& l : limiter.offer(line, t0 + at)) shown.push_back(l);
  };
  for (int i = 0; i < 17700; ++i) offer(too_long, i * 56us);  // 0.99 s of them
  EXPECT_EQ(shown, std::vector<ReportLine>{too_long});
  EXPECT_EQ(limiter.next_due(), t0 + 1s);
  for (const auto& l : limiter.take_due(t0 + 1s)) shown.push_back(l);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], (ReportLine{"ERROR", too_long.message + " ... 17699 more"}));
  // Still coming: counted on, one count a second; then it stops and is forgotten.
  for (int i = 0; i < 10; ++i) offer(too_long, 1s + i * 10ms);
  EXPECT_TRUE(limiter.take_due(t0 + 1500ms).empty());
  for (const auto& l : limiter.take_due(t0 + 2s)) shown.push_back(l);
  EXPECT_EQ(shown.back().message, too_long.message + " ... 10 more");
  EXPECT_TRUE(limiter.take_due(t0 + 3s).empty());
  EXPECT_EQ(limiter.next_due(), std::nullopt);
  offer(too_long, 3s + 1ms);  // shown again at once
  EXPECT_EQ(shown.back(), too_long);
  EXPECT_EQ(shown.size(), 4u);
}

TEST(RepeatLimiter, OtherLinesAndLinesASecondApartAreShownAsTheyCome) {
  RepeatLimiter limiter;
  EXPECT_EQ(limiter.offer(refused, t0), std::vector<ReportLine>{refused});
  EXPECT_EQ(limiter.offer(too_long, t0 + 1ms), std::vector<ReportLine>{too_long});
  const ReportLine info{"INFO", refused.message};  // the source is part of the line
  EXPECT_EQ(limiter.offer(info, t0 + 2ms), std::vector<ReportLine>{info});
  // Lines shown once have nothing to count: no thread is woken for them.
  EXPECT_EQ(limiter.next_due(), std::nullopt);
  // A reconnect loop's line every 3 s is never held back.
  EXPECT_EQ(limiter.offer(refused, t0 + 3s), std::vector<ReportLine>{refused});
  EXPECT_EQ(limiter.offer(refused, t0 + 6s), std::vector<ReportLine>{refused});
}

// The count of a window that ended before the next line came is shown first, in order.
TEST(RepeatLimiter, CountsComeInTheOrderTheirLinesWereFirstShown) {
  RepeatLimiter limiter;
  limiter.offer(refused, t0);
  limiter.offer(too_long, t0 + 1ms);
  limiter.offer(too_long, t0 + 2ms);
  limiter.offer(refused, t0 + 3ms);
  const ReportLine other{"INFO", "Connected to 127.0.0.1:5010"};
  EXPECT_EQ(limiter.offer(other, t0 + 2s),
            (std::vector<ReportLine>{{"ERROR", refused.message + " ... 1 more"},
                                     {"ERROR", too_long.message + " ... 1 more"},
                                     other}));
}

// Ever different lines cannot pass the limit either: beyond the lines tracked, new ones
// are counted together.
TEST(RepeatLimiter, EverDifferentLinesAreCountedTogetherBeyondTheLinesTracked) {
  RepeatLimiter limiter(1s, 4);
  std::size_t shown = 0;
  for (int i = 0; i < 1000; ++i) {
    shown += limiter.offer({"ERROR", "line " + std::to_string(i)}, t0 + i * 1us).size();
  }
  EXPECT_EQ(shown, 5u);  // four tracked, and the first of the rest
  EXPECT_EQ(limiter.take_due(t0 + 2s),
            (std::vector<ReportLine>{{"ERROR", "... 995 more lines"}}));
}

TEST(RepeatLimitedReports, WritesTheCountWhenItsWindowEndsAlsoWhenTheFloodStopped) {
  std::mutex mutex;
  std::vector<std::string> lines;
  RepeatLimitedReports reports(
      [&](const std::string& source, const std::string& message) {
        std::lock_guard lock(mutex);
        lines.push_back("[" + source + "] " + message);
      },
      500ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) reports.report("ERROR", "Send failed: Broken pipe");
    });
  }
  for (auto& thread : threads) thread.join();
  const auto copy = [&] {
    std::lock_guard lock(mutex);
    return lines;
  };
  // However the threads were scheduled: the line once, then counts that add up.
  const std::string line = "[ERROR] Send failed: Broken pipe";
  const auto counted = [&] {
    std::size_t sum = 0;
    for (const std::string& l : copy()) {
      if (l.starts_with(line + " ... ") && l.ends_with(" more")) {
        sum += std::stoul(l.substr(line.size() + 5));
      }
    }
    return sum;
  };
  ASSERT_TRUE(test::wait_until([&] { return counted() == 999; }));
  const std::vector<std::string> all = copy();
  EXPECT_EQ(all.front(), line);
  EXPECT_LE(all.size(), 1 + 4u) << ::testing::PrintToString(all);
}

// 1,000 SIGHUPs once sent 1,966 name requests to Expedition.
TEST(RateLimit, OneRunPerIntervalTheRequestsWithinItMakeOneRunAtItsEnd) {
  RateLimit limit(5s);
  const RateLimit::Clock::time_point start{};
  EXPECT_TRUE(limit.request(start));
  EXPECT_EQ(limit.due(), std::nullopt);
  int runs = 1;
  for (int i = 1; i < 1000; ++i) runs += limit.request(start + i * 1ms) ? 1 : 0;
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(limit.due(), start + 5s);
  EXPECT_FALSE(limit.take_due(start + 4999ms));
  EXPECT_TRUE(limit.take_due(start + 5s));  // the latest request wins: it is not lost
  EXPECT_FALSE(limit.take_due(start + 6s));
  EXPECT_FALSE(limit.request(start + 9s));  // 4 s after the postponed run
  EXPECT_TRUE(limit.take_due(start + 10s));
  EXPECT_TRUE(limit.request(start + 16s));  // after a quiet interval: at once
}

TEST(RateLimitedAction, RunsAtOnceThenOncePerIntervalOnItsOwnThread) {
  std::atomic<int> runs{0};
  RateLimitedAction action([&] { ++runs; }, 150ms);
  action.request();
  EXPECT_EQ(runs.load(), 1);
  for (int i = 0; i < 1000; ++i) action.request();
  EXPECT_EQ(runs.load(), 1);
  ASSERT_TRUE(test::wait_until([&] { return runs.load() == 2; }));
  std::this_thread::sleep_for(300ms);  // nothing more was asked for
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace kv3
