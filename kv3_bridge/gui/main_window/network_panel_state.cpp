// NetworkPanel: the state line after the status ("Running · receiving"), the status
// tooltip and the line that says why the watch API is not serving, from the Bridge's run
// state and latest link reports.

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include "gui/main_window/network_panel.h"

namespace kv3 {
namespace {

constexpr int STATE_REFRESH_MS = 1000;

QString state_explanation(const RunState& state) {
  if (!state.sentence_seen) {
    return QStringLiteral("Waiting for Expedition: no sentence has arrived since Start.");
  }
  if (state.store_connected) return QStringLiteral("Receiving: Expedition's data is arriving.");
  return QStringLiteral("No data for 5 s: nothing has arrived from Expedition for 5 seconds.");
}

}  // namespace

QString state_line_text(const RunState& state) {
  if (!state.running) return {};
  if (!state.api_serving) return QStringLiteral("\u00b7 watch API not serving");
  if (!state.sentence_seen) return QStringLiteral("\u00b7 waiting for Expedition");
  return state.store_connected ? QStringLiteral("\u00b7 receiving")
                               : QStringLiteral("\u00b7 no data for 5 s");
}

void NetworkPanel::start_state_line() {
  if (!state_timer_) {
    state_timer_ = new QTimer(this);
    // On the whole second, as the Units panel's refresh: one wake-up a second for both.
    state_timer_->setTimerType(Qt::VeryCoarseTimer);
    connect(state_timer_, &QTimer::timeout, this, [this] { update_state_line(); });
  }
  state_timer_->start(STATE_REFRESH_MS);
  update_state_line();
}

void NetworkPanel::stop_state_line() {
  if (state_timer_) state_timer_->stop();
  update_state_line();
}

void NetworkPanel::stop_refreshes() {
  if (state_timer_) state_timer_->stop();
}

void NetworkPanel::update_state_line() {
  if (!status_state_label_) return;
  const RunState state = bridge_.run_state();
  status_state_label_->setText(state_line_text(state));
  // Set only when they change: the refresh runs every second, mostly to find them as they were.
  const QColor colour = state.running && !state.api_serving
                            ? QColor(QStringLiteral("red"))
                            : QApplication::palette(status_state_label_).color(QPalette::WindowText);
  if (status_state_label_->palette().color(QPalette::WindowText) != colour) {
    QPalette palette = status_state_label_->palette();
    palette.setColor(QPalette::WindowText, colour);
    status_state_label_->setPalette(palette);
  }
  const QString tooltip = status_tooltip(state);
  if (status_label_->toolTip() != tooltip) status_label_->setToolTip(tooltip);
  if (status_state_label_->toolTip() != tooltip) status_state_label_->setToolTip(tooltip);
  emit state_updated();
  const QString failure = QString::fromStdString(state.api_failure);
  if (api_failure_label_->text() != failure) api_failure_label_->setText(failure);
  if (api_failure_label_->isHidden() == failure.isEmpty()) return;
  api_failure_label_->setHidden(failure.isEmpty());
  emit height_changed();
}

QString NetworkPanel::status_tooltip(const RunState& state) const {
  if (!state.running) {
    return QStringLiteral("Stopped: Start connects to Expedition and serves the watch.");
  }
  QStringList lines{state_explanation(state)};
  const QString api_url = QString::fromStdString(bridge_.api_url());
  lines << (state.api_serving
                ? QStringLiteral("The watch API is serving on %1.").arg(api_url)
                : QStringLiteral("The watch API is not serving: %1 could not be opened.\n"
                                 "Another program may use the port, or the address is not one "
                                 "of this PC's.")
                      .arg(api_url));
  // Why nothing arrives, as the link last said it; while data arrives they are noise.
  const bool receiving = state.sentence_seen && state.store_connected;
  const std::vector<std::string> messages = bridge_.link_messages();
  if (!receiving && !messages.empty()) {
    lines << QStringLiteral("Latest link messages:");
    for (const std::string& message : messages) lines << QString::fromStdString(message);
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace kv3
