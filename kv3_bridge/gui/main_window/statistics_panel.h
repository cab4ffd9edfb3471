#pragma once
// The main window's Statistics panel: how many channels the store holds, how often the
// watch asks and how many channels it was sent. Refreshed when the event relay says the
// statistics changed. GUI thread only.

#include <QGroupBox>
#include <QPointer>
#include <QString>

#include <optional>

#include "bridge/bridge.h"
#include "gui/main_window/bridge_event_relay.h"

class QLabel;

namespace kv3 {

// The panel's text for a request interval ("--" when there is none).
QString interval_text(std::optional<double> interval);

class StatisticsPanel : public QGroupBox {
  Q_OBJECT

 public:
  // `bridge` and `relay` must outlive the panel.
  StatisticsPanel(Bridge& bridge, BridgeEventRelay& relay, QWidget* parent);

  // Shows the statistics of this moment; the relay signals the next change again.
  void refresh_statistics();

 private:
  Bridge& bridge_;
  BridgeEventRelay& relay_;
  QPointer<QLabel> exp_channels_label_;
  QPointer<QLabel> api_freq_label_;
  QPointer<QLabel> api_channels_label_;
};

}  // namespace kv3
