#pragma once
// The main window's entries to its secondary windows: Settings (one at a time; it holds the
// channel editor), the firewall tool, Help, EULA and About. Each opens over the main window
// with what the window holds. GUI thread only.

#include <QPixmap>
#include <QPointer>
#include <QString>

#include "bridge/bridge.h"
#include "gui/dialogs/settings_window.h"
#include "gui/main_window/window_values.h"

class QAction;
class QWidget;

namespace kv3 {

// The window's icons: the ICO the main window shows, the ICO's path for the other windows
// (empty when there is none, or when the PNG could not be loaded) and the PNG photo (null
// when it could not be loaded).
struct WindowIcons {
  QString main_window_icon;
  QString path;
  QPixmap photo;
};

// The menu entries the secondary windows are opened from.
struct DialogActions {
  QAction* settings = nullptr;
  QAction* firewall = nullptr;
  QAction* help = nullptr;
  QAction* eula = nullptr;
  QAction* about = nullptr;
};

// The firewall tool's entry: enabled where the system has the shell call it needs, else
// shown disabled with a tooltip saying it is for Windows.
void set_firewall_entry_state(QAction* entry, bool available);

class DialogEntries {
 public:
  // Every argument must outlive the entries; `owner` owns every window they open.
  DialogEntries(QWidget* owner, Bridge& bridge, WindowValues& values, const WindowIcons& icons);

  // Connects and enables the entries (the firewall's as this system allows).
  void connect_entries(const DialogActions& actions);

  void open_settings();
  void configure_firewall();
  void open_help_file();
  void open_eula_file();
  void show_about();

 private:
  QWidget* owner_;
  Bridge& bridge_;
  WindowValues& values_;
  const WindowIcons& icons_;
  // The open Settings window, if any.
  QPointer<SettingsWindow> settings_window_;
};

}  // namespace kv3
