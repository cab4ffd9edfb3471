#pragma once
// The operator's main window: the menu bar over the Network, Units and Statistics panels,
// the entries to the two consoles and the secondary windows, and the watch preview entry.
// It shows what the Application's Bridge does; the Application builds it, and destroys it
// when the operator closes it (the close request goes to the Application's handler once
// one is installed). GUI thread only.

#include <QAction>
#include <QMainWindow>
#include <QPointer>

#include <functional>

#include "bridge/bridge.h"
#include "gui/consoles/console_pair.h"
#include "gui/dialogs/address_window.h"
#include "gui/main_window/dialog_entries.h"
#include "gui/main_window/network_panel.h"
#include "gui/main_window/statistics_panel.h"
#include "gui/main_window/units_panel.h"
#include "gui/main_window/window_values.h"

namespace kv3 {

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int MIN_WIDTH = 325;
  static constexpr int MIN_HEIGHT = 445;

  // Every argument must outlive the window.
  MainWindow(Bridge& bridge, WindowValues& values, ConsolePair& consoles,
             BridgeEventRelay& relay, const WindowIcons& icons);

  // From now on a close request (the title bar's, say) goes to `handler`, which saves and
  // destroys the window itself.
  void set_close_handler(std::function<void()> handler) { close_handler_ = std::move(handler); }

  NetworkPanel& network_panel() const { return *network_panel_; }
  UnitsPanel& units_panel() const { return *units_panel_; }
  StatisticsPanel& statistics_panel() const { return *statistics_panel_; }

  // The window is closing: its panels refresh no more.
  void stop_refreshes();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_menus();
  void create_panels(BridgeEventRelay& relay);
  void fit_to_contents();
  // The same after a panel's height changed.
  void refit_to_contents();
  // Opens the watch preview page of the API server in the default browser.
  void open_watch_preview();
  // Menu > "Watch and Phone Address...": the addresses and the preview's QR code, kept up to
  // date with the state line.
  void open_address_window();
  AddressInfo address_info() const;

  Bridge& bridge_;
  WindowValues& values_;
  ConsolePair& consoles_;
  const WindowIcons& icons_;
  DialogEntries dialogs_;
  std::function<void()> close_handler_;
  DialogActions dialog_actions_;
  QPointer<QAction> rx_console_action_;
  QPointer<QAction> tx_console_action_;
  QPointer<QAction> preview_action_;  // "Open Watch Preview": enabled while the API serves
  QPointer<QAction> address_action_;  // "Watch and Phone Address..."
  QPointer<AddressWindow> address_window_;
  QPointer<NetworkPanel> network_panel_;
  QPointer<UnitsPanel> units_panel_;
  QPointer<StatisticsPanel> statistics_panel_;
};

}  // namespace kv3
