// ExpeditionServerGUI: the Start and Stop buttons over the Bridge's Start sequence, and the
// widget states that show whether it runs.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/dialogs/message_boxes.h"
#include "gui/main_window/main_window.h"
#include "gui/platform/local_addresses.h"

namespace kv3 {

void ExpeditionServerGUI::start_server() {
  if (!root_) return;
  const StartResult result = bridge_.start(current_settings());
  if (result.refusal) {
    // The box first; its line once the operator has dismissed it.
    if (const auto& box = result.refusal->box) {
      show_warning(root_.data(), QString::fromStdString(box->title),
                   QString::fromStdString(box->text));
    }
    log(result.refusal->message);
    return;
  }
  // A link that did not start ends Start silently, as does a window closed meanwhile.
  if (!result.running() || !root_) return;
  // Servers serve until the program ends: from now on there is a page to open.
  if (preview_action_ && !bridge_.api_servers().empty()) preview_action_->setEnabled(true);
  start_btn_->setEnabled(false);
  stop_btn_->setEnabled(true);
  set_network_fields_enabled(false);
  set_status(QStringLiteral("Running"), QStringLiteral("green"));
  start_state_line();
}

void ExpeditionServerGUI::stop_server() {
  if (!root_) return;
  bridge_.stop();
  start_btn_->setEnabled(true);
  stop_btn_->setEnabled(false);
  set_network_fields_enabled(true);
  set_status(QStringLiteral("Stopped"), QStringLiteral("red"));
  stop_state_line();
}

void ExpeditionServerGUI::set_network_fields_enabled(bool enabled) {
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

bool ExpeditionServerGUI::is_local_address(const QString& address) const {
  return names_this_pc(address.toStdString(), get_local_ip_addresses().toStdString());
}

}  // namespace kv3
