#include "gui/main_window/main_window_frame.h"

#include <QCloseEvent>

namespace kv3 {

void MainWindowFrame::closeEvent(QCloseEvent* event) {
  if (!close_handler_) {
    QMainWindow::closeEvent(event);
    return;
  }
  // The handler saves and destroys the window itself (later, outside this event).
  event->ignore();
  close_handler_();
}

}  // namespace kv3
