#pragma once
// The toolkit's main window of ExpeditionServerGUI: a QMainWindow whose close request goes
// to a handler once one is installed (the window then closes only through that handler).
// GUI thread only.

#include <QMainWindow>

#include <functional>

namespace kv3 {

class MainWindowFrame : public QMainWindow {
  Q_OBJECT

 public:
  MainWindowFrame() = default;
  void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> close_handler_;
};

}  // namespace kv3
