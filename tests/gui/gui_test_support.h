#pragma once
// Shared pieces of the main window's tests (on top of dialog_test_support.h: the
// QApplication and the message-box recorder): a temporary configuration folder, waiting for posted
// tasks by running the event loop, a free port and the console's lines.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>

#include "dialog_test_support.h"
#include "files/paths.h"
#include "gui/consoles/console_window.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

namespace kv3::test {

// Runs the event loop (posted tasks, timers, deferred deletes) until the condition holds.
// The deadline only guards against a hang.
inline bool pump_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// Runs everything already posted (tasks and deferred deletes), without waiting.
inline void pump_posted() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// A temporary machine for one test: its configuration folder (not made yet) holds
// config.json and channels.xml; the window is given it.
class TempProgramData {
 public:
  const std::filesystem::path& config_dir() const { return config_dir_; }
  std::filesystem::path config_path() const { return get_config_path(config_dir_); }
  std::filesystem::path channels_path() const { return get_channels_path(config_dir_); }
  void write_config(const std::string& json) const { write_text_file(config_path(), json); }
  std::string read_config() const { return read_text_file(config_path()); }

 private:
  TempDir dir_;
  std::filesystem::path config_dir_ = dir_.path() / "Norrow Marine" / "Kestrova3 Bridge";
};

// A console window's text area, or null while it is closed.
inline QPlainTextEdit* console_text(const ConsoleWindow* window) {
  return window ? window->text_area() : nullptr;
}

// The console's lines without their time stamps (the empty line after the last break
// left out).
inline QStringList console_messages(const QPlainTextEdit* text) {
  if (!text) return {};
  QStringList lines = text->toPlainText().split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
  for (QString& line : lines) line.remove(stamp);
  return lines;
}

// The same for a console window (none while it is closed).
inline QStringList console_messages(const ConsoleWindow* window) {
  return console_messages(console_text(window));
}

}  // namespace kv3::test
