// The console line "[HH:MM:SS.mmm] message": local time, milliseconds cut, not rounded.

#include <ctime>

#include "gui/consoles/log_line.h"
#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"

namespace kv3 {
namespace {

// Builds local times and checks the text made from them, then does the same for the request
// interval, first in interval_text and then on the main window's panel. The panel follows the
// statistics in two steps: update_stats posts the change, and it shows once pump_posted has run.
std::chrono::system_clock::time_point local_time(int h, int m, int s, int micros) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 5;
  tm.tm_mday = 14;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // A negative value lets mktime find out whether summer time applies; a fixed guess could shift
  // the hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::microseconds(micros);
}

// Rounding 23:59:59.9999 would carry into the next day, so the rest is cut: 999900 microseconds
// give .999 and 999 give .000.
TEST(LogLine, TimeStampCutsTheMilliseconds) {
  const struct {
    int h, m, s, micros;
    const char* text;
  } cases[] = {
      {0, 0, 0, 0, "00:00:00.000"},      {9, 5, 7, 999999, "09:05:07.999"},
      {23, 59, 59, 999900, "23:59:59.999"}, {12, 30, 1, 1500, "12:30:01.001"},
      {13, 0, 0, 999, "13:00:00.000"},     {7, 8, 9, 123456, "07:08:09.123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_timestamp(local_time(c.h, c.m, c.s, c.micros)).toStdString(), c.text);
  }
}

TEST(LogLine, LineIsStampMessageAndLineBreak) {
  EXPECT_EQ(format_log_line("01:02:03.004", "[INFO] Connected").toStdString(),
            "[01:02:03.004] [INFO] Connected\n");
  EXPECT_EQ(format_log_line("01:02:03.004", "").toStdString(), "[01:02:03.004] \n");
  // UTF-8 text stays what it says.
  EXPECT_EQ(format_log_line("01:02:03.004", "TWD 045\xc2\xb0").toStdString(),
            "[01:02:03.004] TWD 045\xc2\xb0\n");
}

// Below 0.75 the text is "0.5s", below 1.5 "1s" and below 2.5 "2s"; from there one decimal is
// shown. 10.25 is exact in binary, and the tie goes to the even digit, 10.2.
TEST(StatisticsText, IntervalTexts) {
  const struct {
    std::optional<double> interval;
    const char* text;
  } cases[] = {
      {std::nullopt, "--"}, {0.0, "0.5s"}, {0.5, "0.5s"}, {0.7499, "0.5s"}, {0.75, "1s"},
      {1.0, "1s"},  {1.4999, "1s"}, {1.5, "2s"}, {2.4999, "2s"}, {2.5, "2.5s"},
      {3.04, "3.0s"}, {10.25, "10.2s"}, {61.0, "61.0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interval_text(c.interval).toStdString(), c.text)
        << (c.interval ? *c.interval : -1);
  }
}

TEST(StatisticsText, PanelShowsTheIntervalAndChannelsSent) {
  test::TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  RequestStatistics& stats = gui.bridge().request_statistics();
  stats.record_response(1000.0);
  gui.update_stats();
  test::pump_posted();
  EXPECT_EQ(panel.watch_frequency->text(), "--");  // a single response has no interval
  const struct {
    double at;
    // Each text comes from the gap to the response just before: 1002.25 - 1000.75 = 1.5 gives
    // "2s".
    const char* text;
  } steps[] = {{1000.75, "1s"}, {1002.25, "2s"}, {1004.75, "2.5s"}, {1005.25, "0.5s"}};
  for (const auto& step : steps) {
    stats.record_response(step.at);
    gui.update_stats();
    // This works only while neighbouring steps have different texts.
    EXPECT_NE(panel.watch_frequency->text(), step.text);  // changes only when the task runs
    test::pump_posted();
    EXPECT_EQ(panel.watch_frequency->text(), step.text);
  }
  stats.set_api_channels_sent(17);
  gui.update_stats();
  test::pump_posted();
  EXPECT_EQ(panel.channels_sent->text(), "17");
}

}  // namespace
}  // namespace kv3
