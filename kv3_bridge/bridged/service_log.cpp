#include "bridged/service_log.h"

#include <chrono>

#include "text/clock.h"
#include "text/visible_text.h"

namespace kv3 {

void ServiceLog::log_line(const std::string& message) { write(message); }

void ServiceLog::link_report(const std::string& source, const std::string& message) {
  // A sentence comes with the sender's address; events with "INFO" or "ERROR".
  const bool event = source == "INFO" || source == "ERROR";
  if (event || verbosity_ >= 1) write("[" + source + "] " + message);
}

void ServiceLog::request_line(const std::string& line) {
  if (verbosity_ >= 2) write(line);
}

void ServiceLog::write(const std::string& message) {
  std::string line = "[";
  line += format_time_of_day(std::chrono::system_clock::now());
  line += "] ";
  // Outside text (a sentence, a request line) never breaks the line or forges one.
  line += visible_text(message);
  line += '\n';
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

}  // namespace kv3
