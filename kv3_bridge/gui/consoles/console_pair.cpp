// ConsolePair: the two data consoles and the lines on their way to them.

#include "gui/consoles/console_pair.h"

#include <QMetaObject>

#include "gui/consoles/console_text.h"
#include "gui/consoles/log_line.h"

namespace kv3 {
namespace {

const QString RX_TITLE = QStringLiteral("Raw Data (from Expedition)");
const QString TX_TITLE = QStringLiteral("Raw KV3 Data (to KV3)");

}  // namespace

void ConsolePair::show_waiting_lines(Which which, QObject* receiver) {
  Console& shown = console(which);
  ConsoleLineQueue::Batch batch = shown.gate.waiting.take();
  // The rest waits behind whatever else was queued meanwhile (a close request, say).
  if (batch.more && receiver) {
    // Posted before the checks below can return: while lines are left the queue's flag stays up,
    // so push() asks nobody to post and the rest would be stranded.
    QMetaObject::invokeMethod(
        receiver, [this, which, receiver] { show_waiting_lines(which, receiver); },
        Qt::QueuedConnection);
  }
  // Closing sets the opening to 0 and reopening gives a new number, so a batch from an earlier
  // opening ends here.
  if (batch.open_id != shown.gate.opening.load()) return;
  QPlainTextEdit* text = shown.text.data();
  if (!text) return;
  if (batch.dropped > 0) {
    batch.lines.insert(batch.lines.begin(), lines_not_shown_line(batch.dropped));
  }
  append_console_lines(text, batch.lines);
}

// Stamped now, so the line shows when it was logged and not when the Rx console is first opened.
void ConsolePair::hold_rx_line(const std::string& message) {
  held_rx_lines_.push_back(format_log_line(current_timestamp(), message));
}

void ConsolePair::open(Which which, const QString& icon_path) {
  Console& opened = console(which);
  if (ConsoleWindow* open = opened.window.data()) {
    open->show();
    open->raise();
    open->activateWindow();
    open->text_area()->setFocus(Qt::OtherFocusReason);
    return;
  }
  opened.gate.paused = false;
  ConsoleWindow::Actions actions;
  // The callbacks refer to a Console that belongs to this pair, so the pair must outlive the
  // window.
  actions.clear = [&opened] { clear_console(opened); };
  actions.toggle_pause = [&opened] { toggle_pause(opened); };
  actions.close_step = [this, &opened] { close_console(opened); };
  const bool rx = which == Which::rx;
  auto* window = new ConsoleWindow(rx ? RX_TITLE : TX_TITLE,
                                   rx ? QStringLiteral("lime") : QStringLiteral("cyan"),
                                   icon_path, std::move(actions));
  opened.window = window;
  opened.text = window->text_area();
  opened.pause_btn = window->pause_button();
  // Both consoles draw from one counter, so a reopened console gets a number its earlier lines do
  // not carry.
  opened.gate.opening = ++openings_;
  window->show();
  if (rx) {
    // Appended directly, past the queue and before control returns to the event loop, so held
    // lines stand above those that tasks bring later.
    for (const QString& line : held_rx_lines_) append_console_line(opened.text, line);
    held_rx_lines_.clear();
  }
}

void ConsolePair::close_all() {
  for (Console* each : {&rx_, &tx_}) {
    each->gate.opening = 0;
    each->gate.waiting.clear();
    // Deleted at once, unlike in close_console(); deleting a null pointer does nothing, so a
    // closed console needs no test.
    delete each->window.data();
    each->gate.paused = false;
  }
}

void ConsolePair::close_console(Console& closed) {
  closed.gate.opening = 0;
  closed.gate.waiting.clear();
  closed.text.clear();
  closed.pause_btn.clear();
  closed.gate.paused = false;
  if (ConsoleWindow* window = closed.window.data()) {
    // Forgotten before its deferred deletion, so an open() in between builds a new window instead
    // of raising this hidden one.
    closed.window.clear();
    window->hide();
    // The window holds the callback that leads here, so its deletion waits for the event loop.
    window->deleteLater();
  }
}

void ConsolePair::clear_console(Console& cleared) {
  if (QPlainTextEdit* text = cleared.text.data()) text->clear();
}

void ConsolePair::toggle_pause(Console& toggled) {
  const bool paused = !toggled.gate.paused.load();
  toggled.gate.paused = paused;
  if (QPushButton* button = toggled.pause_btn.data()) {
    // The button names what the next press does: "Resume" while paused.
    button->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  }
}

}  // namespace kv3
