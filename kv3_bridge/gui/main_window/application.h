#pragma once
// The window program: the one Bridge (store, settings, link, watch API), the event relay
// that turns its events into queued signals on the GUI thread, the two consoles and the
// window's bound values, for the program's life; and the main window while it is open.
// It builds the window from the settings, runs the event loop, and closes: settings saved,
// link stopped, window destroyed (the API servers serve until the program ends).
// Everything here runs on the GUI thread, except the entry points marked "any thread",
// which only read atomics and emit signals.

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "gui/consoles/console_pair.h"
#include "gui/main_window/bridge_event_relay.h"
#include "gui/main_window/dialog_entries.h"
#include "gui/main_window/main_window.h"
#include "gui/main_window/window_values.h"
#include "gui/platform/close_request_filter.h"

namespace kv3 {

class Application {
 public:
  // Needs a QApplication. Loads the channel table and the settings from `config_dir` and
  // builds the main window (not shown yet).
  explicit Application(std::filesystem::path config_dir);
  // The Bridge stops and joins its threads before anything they call goes.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows the window, installs the close handler, schedules Auto Start and runs the event
  // loop until the main window is destroyed.
  int run();
  // Installs the close handler without running the loop (run() does this; tests too): the
  // window manager's close request (also while a modal window blocks the main window),
  // SIGINT and SIGTERM all end in on_close.
  void install_close_handler();
  // Cancels the panels' refreshes, closes the open dialogs (Settings pushing what was typed,
  // as its own Close does), saves the settings, stops the link, destroys the window.
  void on_close();
  // A logoff or shutdown asking the program to keep its data (installed with the close
  // handler): saves the settings and leaves the window open.
  void save_for_session_end();

  // The main window; null once it has been closed.
  MainWindow* window() const { return window_.data(); }
  // The window manager's close request as the program reads it; null until installed.
  CloseRequestFilter* close_request_filter() const { return close_filter_.get(); }
  Bridge& bridge() { return bridge_; }
  WindowValues& values() { return values_; }
  ConsolePair& consoles() { return consoles_; }
  const WindowIcons& icons() const { return icons_; }

  // Entry points of the window's own lines and the Bridge's reports: any thread; they
  // return at once and touch no widget.
  void log(const std::string& message);
  void log_outgoing(const std::string& message);
  void on_packet(const std::string& source, const std::string& data);
  void update_stats();

 private:
  // The Bridge's options: the This PC row's addresses decide the UDP Start's NOTE line.
  static BridgeOptions bridge_options();
  void load_icons();
  void connect_bridge_events();
  void save_current_config();
  void close_dialogs();
  void destroy_window();

  // Declared first, destroyed last: the Bridge's threads read the gates through the relay.
  ConsolePair consoles_;
  BridgeEventRelay relay_{consoles_.gate(ConsolePair::Which::rx),
                          consoles_.gate(ConsolePair::Which::tx)};
  Bridge bridge_;
  // Receives the relay's signals on the GUI thread; deleting it drops what is still queued.
  std::unique_ptr<QObject> event_receiver_;

  WindowValues values_;
  WindowIcons icons_;
  QPointer<MainWindow> window_;
  QPointer<MainWindow> dying_window_;  // closed, waiting for its deferred deletion
  bool close_handler_installed_ = false;
  std::unique_ptr<CloseRequestFilter> close_filter_;
};

// The window module's entry: builds the one window on the configuration folder and runs
// it; returns the exit code.
int run_main_window(const std::filesystem::path& config_dir);

}  // namespace kv3
