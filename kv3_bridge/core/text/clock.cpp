#include "text/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kv3 {
namespace {

std::tm local_time(std::time_t seconds) {
  std::tm result{};
#ifdef _WIN32
  localtime_s(&result, &seconds);
#else
  localtime_r(&seconds, &result);
#endif
  return result;
}

}  // namespace

double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clock wall_clock() { return &wall_clock_now; }

std::string format_time_of_day(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Whole seconds rounded down, so that a time before the epoch still cuts its fraction.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto millis = duration_cast<milliseconds>(floor<microseconds>(time) - seconds).count();
  const std::tm tm = local_time(system_clock::to_time_t(seconds));
  char text[48];  // room for any int, so the compiler sees no truncation
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return text;
}

double steady_clock_now() {
  using namespace std::chrono;
  return duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Clock steady_clock() { return &steady_clock_now; }

}  // namespace kv3
