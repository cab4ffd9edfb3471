#pragma once
// The headless service's log: the Bridge's events written to a stream as the consoles show
// them, "[HH:MM:SS.mmm] message". Always the bridge's own lines and the link's "INFO" and
// "ERROR" reports; from verbosity 1 every received sentence (the rest of the Rx console);
// from verbosity 2 the watch API's lines (the Tx console). Any thread: each line is
// written whole, under a lock, and flushed.

#include <mutex>
#include <ostream>
#include <string>

#include "bridge/bridge_events.h"
#include "text/visible_text.h"

namespace kv3 {

class ServiceLog final : public BridgeEvents {
 public:
  ServiceLog(std::ostream& out, int verbosity) : out_(out), verbosity_(verbosity) {}

  void log_line(const std::string& message) override;
  void link_report(const std::string& source, const std::string& message) override;
  void request_line(const std::string& line) override;
  bool shows_request_lines() const override { return verbosity_ >= 2; }
  void statistics_changed() override {}

 private:
  void write(const std::string& message, Backslashes backslashes);

  std::mutex mutex_;
  std::ostream& out_;
  const int verbosity_;
};

}  // namespace kv3
