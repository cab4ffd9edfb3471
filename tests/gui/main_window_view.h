#pragma once
// The main window as a test finds it: its panel widgets by object name or by the text a
// button shows, its menu entries by their text, and the console windows by their title.
// Found once, when the window has been built; each is null once it has gone.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "gui/consoles/console_window.h"
#include "gui/main_window/application.h"
#include "widget_lookup.h"

namespace kv3::test {

// The menu entry of the window with the text `text` (a submenu's entries included, the
// submenus themselves not); null when there is none.
inline QAction* find_menu_entry(const QList<QAction*>& actions, const QString& text) {
  for (QAction* action : actions) {
    if (QMenu* menu = action->menu()) {
      if (QAction* found = find_menu_entry(menu->actions(), text)) return found;
    } else if (!action->isSeparator() && action->text() == text) {
      return action;
    }
  }
  return nullptr;
}

inline QAction* menu_entry(QWidget* window, const QString& text) {
  auto* main_window = qobject_cast<QMainWindow*>(window);
  QAction* found =
      main_window ? find_menu_entry(main_window->menuBar()->actions(), text) : nullptr;
  if (!found) ADD_FAILURE() << "no menu entry " << text.toStdString();
  return found;
}

struct MainWindowView {
  explicit MainWindowView(QWidget* root)
      : protocol(named<QComboBox>(root, "expedition_protocol")),
        tx_port(named<QLineEdit>(root, "expedition_tx_port")),
        exp_ip(named<QLineEdit>(root, "expedition_ip")),
        rx_port(named<QLineEdit>(root, "expedition_port")),
        api_ip(named<QLineEdit>(root, "api_ip")),
        api_port(named<QLineEdit>(root, "api_port")),
        start(button(root, QStringLiteral("Start"))),
        stop(button(root, QStringLiteral("Stop"))),
        auto_start(check_box(root, QStringLiteral("Auto Start"))),
        this_pc(named<QLabel>(root, "this_pc")),
        status(named<QLabel>(root, "status")),
        state_line(named<QLabel>(root, "status_state")),
        api_failure(named<QLabel>(root, "api_failure")),
        bearings_unit(named<QLabel>(root, "bearings_unit")),
        bearings_warning(named<QLabel>(root, "bearings_warning")),
        depths_unit(named<QLabel>(root, "depths_unit")),
        units_refresh(named<QTimer>(root, "units_refresh")),
        expedition_channels(named<QLabel>(root, "expedition_channels")),
        watch_frequency(named<QLabel>(root, "watch_frequency")),
        channels_sent(named<QLabel>(root, "channels_sent")),
        settings_entry(menu_entry(root, QStringLiteral("Settings"))),
        rx_console_entry(menu_entry(root, QStringLiteral("Rx Expedition data"))),
        tx_console_entry(menu_entry(root, QStringLiteral("Tx KV3 Bridge Data"))),
        preview_entry(menu_entry(root, QStringLiteral("Open Watch Preview"))),
        firewall_entry(menu_entry(root, QStringLiteral("Configure Windows Firewall..."))),
        help_entry(menu_entry(root, QStringLiteral("Help"))),
        eula_entry(menu_entry(root, QStringLiteral("EULA"))),
        about_entry(menu_entry(root, QStringLiteral("About"))) {}

  // Network panel.
  QPointer<QComboBox> protocol;
  QPointer<QLineEdit> tx_port;
  QPointer<QLineEdit> exp_ip;
  QPointer<QLineEdit> rx_port;
  QPointer<QLineEdit> api_ip;
  QPointer<QLineEdit> api_port;
  QPointer<QPushButton> start;
  QPointer<QPushButton> stop;
  QPointer<QCheckBox> auto_start;
  QPointer<QLabel> this_pc;
  QPointer<QLabel> status;
  QPointer<QLabel> state_line;
  QPointer<QLabel> api_failure;  // why the watch API is not serving
  // Units panel.
  QPointer<QLabel> bearings_unit;
  QPointer<QLabel> bearings_warning;
  QPointer<QLabel> depths_unit;
  QPointer<QTimer> units_refresh;
  // Statistics panel.
  QPointer<QLabel> expedition_channels;
  QPointer<QLabel> watch_frequency;
  QPointer<QLabel> channels_sent;
  // Menu entries.
  QPointer<QAction> settings_entry;
  QPointer<QAction> rx_console_entry;
  QPointer<QAction> tx_console_entry;
  QPointer<QAction> preview_entry;
  QPointer<QAction> firewall_entry;
  QPointer<QAction> help_entry;
  QPointer<QAction> eula_entry;
  QPointer<QAction> about_entry;
};

// "red" or "green" as the label's text shows it; "" for any other colour.
inline QString text_colour(const QLabel* label) {
  if (!label) return {};
  const QColor colour = label->palette().color(QPalette::WindowText);
  for (const char* name : {"red", "green"}) {
    if (colour == QColor(QString::fromLatin1(name))) return QString::fromLatin1(name);
  }
  return {};
}

// The colour of the window's status ("Stopped" red, "Running" green).
inline QString status_colour(QWidget* window) {
  return text_colour(window ? window->findChild<QLabel*>(QStringLiteral("status")) : nullptr);
}

// Whether the Units panel's next refresh is scheduled (never once the window has gone).
inline bool units_refresh_pending(QWidget* window) {
  QTimer* timer = window ? window->findChild<QTimer*>(QStringLiteral("units_refresh")) : nullptr;
  return timer && timer->isActive();
}

// The open console window with this title; null while it is closed.
inline ConsoleWindow* console_titled(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* console = qobject_cast<ConsoleWindow*>(widget);
    if (console && console->isVisible() && console->windowTitle() == title) return console;
  }
  return nullptr;
}

inline ConsoleWindow* rx_console() {
  return console_titled(QStringLiteral("Raw Data (from Expedition)"));
}

inline ConsoleWindow* tx_console() { return console_titled(QStringLiteral("Raw KV3 Data (to KV3)")); }

// Whether the console shows "Resume" (paused); false while it is closed.
inline bool console_paused(const ConsoleWindow* console) {
  return console && console->pause_button()->text() == QStringLiteral("Resume");
}

// Opens a console as the operator does, from the View Data menu.
inline void open_rx_console(Application& app) {
  if (QAction* entry = menu_entry(app.window(), QStringLiteral("Rx Expedition data"))) {
    entry->trigger();
  }
}

inline void open_tx_console(Application& app) {
  if (QAction* entry = menu_entry(app.window(), QStringLiteral("Tx KV3 Bridge Data"))) {
    entry->trigger();
  }
}

// How many lines wait on their way to a console.
inline std::size_t lines_waiting(Application& app, ConsolePair::Which which) {
  return app.consoles().gate(which).waiting.size();
}

}  // namespace kv3::test
