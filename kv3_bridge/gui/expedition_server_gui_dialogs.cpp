// The main window's entries to its secondary windows: Settings, the firewall tool, Help,
// EULA and About. GUI thread only.

#include <QAction>
#include <QCoreApplication>
#include <QPointer>

#include "gui/about_window.h"
#include "gui/expedition_server_gui.h"
#include "gui/firewall_tool.h"
#include "gui/local_addresses.h"
#include "gui/message_boxes.h"
#include "gui/settings_window.h"
#include "gui/text_window.h"
#include "gui/url_opener.h"
#include "kv3_version.h"

namespace kv3 {

namespace {

// Uses the built-in VERSION only when the application has not been given a version of its own.
QString program_version() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QString::fromLatin1(VERSION) : version;
}

}  // namespace

void ExpeditionServerGUI::open_settings() {
  SettingsWindow::open(settings_window_, root(), unit_values_, bridge_.data_store(), icon_path_,
                       channel_file_ops(bridge_.config_dir(), bridge_.catalogue()));
}

// The kv3:: prefix is needed here and in the two methods below: inside the class the plain name
// finds the member function, which hides the free function of the same name.
void ExpeditionServerGUI::configure_firewall() { kv3::configure_firewall(root(), network_values_); }

void ExpeditionServerGUI::open_help_file() { kv3::open_help_file(root(), icon_path_); }

void ExpeditionServerGUI::open_eula_file() { kv3::open_eula_file(root(), icon_path_); }

void ExpeditionServerGUI::show_about() {
  show_about_window(root(), program_version(), icon_photo_.toImage(), icon_path_,
                    [this] { open_eula_file(); });
}

// Picks the server whose port equals the port field and falls back to the last one in the list.
// With servers on 8000 and 8001, a field of "8000" picks the first, while an empty or unmatched
// field picks 8001. The comparison is between texts, so "08000" matches neither.
QString ExpeditionServerGUI::watch_preview_url() const {
  const auto& servers = bridge_.api_servers();
  // The empty result means that there is nothing to preview; open_watch_preview then returns
  // without a message.
  if (servers.empty()) return {};
  const ApiServer* chosen = servers.back().get();
  const QString field = network_values_.api_port_var.get().trimmed();
  for (const auto& server : servers) {
    if (QString::number(server->port()) == field) chosen = server.get();
  }
  // A server bound to one address of this PC is not on 127.0.0.1: the page is asked of
  // that address instead.
  const std::string& host = chosen->host();
  const bool loopback_reaches_it = host == "0.0.0.0" || host == "127.0.0.1";
  const QString address = loopback_reaches_it ? QStringLiteral("127.0.0.1")
                                              : QString::fromStdString(host);
  return QStringLiteral("http://%1:%2/preview").arg(address).arg(chosen->port());
}

void ExpeditionServerGUI::open_watch_preview() {
  const QString url = watch_preview_url();
  if (url.isEmpty()) return;
  // When no browser starts, the warning spells out the URL so that the user can still type it in.
  if (!open_url(QUrl(url))) {
    show_warning(root(), QStringLiteral("Watch Preview"),
                 QStringLiteral("No web browser could be opened.\n\nOpen %1 in a browser to "
                                "see what the watch shows.")
                     .arg(url));
  }
}

// Gathers what the address window shows from two sources: address and port come from the entry
// fields as they stand now, the serving state and the announced name from the bridge.
AddressInfo ExpeditionServerGUI::address_info() const {
  AddressInfo info;
  // A watch API bound to one address is reached there only.
  const QString api_ip = network_values_.api_ip_var.get().trimmed();
  const QString this_pc = get_local_ip_addresses();
  if (api_ip != QStringLiteral("0.0.0.0")) {
    info.addresses = QStringList{api_ip};
  } else if (this_pc != QLatin1String(NO_NETWORK_ADAPTERS)) {
    // The separator has to be the one that joins the text of get_local_ip_addresses. With no
    // network adapter neither branch runs and the list stays empty.
    info.addresses = this_pc.split(QStringLiteral(", "));
  }
  // toInt gives 0 for an empty or non-numeric field.
  info.port = network_values_.api_port_var.get().trimmed().toInt();
  const RunState state = bridge_.run_state();
  info.serving = state.running && state.api_serving;
  const Announcement announcement = bridge_.announcement();
  // The name is filled in only while the API serves, since a name that leads to no server would be
  // of no use to a watch or phone.
  if (info.serving && announcement.announced) {
    info.local_name = QString::fromStdString(announcement.host_name);
  }
  return info;
}

void ExpeditionServerGUI::open_address_window() {
  AddressWindow::open(address_window_, root(), address_info());
}

// Needs the actions made by create_menus; an action that is still null is skipped. Call it once
// per window, because each call adds another connection and a second one would open every dialog
// twice.
void ExpeditionServerGUI::enable_dialog_entries() {
  const std::pair<QAction*, void (ExpeditionServerGUI::*)()> entries[] = {
      {settings_action_, &ExpeditionServerGUI::open_settings},
      {firewall_action_, &ExpeditionServerGUI::configure_firewall},
      {help_action_, &ExpeditionServerGUI::open_help_file},
      {eula_action_, &ExpeditionServerGUI::open_eula_file},
      {about_action_, &ExpeditionServerGUI::show_about},
  };
  for (const auto& [action, open] : entries) {
    if (!action) continue;
    // With root() as the context object, Qt drops the connection when the main window is
    // destroyed, so the lambda does not run after that.
    QObject::connect(action, &QAction::triggered, root(), [this, open] { (this->*open)(); });
    action->setEnabled(true);
  }
}

}  // namespace kv3
