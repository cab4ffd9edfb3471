#pragma once
// The main window's Network panel: the This PC row, the Expedition and KV3 fields bound to
// the network values, Start, Stop and Auto Start, and the status row with the state line
// ("Running · receiving") and, when the watch API cannot serve, why in words. Start and Stop
// run the Bridge's sequences; a Start whose servers serve signals started(). GUI thread
// only.

#include <QGroupBox>
#include <QPointer>
#include <QString>

#include <functional>

#include "bridge/bridge.h"
#include "gui/main_window/window_values.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kv3 {

// "· waiting for Expedition", "· receiving", "· no data for 5 s" or "· watch API not
// serving"; empty while stopped.
QString state_line_text(const RunState& state);

class NetworkPanel : public QGroupBox {
  Q_OBJECT

 public:
  // `typed_settings` gives every setting as typed, for Start.
  NetworkPanel(NetworkValues& values, Bridge& bridge,
               std::function<BridgeSettings()> typed_settings, QWidget* parent);

  // The Start and Stop buttons.
  void start_server();
  void stop_server();
  // Refreshes the state line, the status tooltip and the failure line (also once a second
  // while running).
  void update_state_line();
  // The window is closing: no more refreshes.
  void stop_refreshes();

 signals:
  // A Start left at least one watch API server serving: there is a page to open.
  void started();
  // The line under the status appeared or went: the panel's height changed.
  void height_changed();
  // The state line was refreshed (Start, Stop, and once a second while running).
  void state_updated();

 private:
  QHBoxLayout* build_this_pc_row();
  QGridLayout* build_grid();
  QHBoxLayout* build_buttons();
  QHBoxLayout* build_status_row();
  QLineEdit* bound_entry(const QString& object_name, BoundText& value);
  void update_exp_field_states();
  void set_status(const QString& text, const QString& colour);
  void set_fields_enabled(bool enabled);
  void start_state_line();
  void stop_state_line();
  QString status_tooltip(const RunState& state) const;

  NetworkValues& values_;
  Bridge& bridge_;
  std::function<BridgeSettings()> typed_settings_;

  QPointer<QComboBox> exp_protocol_combo_;
  QPointer<QLineEdit> exp_tx_port_entry_;
  QPointer<QLineEdit> exp_ip_entry_;
  QPointer<QLineEdit> exp_port_entry_;
  QPointer<QLineEdit> api_ip_entry_;
  QPointer<QLineEdit> api_port_entry_;
  QPointer<QPushButton> start_btn_;
  QPointer<QPushButton> stop_btn_;
  QPointer<QCheckBox> auto_start_cb_;
  QPointer<QLabel> this_pc_label_;
  QPointer<QLabel> status_label_;
  QPointer<QLabel> status_state_label_;  // after the status: what the running bridge is doing
  QPointer<QLabel> api_failure_label_;   // under the status: why the watch API is not serving
  // Refreshes the state line once a second while running (the store's 5 s rule).
  QPointer<QTimer> state_timer_;
};

}  // namespace kv3
