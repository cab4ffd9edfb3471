/*
 * Builds console lines of the form "[09:05:07.042] message" in local time, with the clock reading
 * kept apart from the formatting so that a given time can be formatted too.
 */
#include "gui/log_line.h"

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

QString format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Whole seconds rounded down, so that a time before the epoch still cuts its fraction.
  const auto seconds = floor<std::chrono::seconds>(time);
  // Cut, not rounded, so the result stays within 0 to 999: 1.9996 s gives 999. At -0.25 s the
  // seconds are -1 and the milliseconds 750.
  const auto millis = duration_cast<milliseconds>(floor<microseconds>(time) - seconds).count();
  const std::tm tm = local_time(system_clock::to_time_t(seconds));
  return QStringLiteral("%1:%2:%3.%4")
      .arg(tm.tm_hour, 2, 10, QLatin1Char('0'))
      .arg(tm.tm_min, 2, 10, QLatin1Char('0'))
      .arg(tm.tm_sec, 2, 10, QLatin1Char('0'))
      .arg(static_cast<int>(millis), 3, 10, QLatin1Char('0'));
}

QString current_timestamp() { return format_timestamp(std::chrono::system_clock::now()); }

// The message is read as UTF-8, and the line carries its own newline.
QString format_log_line(const QString& timestamp, const std::string& message) {
  return QLatin1Char('[') + timestamp + QStringLiteral("] ") + QString::fromStdString(message) +
         QLatin1Char('\n');
}

}  // namespace kv3
