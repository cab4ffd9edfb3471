// ExpeditionServerGUI: the log entry points and the two data consoles.

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>

#include "gui/consoles/console_text.h"
#include "gui/consoles/console_window.h"
#include "gui/consoles/log_line.h"
#include "gui/main_window/main_window.h"

namespace kv3 {
namespace {

const QString RX_TITLE = QStringLiteral("Raw Data (from Expedition)");
const QString TX_TITLE = QStringLiteral("Raw KV3 Data (to KV3)");

}  // namespace

// The entry points go the way the Bridge's own events go: through the relay, which drops a
// line for a closed or paused console on the calling thread and queues the rest.
void ExpeditionServerGUI::log(const std::string& message) { relay_.log_line(message); }

void ExpeditionServerGUI::log_outgoing(const std::string& message) {
  relay_.request_line(message);
}

void ExpeditionServerGUI::on_packet(const std::string& source, const std::string& data) {
  relay_.link_report(source, data);
  relay_.statistics_changed();
}

void ExpeditionServerGUI::show_waiting_lines(Console& console) {
  ConsoleLineQueue::Batch batch = console.gate.waiting.take();
  // The rest waits behind whatever else was queued meanwhile (a close request, say).
  if (batch.more && event_receiver_) {
    QMetaObject::invokeMethod(
        event_receiver_.get(), [this, &console] { show_waiting_lines(console); },
        Qt::QueuedConnection);
  }
  if (batch.open_id != console.gate.opening.load()) return;
  QPlainTextEdit* text = console.text.data();
  if (!text) return;
  if (batch.dropped > 0) {
    batch.lines.insert(batch.lines.begin(), lines_not_shown_line(batch.dropped));
  }
  append_console_lines(text, batch.lines);
}

void ExpeditionServerGUI::hold_rx_line(const std::string& message) {
  held_rx_lines_.push_back(format_log_line(current_timestamp(), message));
}

void ExpeditionServerGUI::open_rx_console() {
  open_console(rx_console_, RX_TITLE, QStringLiteral("lime"));
  if (QPlainTextEdit* text = rx_console_.text.data()) {
    for (const QString& line : held_rx_lines_) append_console_line(text, line);
    held_rx_lines_.clear();
  }
}

void ExpeditionServerGUI::open_tx_console() {
  open_console(tx_console_, TX_TITLE, QStringLiteral("cyan"));
}

void ExpeditionServerGUI::clear_rx_console() { clear_console(rx_console_); }
void ExpeditionServerGUI::clear_tx_console() { clear_console(tx_console_); }
void ExpeditionServerGUI::toggle_rx_pause() { toggle_pause(rx_console_); }
void ExpeditionServerGUI::toggle_tx_pause() { toggle_pause(tx_console_); }

void ExpeditionServerGUI::open_console(Console& console, const QString& title,
                                       const QString& colour) {
  if (!root_) return;
  if (ConsoleWindow* open = console.window.data()) {
    open->show();
    open->raise();
    open->activateWindow();
    open->text_area()->setFocus(Qt::OtherFocusReason);
    return;
  }
  console.gate.paused = false;
  ConsoleWindow::Actions actions;
  actions.clear = [this, &console] { clear_console(console); };
  actions.toggle_pause = [this, &console] { toggle_pause(console); };
  actions.close_step = [this, &console] { close_console(console); };
  auto* window = new ConsoleWindow(title, colour, icon_path_, std::move(actions));
  console.window = window;
  console.text = window->text_area();
  console.pause_btn = window->pause_button();
  console.gate.opening = ++console_openings_;
  window->show();
}

void ExpeditionServerGUI::close_console(Console& console) {
  console.gate.opening = 0;
  console.gate.waiting.clear();
  console.text.clear();
  console.pause_btn.clear();
  console.gate.paused = false;
  if (ConsoleWindow* window = console.window.data()) {
    console.window.clear();
    window->hide();
    window->deleteLater();
  }
}

void ExpeditionServerGUI::clear_console(Console& console) {
  if (QPlainTextEdit* text = console.text.data()) text->clear();
}

void ExpeditionServerGUI::toggle_pause(Console& console) {
  const bool paused = !console.gate.paused.load();
  console.gate.paused = paused;
  if (QPushButton* button = console.pause_btn.data()) {
    button->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  }
}

}  // namespace kv3
