/*
 * Builds two rows of figures about the data held and the data served, and rewrites them on
 * request. The constructor only lays out labels with placeholder texts; refresh_statistics() later
 * reads the bridge and replaces all three. The panel has no timer and connects to no signal here,
 * so its owner has to call the refresh.
 */
#include "gui/main_window/statistics_panel.h"

#include <QLabel>
#include <QVBoxLayout>

#include "gui/main_window/panel_layout.h"
#include "gui/main_window/titled_frame.h"
#include "api/request_statistics.h"

namespace kv3 {

QString interval_text(std::optional<double> interval) {
  return QString::fromStdString(request_interval_text(interval));
}

StatisticsPanel::StatisticsPanel(Bridge& bridge, BridgeEventRelay& relay, QWidget* parent)
    : QGroupBox(parent), bridge_(bridge), relay_(relay) {
  QVBoxLayout* inner = make_titled_frame(this, QStringLiteral("Statistics"), 10);

  QHBoxLayout* channels = row_layout(2, 2);
  channels->addWidget(new QLabel(QStringLiteral("Expedition channels:"), this));
  exp_channels_label_ = add_value_label(channels, QStringLiteral("0"), this);
  exp_channels_label_->setObjectName(QStringLiteral("expedition_channels"));
  channels->addStretch(1);
  inner->addLayout(channels);

  QHBoxLayout* watch = row_layout(2, 2);
  watch->addWidget(new QLabel(QStringLiteral("Watch frequency:"), this));
  // The same text as for no interval, so the row reads correctly before the first refresh.
  api_freq_label_ = add_value_label(watch, QStringLiteral("--"), this);
  api_freq_label_->setObjectName(QStringLiteral("watch_frequency"));
  watch->addSpacing(20);
  watch->addWidget(new QLabel(QStringLiteral("Channels sent:"), this));
  api_channels_label_ = add_value_label(watch, QStringLiteral("0"), this);
  api_channels_label_->setObjectName(QStringLiteral("channels_sent"));
  watch->addStretch(1);
  inner->addLayout(watch);
}

void StatisticsPanel::refresh_statistics() {
  // Told before the figures are read: a change that arrives during the reads is then signalled
  // again, at the cost of one repeated refresh.
  relay_.statistics_taken();
  const RequestStatistics& stats = bridge_.request_statistics();
  exp_channels_label_->setText(QString::number(bridge_.data_store().get_status().channel_count));
  api_freq_label_->setText(interval_text(stats.request_interval()));
  api_channels_label_->setText(QString::number(stats.api_channels_sent()));
}

}  // namespace kv3
