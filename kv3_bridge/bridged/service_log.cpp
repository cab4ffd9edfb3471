#include "bridged/service_log.h"

#include <chrono>

#include "text/clock.h"
#include "text/visible_text.h"

namespace kv3 {

void ServiceLog::log_line(const std::string& message) { write(message, Backslashes::kept); }

void ServiceLog::link_report(const std::string& source, const std::string& message) {
  // A sentence comes with the sender's address; events with "INFO" or "ERROR".
  const bool event = source == "INFO" || source == "ERROR";
  if (event || verbosity_ >= 1) {
    write("[" + source + "] " + message, event ? Backslashes::kept : Backslashes::escaped);
  }
}

void ServiceLog::request_line(const std::string& line) {
  if (verbosity_ >= 2) write(line, Backslashes::escaped);
}

void ServiceLog::write(const std::string& message, Backslashes backslashes) {
  std::string line = "[";
  line += format_time_of_day(std::chrono::system_clock::now());
  line += "] ";
  // No text breaks the line or forges one; received text shows its backslashes as \\.
  line += visible_text(message, backslashes);
  line += '\n';
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

}  // namespace kv3
