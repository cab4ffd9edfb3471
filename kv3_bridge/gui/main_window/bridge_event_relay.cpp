#include "gui/main_window/bridge_event_relay.h"

#include "gui/consoles/log_line.h"
#include "text/visible_text.h"

namespace kv3 {
namespace {

// The opening the line is for, or 0 when it is dropped (console closed or paused).
std::uint64_t open_and_running(const ConsoleGate& gate) {
  if (gate.paused.load()) return 0;
  return gate.opening.load();
}

// No text breaks the line or starts one that looks like the program's own; received text
// (a sentence, a request line) also shows its backslashes as \\.
QString console_line(const std::string& message, Backslashes backslashes) {
  return format_log_line(current_timestamp(), visible_text(message, backslashes));
}

}  // namespace

void BridgeEventRelay::log_line(const std::string& message) {
  if (const std::uint64_t opening = open_and_running(rx_)) {
    rx_line(opening, message, Backslashes::kept);
  }
}

void BridgeEventRelay::link_report(const std::string& source, const std::string& message) {
  // Every sentence comes here: while the Rx console is closed or paused, its line is not
  // even put together.
  const std::uint64_t opening = open_and_running(rx_);
  if (!opening) return;
  // A sentence comes with the sender's address; the link's own events with INFO or ERROR.
  const bool event = source == "INFO" || source == "ERROR";
  rx_line(opening, "[" + source + "] " + message,
          event ? Backslashes::kept : Backslashes::escaped);
}

void BridgeEventRelay::rx_line(std::uint64_t opening, const std::string& text,
                               Backslashes backslashes) {
  if (rx_.waiting.push(opening, console_line(text, backslashes))) emit rx_lines_waiting();
}

void BridgeEventRelay::request_line(const std::string& line) {
  if (const std::uint64_t opening = open_and_running(tx_)) {
    if (tx_.waiting.push(opening, console_line(line, Backslashes::escaped))) {
      emit tx_lines_waiting();
    }
  }
}

bool BridgeEventRelay::shows_request_lines() const { return open_and_running(tx_) != 0; }

void BridgeEventRelay::statistics_changed() {
  // One refresh waiting is enough: it reads the figures of the moment it runs. Read first,
  // so that callers arriving while one waits share the flag without writing it.
  if (!statistics_pending_.load() && !statistics_pending_.exchange(true)) emit statistics_due();
}

void BridgeEventRelay::run_state_changed() { emit run_state_due(); }

}  // namespace kv3
