#pragma once
// The two data consoles, Rx (what the link reports and the window's own lines) and Tx
// (what the watch API answers): each console's window while it is open, and the gate that
// the Bridge's threads read through the event relay (pause flag, opening, waiting lines).
// Lives for the program's life, longer than the threads that read its gates. GUI thread
// only, except the gates' atomics and queues.

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "gui/consoles/console_window.h"
#include "gui/main_window/bridge_event_relay.h"

namespace kv3 {

class ConsolePair {
 public:
  enum class Which { rx, tx };

  ConsolePair() = default;
  ConsolePair(const ConsolePair&) = delete;
  ConsolePair& operator=(const ConsolePair&) = delete;

  ConsoleGate& gate(Which which) { return console(which).gate; }
  // The open console window (null while closed).
  ConsoleWindow* window(Which which) { return console(which).window.data(); }

  // Opens the console (or raises the open one) with the window icon at `icon_path`. The
  // Rx console first shows the lines held for it.
  void open(Which which, const QString& icon_path);
  // Takes what waits in the console's queue (a share; the rest is queued again on
  // `receiver`, which goes when nothing may reach a window any more).
  void show_waiting_lines(Which which, QObject* receiver);
  // A line of the window's own, time-stamped now, that the Rx console shows when it next
  // opens: what happened before any console could be open (the settings file at start-up).
  void hold_rx_line(const std::string& message);
  // Both consoles closed and their gates shut: nothing waiting reaches a window.
  void close_all();

 private:
  struct Console {
    QPointer<ConsoleWindow> window;
    QPointer<QPlainTextEdit> text;
    QPointer<QPushButton> pause_btn;
    ConsoleGate gate;
  };

  Console& console(Which which) { return which == Which::rx ? rx_ : tx_; }
  void close_console(Console& console);
  static void clear_console(Console& console);
  static void toggle_pause(Console& console);

  Console rx_;
  Console tx_;
  std::uint64_t openings_ = 0;
  std::vector<QString> held_rx_lines_;
};

}  // namespace kv3
