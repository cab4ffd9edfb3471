// NetworkPanel: the Start and Stop buttons over the Bridge's Start sequence, and the widget
// states that show whether it runs.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/dialogs/message_boxes.h"
#include "gui/main_window/network_panel.h"

namespace kv3 {

void NetworkPanel::start_server() {
  const StartResult result = bridge_.start(typed_settings_());
  if (result.refusal) {
    // The box first; its line once the operator has dismissed it.
    if (const auto& box = result.refusal->box) {
      show_warning(window(), QString::fromStdString(box->title),
                   QString::fromStdString(box->text));
    }
    bridge_.log(result.refusal->message);
    return;
  }
  // A link that did not start ends Start silently, as does a window closed meanwhile.
  if (!result.running() || !start_btn_) return;
  // Servers serve until the program ends: from now on there is a page to open.
  if (!bridge_.api_servers().empty()) emit started();
  start_btn_->setEnabled(false);
  stop_btn_->setEnabled(true);
  set_fields_enabled(false);
  set_status(QStringLiteral("Running"), QStringLiteral("green"));
  start_state_line();
}

void NetworkPanel::stop_server() {
  bridge_.stop();
  start_btn_->setEnabled(true);
  stop_btn_->setEnabled(false);
  set_fields_enabled(true);
  set_status(QStringLiteral("Stopped"), QStringLiteral("red"));
  stop_state_line();
}

void NetworkPanel::set_fields_enabled(bool enabled) {
  exp_protocol_combo_->setEnabled(enabled);
  exp_ip_entry_->setEnabled(enabled);
  exp_port_entry_->setEnabled(enabled);
  if (enabled) {
    update_exp_field_states();
  } else {
    exp_tx_port_entry_->setEnabled(false);
  }
  api_ip_entry_->setEnabled(enabled);
  api_port_entry_->setEnabled(enabled);
}

}  // namespace kv3
