// ExpeditionServerGUI: Start and Stop of the Expedition link and the watch API servers.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>

#include "core/channels_file.h"
#include "core/expedition_protocol.h"
#include "core/number_parse.h"
#include "gui/expedition_server_gui.h"
#include "gui/local_addresses.h"
#include "gui/message_boxes.h"

namespace kv3 {
namespace {

const QString PORT_CONFLICT = QStringLiteral("Port Conflict");

// A port field: a whole number (blanks around it allowed) that fits a 16-bit port.
std::optional<int> parse_port(const QString& text) {
  const auto number = parse_whole_number(text.toStdString());
  if (!number || *number < 0 || *number > 65535) return std::nullopt;
  return static_cast<int>(*number);
}

QString api_port_conflict_text(int exp_port) {
  return QStringLiteral(
             "The Expedition port and Broadcast port are both set to %1.\n\n"
             "These must be different. Please change one of them.")
      .arg(exp_port);
}

QString tx_port_conflict_text(int exp_port) {
  return QStringLiteral(
             "The Expedition Port and Tx Port are both set to %1.\n\n"
             "In UDP mode Expedition must receive on a different port to the one it sends on, "
             "otherwise it receives its own data and the Bridge gets nothing.\n\n"
             "Set Tx Port to Expedition's \"Port Rx\" (e.g. 5011) and Port to Expedition's "
             "\"Port Tx\" (e.g. 5010).")
      .arg(exp_port);
}

}  // namespace

void ExpeditionServerGUI::_start_server() {
  if (!root_) return;
  reload_channels();
  reset_channel_name_requests();
  _prune_retired_listeners();

  const NetworkValues& n = network_values_;
  const QString protocol = n.exp_protocol_var.get();
  const bool udp = protocol == QStringLiteral("UDP");
  const auto ports = _check_start_ports(udp);
  // A box can stay open for long; the window may have been closed meanwhile.
  if (!ports || !root_) return;
  const int exp_port = ports->exp_port, rest_port = ports->rest_port, tx_port = ports->tx_port;

  const std::string exp_ip = n.exp_ip_var.get().toStdString();
  const std::string rest_ip = n.rest_ip_var.get().toStdString();
  // Never leave a running link without a reference (a Start while one runs replaces it).
  _retire_listener();
  const std::uint64_t generation = ++starts_;
  link_generation_ = generation;
  listener = std::make_unique<TCPListener>(
      data_store_, [this, generation](const std::string& source, const std::string& data) {
        _on_packet(source, data);
        _note_link_report(generation, source, data);
      });
  if (!listener->start(exp_ip, exp_port, protocol.toStdString(), tx_port)) {
    _retire_listener();
    link_generation_ = 0;
    return;
  }
  const std::string api_error = _start_api_server(rest_ip, rest_port);
  const bool api_serving = api_error.empty();

  start_btn->setEnabled(false);
  stop_btn->setEnabled(true);
  _set_network_fields_enabled(false);
  _set_status(QStringLiteral("Running"), QStringLiteral("green"));
  const std::string api_url = "http://" + rest_ip + ":" + std::to_string(rest_port);
  _start_state_line(QString::fromStdString(api_url), api_serving);

  if (udp) {
    _log("Listening for Expedition UDP data on port " + std::to_string(exp_port) +
         ", sending requests to " + exp_ip + ":" + std::to_string(tx_port));
    if (_is_local_address(n.exp_ip_var.get())) {
      _log("NOTE: Expedition ignores UDP sent from its own PC, so User channel names cannot be "
           "fetched. Set them in the channel editor, or use TCP when Expedition is on this PC.");
    }
  } else {
    _log("Connecting to Expedition at " + exp_ip + ":" + std::to_string(exp_port));
  }
  if (api_serving) {
    _log("KV3 API started on " + api_url);
  } else {
    _log("ERROR: KV3 API could not listen on " + rest_ip + ":" + std::to_string(rest_port) + ": " +
         api_error);
  }
}

std::optional<ExpeditionServerGUI::StartPorts> ExpeditionServerGUI::_check_start_ports(bool udp) {
  const NetworkValues& n = network_values_;
  const auto exp_port = parse_port(n.exp_port_var.get());
  const auto rest_port = parse_port(n.rest_port_var.get());
  // The Tx Port field is read in UDP mode only.
  const auto tx_port = udp ? parse_port(n.exp_tx_port_var.get()) : std::optional<int>(0);
  if (!exp_port || !rest_port || !tx_port) {
    _log("ERROR: Invalid port number");
    return std::nullopt;
  }
  if (*exp_port == *rest_port) {
    show_warning(root_.data(), PORT_CONFLICT, api_port_conflict_text(*exp_port));
    _log("ERROR: Expedition port and Broadcast port are both " + std::to_string(*exp_port));
    return std::nullopt;
  }
  if (udp && *tx_port == *exp_port) {
    show_warning(root_.data(), PORT_CONFLICT, tx_port_conflict_text(*exp_port));
    _log("ERROR: Expedition Port and Tx Port are both " + std::to_string(*exp_port));
    return std::nullopt;
  }
  return StartPorts{*exp_port, *rest_port, *tx_port};
}

void ExpeditionServerGUI::_stop_server() {
  if (!root_) return;
  _retire_listener();
  start_btn->setEnabled(true);
  stop_btn->setEnabled(false);
  _set_network_fields_enabled(true);
  _set_status(QStringLiteral("Stopped"), QStringLiteral("red"));
  _stop_state_line();
  _log("Server stopped");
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

std::string ExpeditionServerGUI::_start_api_server(const std::string& host, int port) {
  // One server per address and port: a port this window already serves for that address,
  // or for all addresses, stays with the server that has it.
  for (const auto& server : api_servers_) {
    if (server->port() == port && (server->host() == host || server->host() == "0.0.0.0")) {
      return {};
    }
  }
  auto server = std::make_unique<ApiServer>(api_app_, host, port);
  if (!server->start()) return server->start_error();  // taken by another program, say
  api_servers_.push_back(std::move(server));
  // Servers serve until the program ends: from now on there is a page to open.
  if (preview_action) preview_action->setEnabled(true);
  return {};
}

void ExpeditionServerGUI::_retire_listener() {
  if (!listener) return;
  listener->stop();
  // Its threads may still be finishing a sentence: keep it until they have ended.
  retired_listeners_.push_back(std::move(listener));
  _prune_retired_listeners();
}

void ExpeditionServerGUI::_prune_retired_listeners() {
  std::erase_if(retired_listeners_, [](const auto& old) { return old->has_finished(); });
}

}  // namespace kv3
