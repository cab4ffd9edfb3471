#pragma once
// Turns the Bridge's events, which come on its own threads, into Qt signals that queued
// connections deliver on the GUI thread. A line for a console that is closed or paused is
// dropped here, on the calling thread; the others, time-stamped, with their control
// characters made visible and marked with the console's opening, wait in the console's
// bounded queue, and one signal at a time tells the GUI thread to take them. Statistics
// refreshes are coalesced the same way. The relay must outlive the Bridge that reports to
// it; its receivers may go at any time.

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "bridge/bridge_events.h"
#include "gui/consoles/console_line_queue.h"
#include "text/visible_text.h"

namespace kv3 {

// What the calling threads read of one console: written on the GUI thread.
struct ConsoleGate {
  std::atomic<bool> paused{false};
  // Which opening of the console window is showing (0 while closed), so that a line logged
  // while the console was closed never reaches a window opened after it.
  std::atomic<std::uint64_t> opening{0};
  // The lines on their way to the window, bounded: filled by the calling threads, taken
  // by the GUI thread when the relay's "lines waiting" signal arrives.
  ConsoleLineQueue waiting;
};

class BridgeEventRelay : public QObject, public BridgeEvents {
  Q_OBJECT

 public:
  BridgeEventRelay(ConsoleGate& rx, ConsoleGate& tx) : rx_(rx), tx_(tx) {}

  void log_line(const std::string& message) override;
  void link_report(const std::string& source, const std::string& message) override;
  void request_line(const std::string& line) override;
  // The Tx console open and running: otherwise the watch API builds no line for it.
  bool shows_request_lines() const override;
  void statistics_changed() override;
  void run_state_changed() override;
  // GUI thread, as a statistics refresh begins: the next change signals again.
  void statistics_taken() { statistics_pending_ = false; }

 signals:
  // Lines wait in the console gate's queue: take them (ConsoleLineQueue::take). Signalled
  // once per push that found no taker on its way.
  void rx_lines_waiting();
  void tx_lines_waiting();
  // At most one waiting until statistics_taken().
  void statistics_due();
  void run_state_due();

 private:
  // A line for the Rx console's opening `opening` (open and running when it was read).
  void rx_line(std::uint64_t opening, const std::string& text, Backslashes backslashes);
  ConsoleGate& rx_;
  ConsoleGate& tx_;
  std::atomic<bool> statistics_pending_{false};
};

}  // namespace kv3
