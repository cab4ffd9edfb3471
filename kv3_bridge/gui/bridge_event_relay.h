#pragma once
// Turns the Bridge's events, which come on its own threads, into Qt signals that queued
// connections deliver on the GUI thread in the order they were emitted. A line for a
// console that is closed or paused is dropped here, on the calling thread, and a line
// carries the time it was logged and the opening of the console it was meant for. The
// relay must outlive the Bridge that reports to it; its receivers may go at any time.

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "core/bridge/bridge_events.h"

namespace kv3 {

// What the calling threads read of one console: written on the GUI thread.
struct ConsoleGate {
  std::atomic<bool> paused{false};
  // Which opening of the console window is showing (0 while closed), so that a line logged
  // while the console was closed never reaches a window opened after it.
  std::atomic<std::uint64_t> opening{0};
};

class BridgeEventRelay : public QObject, public BridgeEvents {
  Q_OBJECT

 public:
  BridgeEventRelay(ConsoleGate& rx, ConsoleGate& tx) : rx_(rx), tx_(tx) {}

  void log_line(const std::string& message) override;
  void link_report(const std::string& source, const std::string& message) override;
  void request_line(const std::string& line) override;
  void statistics_changed() override;
  void run_state_changed() override;

 signals:
  // A time-stamped line (line break included) for the console opening `opening`.
  void rx_line_ready(quint64 opening, const QString& line);
  void tx_line_ready(quint64 opening, const QString& line);
  void statistics_due();
  void run_state_due();

 private:
  ConsoleGate& rx_;
  ConsoleGate& tx_;
};

}  // namespace kv3
