// ExpeditionServerGUI: the Start and Stop buttons over the Bridge's Start sequence, and the
// widget states that show whether it runs.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "gui/expedition_server_gui.h"
#include "gui/local_addresses.h"
#include "gui/message_boxes.h"

namespace kv3 {

void ExpeditionServerGUI::_start_server() {
  if (!root_) return;
  const StartResult result = bridge_.start(_current_settings());
  if (result.refusal) {
    // The box first; its line once the operator has dismissed it.
    if (const auto& box = result.refusal->box) {
      show_warning(root_.data(), QString::fromStdString(box->title),
                   QString::fromStdString(box->text));
    }
    _log(result.refusal->message);
    return;
  }
  // A link that did not start ends Start silently, as does a window closed meanwhile.
  if (!result.running() || !root_) return;
  // Servers serve until the program ends: from now on there is a page to open.
  if (preview_action_ && !bridge_.api_servers().empty()) preview_action_->setEnabled(true);
  start_btn->setEnabled(false);
  stop_btn->setEnabled(true);
  _set_network_fields_enabled(false);
  _set_status(QStringLiteral("Running"), QStringLiteral("green"));
  _start_state_line();
}

void ExpeditionServerGUI::_stop_server() {
  if (!root_) return;
  bridge_.stop();
  start_btn->setEnabled(true);
  stop_btn->setEnabled(false);
  _set_network_fields_enabled(true);
  _set_status(QStringLiteral("Stopped"), QStringLiteral("red"));
  _stop_state_line();
}

void ExpeditionServerGUI::_set_network_fields_enabled(bool enabled) {
  exp_protocol_combo->setEnabled(enabled);
  exp_ip_entry->setEnabled(enabled);
  exp_port_entry->setEnabled(enabled);
  if (enabled) {
    _update_exp_field_states();
  } else {
    exp_tx_port_entry->setEnabled(false);
  }
  rest_ip_entry->setEnabled(enabled);
  rest_port_entry->setEnabled(enabled);
}

bool ExpeditionServerGUI::_is_local_address(const QString& address) const {
  return names_this_pc(address.toStdString(), _get_local_ip_addresses().toStdString());
}

}  // namespace kv3
