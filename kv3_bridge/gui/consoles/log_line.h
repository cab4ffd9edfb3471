#pragma once
// The console line format "[HH:MM:SS.mmm] message": the local time of day, milliseconds cut
// (not rounded) from the microseconds. Pure functions, any thread.

#include <QString>

#include <chrono>
#include <string>

namespace kv3 {

// "HH:MM:SS.mmm" of `time` in the machine's local time zone.
QString format_timestamp(std::chrono::system_clock::time_point time);
// The same for the current moment.
QString current_timestamp();
// "[{timestamp}] {message}" and a line break. The message is UTF-8.
QString format_log_line(const QString& timestamp, const std::string& message);

}  // namespace kv3
