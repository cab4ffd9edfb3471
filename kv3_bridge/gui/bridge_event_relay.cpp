/*
 * Log lines must pass their console's gate before they are stamped and emitted, while statistics
 * and run state changes are emitted ungated; link reports take the same path as Rx log lines.
 */
#include "gui/bridge_event_relay.h"

#include "gui/log_line.h"

namespace kv3 {
namespace {

// The opening the line is for, or 0 when it is dropped (console closed or paused).
std::uint64_t open_and_running(const ConsoleGate& gate) {
  if (gate.paused.load()) return 0;
  return gate.opening.load();
}

}  // namespace

void BridgeEventRelay::log_line(const std::string& message) {
  // The number tested here is the number emitted; a second load could return 0 after a close in
  // between.
  if (const std::uint64_t opening = open_and_running(rx_)) {
    emit rx_line_ready(opening, format_log_line(current_timestamp(), message));
  }
}

void BridgeEventRelay::link_report(const std::string& source, const std::string& message) {
  log_line("[" + source + "] " + message);
}

void BridgeEventRelay::request_line(const std::string& line) {
  if (const std::uint64_t opening = open_and_running(tx_)) {
    emit tx_line_ready(opening, format_log_line(current_timestamp(), line));
  }
}

void BridgeEventRelay::statistics_changed() { emit statistics_due(); }

void BridgeEventRelay::run_state_changed() { emit run_state_due(); }

}  // namespace kv3
