#pragma once
// Turns SIGINT and SIGTERM (Ctrl+C in a terminal, a logout or shutdown) into a call on the
// GUI thread, so the program closes exactly as when the operator closes the main window.
// The signal handler only writes one byte to a pipe; a socket notifier on the GUI thread
// reads it. One instance at a time; created and destroyed on the GUI thread.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kv3 {

class SignalCloser : public QObject {
  Q_OBJECT

 public:
  explicit SignalCloser(std::function<void()> on_signal, QObject* parent = nullptr);
  ~SignalCloser() override;
  // False when the pipe or the handlers could not be installed (or on Windows).
  bool is_active() const { return notifier_ != nullptr; }

 private:
  void on_readable();

  std::function<void()> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
  int fds_[2] = {-1, -1};
};

}  // namespace kv3
