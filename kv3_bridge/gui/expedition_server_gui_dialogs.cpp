// The main window's entries to its secondary windows: Settings, the firewall tool, Help,
// EULA and About. GUI thread only.

#include <QAction>
#include <QCoreApplication>
#include <QPointer>

#include "gui/about_window.h"
#include "gui/expedition_server_gui.h"
#include "gui/firewall_tool.h"
#include "gui/settings_window.h"
#include "gui/text_window.h"

namespace kv3 {

namespace {

QString program_version() {
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QStringLiteral("1.9.1") : version;
}

}  // namespace

void ExpeditionServerGUI::_open_settings() {
  SettingsWindow::open(settings_window_, root(), unit_values_, bridge_.data_store(), _icon_path);
}

void ExpeditionServerGUI::_configure_firewall() { configure_firewall(root(), network_values_); }

void ExpeditionServerGUI::_open_help_file() { open_help_file(root(), _icon_path); }

void ExpeditionServerGUI::_open_eula_file() { open_eula_file(root(), _icon_path); }

void ExpeditionServerGUI::_show_about() {
  show_about_window(root(), program_version(), icon_photo_.toImage(), _icon_path,
                    [this] { _open_eula_file(); });
}

void ExpeditionServerGUI::_enable_dialog_entries() {
  const std::pair<QAction*, void (ExpeditionServerGUI::*)()> entries[] = {
      {settings_action_, &ExpeditionServerGUI::_open_settings},
      {firewall_action_, &ExpeditionServerGUI::_configure_firewall},
      {help_action_, &ExpeditionServerGUI::_open_help_file},
      {eula_action_, &ExpeditionServerGUI::_open_eula_file},
      {about_action_, &ExpeditionServerGUI::_show_about},
  };
  for (const auto& [action, open] : entries) {
    if (!action) continue;
    QObject::connect(action, &QAction::triggered, root(), [this, open] { (this->*open)(); });
    action->setEnabled(true);
  }
}

}  // namespace kv3
