// ExpeditionServerGUI: the state line after the status ("Running · receiving") and the
// status tooltip, from the link's reports and the store's "connected".

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include "gui/expedition_server_gui.h"

namespace kv3 {
namespace {

constexpr int STATE_REFRESH_MS = 1000;
// The tooltip shows the latest two reports; _remember_link_message removes the oldest beyond that.
constexpr int LINK_MESSAGES_KEPT = 2;

// Expects a running state, which _status_tooltip checks first. The store's flag is not consulted
// until this Start has seen a sentence.
QString state_explanation(const ExpeditionServerGUI::RunState& state) {
  if (!state.sentence_seen) {
    return QStringLiteral("Waiting for Expedition: no sentence has arrived since Start.");
  }
  if (state.store_connected) return QStringLiteral("Receiving: Expedition's data is arriving.");
  return QStringLiteral("No data for 5 s: nothing has arrived from Expedition for 5 seconds.");
}

}  // namespace

// The first condition that holds wins. A watch API that is not serving hides even arriving data:
// the line then names the API, and the tooltip tells about both.
QString ExpeditionServerGUI::state_line_text(const RunState& state) {
  if (!state.running) return {};
  if (!state.api_serving) return QStringLiteral("\u00b7 watch API not serving");
  if (!state.sentence_seen) return QStringLiteral("\u00b7 waiting for Expedition");
  return state.store_connected ? QStringLiteral("\u00b7 receiving")
                               : QStringLiteral("\u00b7 no data for 5 s");
}

ExpeditionServerGUI::RunState ExpeditionServerGUI::run_state() const {
  RunState state;
  state.running = is_running();
  // When stopped, the other fields keep their defaults, so readers should check running first.
  if (!state.running) return state;
  state.api_serving = api_serving_;
  const std::uint64_t generation = link_generation_.load();
  // Each link has its own number, so nothing needs resetting at Start: a last sentence from link 3
  // does not count for link 4. 0 means no link and is excluded by itself, as two zeros would
  // otherwise compare equal.
  state.sentence_seen = generation != 0 && sentence_generation_.load() == generation;
  state.store_connected = data_store_.get_status().connected;
  return state;
}

void ExpeditionServerGUI::_note_link_report(std::uint64_t generation, const std::string& source,
                                            const std::string& data) {
  // Any thread. A link stopped a moment ago may still report: only the running one counts.
  if (generation != link_generation_.load()) return;
  if (source == "INFO" || source == "ERROR") {
    // The text is built on the reporting thread and moved into the task as its own copy. source
    // and data are references that may be gone by the time the task runs.
    poster_.post([this, generation, message = QString::fromStdString("[" + source + "] " + data)] {
      _remember_link_message(generation, message);
    });
    return;
  }
  // A sentence: only the first of each Start costs a posted refresh.
  if (sentence_generation_.exchange(generation) != generation) {
    // exchange stores the new number and returns the old in one step. For link 5 the first
    // sentence gets back an older number and posts; later ones get 5 and post nothing, even if two
    // arrive at once.
    poster_.post([this] { _update_state_line(); });
  }
}

void ExpeditionServerGUI::_remember_link_message(std::uint64_t generation,
                                                 const QString& message) {
  // Checked again because the task has waited in the queue, and a Stop or a new Start may have
  // come in between.
  if (generation != link_generation_.load()) return;
  link_messages_.append(message);
  while (link_messages_.size() > LINK_MESSAGES_KEPT) link_messages_.removeFirst();
  _update_state_line();
}

void ExpeditionServerGUI::_start_state_line(const QString& api_url, bool api_serving) {
  api_url_ = api_url;
  api_serving_ = api_serving;
  // Created on the first Start and reused afterwards, so the timeout is connected once.
  if (!state_timer_) {
    state_timer_ = new QTimer(root_);
    QObject::connect(state_timer_, &QTimer::timeout, root_, [this] { _update_state_line(); });
  }
  // The timer is needed because "no data for 5 s" comes from silence: no report arrives that could
  // trigger the update.
  state_timer_->start(STATE_REFRESH_MS);
  _update_state_line();
}

void ExpeditionServerGUI::_stop_state_line() {
  // Zeroed first, so that late reports are refused and cannot refill the list cleared next. The
  // final update empties the line only if is_running() is already false by then.
  link_generation_ = 0;
  link_messages_.clear();
  if (state_timer_) state_timer_->stop();
  _update_state_line();
}

void ExpeditionServerGUI::_update_state_line() {
  if (!status_state_label) return;
  const RunState state = run_state();
  status_state_label->setText(state_line_text(state));
  QPalette palette = status_state_label->palette();
  // The normal colour is taken from the application's palette, since the label's own may still
  // hold the red of an earlier update.
  palette.setColor(QPalette::WindowText,
                   state.running && !state.api_serving
                       ? QColor(QStringLiteral("red"))
                       : QApplication::palette(status_state_label).color(QPalette::WindowText));
  status_state_label->setPalette(palette);
  const QString tooltip = _status_tooltip(state);
  status_label->setToolTip(tooltip);
  status_state_label->setToolTip(tooltip);
}

QString ExpeditionServerGUI::_status_tooltip(const RunState& state) const {
  if (!state.running) {
    return QStringLiteral("Stopped: Start connects to Expedition and serves the watch.");
  }
  QStringList lines{state_explanation(state)};
  lines << (state.api_serving
                ? QStringLiteral("The watch API is serving on %1.").arg(api_url_)
                : QStringLiteral("The watch API is not serving: %1 could not be opened.\n"
                                 "Another program may use the port, or the address is not one "
                                 "of this PC's.")
                      .arg(api_url_));
  // Why nothing arrives, as the link last said it; while data arrives they are noise.
  const bool receiving = state.sentence_seen && state.store_connected;
  // Two conditions lead here: no sentence since Start, or a store that no longer counts as
  // connected. Each kept message gets a line of its own below the heading.
  if (!receiving && !link_messages_.isEmpty()) {
    lines << QStringLiteral("Latest link messages:") << link_messages_;
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace kv3
