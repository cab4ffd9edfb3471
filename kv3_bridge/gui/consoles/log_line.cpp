/*
 * Builds the consoles' lines; the line break that ends each one is what the text area's line count
 * and trimming go by.
 */
#include "gui/consoles/log_line.h"

#include "text/clock.h"

namespace kv3 {

QString format_timestamp(std::chrono::system_clock::time_point time) {
  return QString::fromStdString(format_time_of_day(time));
}

QString current_timestamp() { return format_timestamp(std::chrono::system_clock::now()); }

QString format_log_line(const QString& timestamp, const std::string& message) {
  return QLatin1Char('[') + timestamp + QStringLiteral("] ") + QString::fromStdString(message) +
         QLatin1Char('\n');
}

}  // namespace kv3
