// The main window's entries to its secondary windows: Settings, the firewall tool, Help,
// EULA and About. GUI thread only.

#include "gui/main_window/dialog_entries.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "gui/dialogs/about_window.h"
#include "gui/dialogs/firewall_tool.h"
#include "gui/dialogs/text_window.h"
#include "gui/platform/shell_execute.h"
#include "kv3_version.h"

namespace kv3 {

namespace {

QString program_version() {
  // The version set on the running application wins; the built-in VERSION serves only when none
  // was set.
  const QString version = QCoreApplication::applicationVersion();
  return version.isEmpty() ? QString::fromLatin1(VERSION) : version;
}

}  // namespace

// Enabling leaves the tooltip alone; only the disabled state explains itself.
void set_firewall_entry_state(QAction* entry, bool available) {
  entry->setEnabled(available);
  if (available) return;
  entry->setToolTip(QStringLiteral(
      "For Windows only: this system has no Windows Firewall to configure."));
  // A menu shows its entries' tooltips only when asked to.
  if (auto* menu = qobject_cast<QMenu*>(entry->parent())) menu->setToolTipsVisible(true);
}

DialogEntries::DialogEntries(QWidget* owner, Bridge& bridge, WindowValues& values,
                             const WindowIcons& icons)
    : owner_(owner), bridge_(bridge), values_(values), icons_(icons) {}

// Call once per set of actions: a second call would connect each again, and one click would then
// open its window twice.
void DialogEntries::connect_entries(const DialogActions& actions) {
  const std::pair<QAction*, void (DialogEntries::*)()> entries[] = {
      {actions.settings, &DialogEntries::open_settings},
      {actions.firewall, &DialogEntries::configure_firewall},
      {actions.help, &DialogEntries::open_help_file},
      {actions.eula, &DialogEntries::open_eula_file},
      {actions.about, &DialogEntries::show_about},
  };
  for (const auto& [action, open] : entries) {
    // An entry left null in DialogActions is skipped, so a menu may offer only some of them.
    if (!action) continue;
    // With owner_ as context the connection ends when the owner is destroyed, but the lambda also
    // holds this object, which must therefore live as long as the actions can fire.
    QObject::connect(action, &QAction::triggered, owner_, [this, open] { (this->*open)(); });
    action->setEnabled(true);
  }
  // Must follow the loop, which enables every entry it connects, the firewall's included.
  if (actions.firewall) set_firewall_entry_state(actions.firewall, SHELL_EXECUTE_AVAILABLE);
}

void DialogEntries::open_settings() {
  // The tracked pointer is handed over with the request, so that an already open Settings window
  // can be found; it turns null by itself when that window is destroyed.
  SettingsWindow::open(settings_window_, owner_, values_.units, bridge_.data_store(),
                       icons_.path, channel_file_ops(bridge_.config_dir(), bridge_.catalogue()));
}

// The kv3:: prefix is needed: inside the class the plain name finds this member and hides the free
// function.
void DialogEntries::configure_firewall() { kv3::configure_firewall(owner_, values_.network); }

void DialogEntries::open_help_file() { kv3::open_help_file(owner_, icons_.path); }

void DialogEntries::open_eula_file() { kv3::open_eula_file(owner_, icons_.path); }

void DialogEntries::show_about() {
  // The last argument lets About open the EULA through the same path as the menu entry; it
  // captures this object, which must outlive the About window.
  show_about_window(owner_, program_version(), icons_.photo.toImage(), icons_.path,
                    [this] { open_eula_file(); });
}

}  // namespace kv3
