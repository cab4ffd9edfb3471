// ExpeditionServerGUI: the log entry points and the two data consoles.

#include <QPlainTextEdit>
#include <QPushButton>

#include "core/visible_text.h"
#include "gui/console_text.h"
#include "gui/console_window.h"
#include "gui/expedition_server_gui.h"
#include "gui/log_line.h"

namespace kv3 {
namespace {

const QString RX_TITLE = QStringLiteral("Raw Data (from Expedition)");
const QString TX_TITLE = QStringLiteral("Raw KV3 Data (to KV3)");

}  // namespace

// Both log entry points end in _post_line and differ only in the console they name, so a rule
// changed there applies to received and sent data alike.
void ExpeditionServerGUI::_log(const std::string& message) { _post_line(tcp_console, message); }

void ExpeditionServerGUI::_log_outgoing(const std::string& message) {
  _post_line(api_console, message);
}

// The statistics refresh does not depend on the console: _post_line drops the line by itself when
// the console is closed or paused, and _update_stats still runs.
void ExpeditionServerGUI::_on_packet(const std::string& source, const std::string& data) {
  _log("[" + source + "] " + data);
  _update_stats();
}

// Takes a line from the caller to the console in two halves. This half checks, stamps and queues
// the line; the posted _show_waiting_lines touches the widget. The time is taken here, so it tells
// when the message came in and not when it was drawn.
void ExpeditionServerGUI::_post_line(Console& console, const std::string& message) {
  // A line for a paused console is dropped, not kept for later.
  // So is one for a closed console.
  if (console.paused.load()) return;
  // Read once and queued with the line. _show_waiting_lines compares this number with the
  // console's current one, so a line meant for one opening does not turn up in the next. 0 stands
  // for a closed console.
  const std::uint64_t open_id = console.open_id.load();
  if (open_id == 0) return;
  // Outside text never breaks the line or starts one that looks like ours.
  QString line = format_log_line(current_timestamp(), visible_text(message));
  // One task takes whatever is waiting by the time it runs.
  if (!console.waiting.push(open_id, std::move(line))) return;
  // The task keeps a reference to the console, so the Console object must outlive every task still
  // queued.
  poster_.post([this, &console] { _show_waiting_lines(console); });
}

void ExpeditionServerGUI::_show_waiting_lines(Console& console) {
  ConsoleLineQueue::Batch batch = console.waiting.take();
  // The rest waits behind whatever else was posted meanwhile (a close request, say).
  if (batch.more) poster_.post([this, &console] { _show_waiting_lines(console); });
  // The follow-up task is already posted, so leaving here does not strand the lines behind this
  // batch. Lines queued under opening 3 are discarded if the console has since been reopened as 4.
  if (batch.open_id != console.open_id.load()) return;
  QPlainTextEdit* text = console.text.data();
  if (!text) return;
  // The notice goes in front of the batch, so the gap is announced before the lines that did get
  // through.
  if (batch.dropped > 0) {
    batch.lines.insert(batch.lines.begin(), lines_not_shown_line(batch.dropped));
  }
  append_console_lines(text, batch.lines);
}

void ExpeditionServerGUI::_hold_rx_line(const std::string& message) {
  held_rx_lines_.push_back(format_log_line(current_timestamp(), message));
}

void ExpeditionServerGUI::_open_tcp_console() {
  _open_console(tcp_console, RX_TITLE, QStringLiteral("lime"));
  // Held lines are written straight to the text area, past the queue. If no window could be opened
  // the pointer is null and the lines stay held for the next try.
  if (QPlainTextEdit* text = tcp_console.text.data()) {
    for (const QString& line : held_rx_lines_) append_console_line(text, line);
    held_rx_lines_.clear();
  }
}

void ExpeditionServerGUI::_open_api_console() {
  _open_console(api_console, TX_TITLE, QStringLiteral("cyan"));
}

void ExpeditionServerGUI::_clear_tcp_console() { _clear_console(tcp_console); }
void ExpeditionServerGUI::_clear_api_console() { _clear_console(api_console); }
void ExpeditionServerGUI::_toggle_tcp_pause() { _toggle_pause(tcp_console); }
void ExpeditionServerGUI::_toggle_api_pause() { _toggle_pause(api_console); }

void ExpeditionServerGUI::_open_console(Console& console, const QString& title,
                                        const QString& colour) {
  if (!root_) return;
  // A console has one window at most: asking again brings it forward and leaves its text, pause
  // state and opening number as they are.
  if (ConsoleWindow* open = console.window.data()) {
    open->show();
    open->raise();
    open->activateWindow();
    open->text_area()->setFocus(Qt::OtherFocusReason);
    return;
  }
  console.paused = false;
  ConsoleWindow::Actions actions;
  actions.clear = [this, &console] { _clear_console(console); };
  actions.toggle_pause = [this, &console] { _toggle_pause(console); };
  actions.close_step = [this, &console] { _close_console(console); };
  auto* window = new ConsoleWindow(title, colour, _icon_path, std::move(actions));
  console.window = window;
  console.text = window->text_area();
  console.pause_btn = window->pause_button();
  // Set last, once the text area is in place, because _post_line starts accepting lines as soon as
  // this is not 0. Both consoles draw on the same counter.
  console.open_id = ++console_openings_;
  window->show();
}

void ExpeditionServerGUI::_close_console(Console& console) {
  // Zeroed first, so that new lines are refused before the queue is emptied. A line whose sender
  // had already read the old number may still slip in, and _show_waiting_lines then discards it.
  console.open_id = 0;
  console.waiting.clear();
  console.text.clear();
  console.pause_btn.clear();
  console.paused = false;
  if (ConsoleWindow* window = console.window.data()) {
    console.window.clear();
    window->hide();
    // The close step is called by the window itself, so an immediate delete would destroy an
    // object whose code is still running. The deletion waits for the event loop.
    window->deleteLater();
  }
}

void ExpeditionServerGUI::_clear_console(Console& console) {
  if (QPlainTextEdit* text = console.text.data()) text->clear();
}

// The load and the store are two separate steps, so toggles must come from one thread. Lines
// already queued when the pause begins are still shown, as only _post_line looks at the flag.
void ExpeditionServerGUI::_toggle_pause(Console& console) {
  const bool paused = !console.paused.load();
  console.paused = paused;
  if (QPushButton* button = console.pause_btn.data()) {
    button->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  }
}

}  // namespace kv3
