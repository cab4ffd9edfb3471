#pragma once
// The operator's main window: owns the channel store, the watch API application, the
// settings' bound values, the Expedition link and the API servers for the program's life.
// Everything here runs on the GUI thread, except the entry points marked "any thread",
// which only read atomics and post work to the GUI thread.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/api_server.h"
#include "core/config.h"
#include "core/data_store.h"
#include "core/request_statistics.h"
#include "core/tcp_listener.h"
#include "gui/close_request_filter.h"
#include "gui/console_line_queue.h"
#include "gui/console_window.h"
#include "gui/gui_poster.h"
#include "gui/main_window_frame.h"
#include "gui/window_values.h"

class QGridLayout;
class QGroupBox;
class QHBoxLayout;

namespace kv3 {

class SettingsWindow;

class ExpeditionServerGUI : public WatchApiGui {
 public:
  static constexpr int MIN_WIDTH = 325;
  static constexpr int MIN_HEIGHT = 445;

  // One console (Rx or Tx): the window and its widgets while open, and the pause flag that
  // the log entry points read on other threads.
  struct Console {
    QPointer<ConsoleWindow> window;
    QPointer<QPlainTextEdit> text;
    QPointer<QPushButton> pause_btn;
    std::atomic<bool> paused{false};
    // Which opening of the window is showing (0 while closed), so that a line logged
    // while the console was closed never reaches a window opened after it.
    std::atomic<std::uint64_t> open_id{0};
    // The lines on their way to the window, bounded.
    ConsoleLineQueue waiting;
  };

  // Needs a QApplication. Loads the settings and builds the whole window (not shown yet).
  ExpeditionServerGUI();
  // Stops and joins the API servers and every listener before anything they call goes.
  ~ExpeditionServerGUI() override;
  ExpeditionServerGUI(const ExpeditionServerGUI&) = delete;
  ExpeditionServerGUI& operator=(const ExpeditionServerGUI&) = delete;

  // Shows the window, installs the close handler (window manager, SIGINT, SIGTERM),
  // schedules Auto Start and runs the event loop until the main window is destroyed.
  int run();
  // Installs the close handler without running the loop (run() does this; tests too): the
  // window manager's close request (also while a modal window blocks the main window),
  // SIGINT and SIGTERM all end in _on_close.
  void install_close_handler();
  // Cancels the Units refresh, closes the open dialogs (Settings pushing what was typed, as
  // its own Close does), saves the settings, stops the link, destroys the window.
  void _on_close();
  // The window manager's close request as the program reads it; null until installed.
  CloseRequestFilter* close_request_filter() const { return close_filter_.get(); }

  // Server control (Start / Stop buttons).
  void _start_server();
  void _stop_server();
  bool _is_local_address(const QString& address) const;

  // Log entry points: any thread; they return at once and touch no widget.
  void _log(const std::string& message);
  void _log_outgoing(const std::string& message);
  void _on_packet(const std::string& source, const std::string& data);
  // WatchApiGui: any thread.
  void _update_stats() override;
  RequestStatistics& request_statistics() override { return stats_; }

  // Panels.
  void _update_status_panel();
  void _update_exp_field_states();
  static QString _get_local_ip_addresses();
  // The Statistics panel's text for a request interval ("--" when there is none).
  static QString interval_text(std::optional<double> interval);

  // What the running bridge is doing, as the state line after the status shows it.
  struct RunState {
    bool running = false;
    bool api_serving = false;    // this Start's address and port are served
    bool sentence_seen = false;  // a sentence has arrived since this Start
    bool store_connected = false;  // the store's "connected": a value within 5 s
  };
  // "· waiting for Expedition", "· receiving", "· no data for 5 s" or "· watch API not
  // serving"; empty while stopped.
  static QString state_line_text(const RunState& state);
  RunState run_state() const;
  // Refreshes the state line and the status tooltip (also once a second while running).
  void _update_state_line();

  // Consoles.
  void _open_tcp_console();
  void _open_api_console();
  void _clear_tcp_console();
  void _clear_api_console();
  void _toggle_tcp_pause();
  void _toggle_api_pause();

  // The secondary windows (defined in expedition_server_gui_dialogs.cpp).
  void _open_settings();
  void _configure_firewall();
  void _open_help_file();
  void _open_eula_file();
  void _show_about();
  // Opens the watch preview page of the API server in the default browser.
  void _open_watch_preview();
  // http://127.0.0.1:{port}/preview for the server that serves the KV3 Port (else the
  // latest one); empty while no API server serves.
  QString watch_preview_url() const;
  // Connects and enables the five menu entries above; the last step of _create_widgets.
  void _enable_dialog_entries();

  // What the secondary windows use.
  QWidget* root() const;
  UnitSettingsValues& unit_values() { return unit_values_; }
  NetworkValues& network_values() { return network_values_; }
  ExpeditionDataStore& data_store() { return data_store_; }
  // Path of the ICO icon, empty when there is none.
  const QString& icon_path() const { return _icon_path; }
  // The PNG icon; a null pixmap when it could not be loaded.
  const QPixmap& icon_photo() const { return icon_photo_; }
  QAction* settings_action() const { return settings_action_; }
  QAction* firewall_action() const { return firewall_action_; }
  QAction* help_action() const { return help_action_; }
  QAction* eula_action() const { return eula_action_; }
  QAction* about_action() const { return about_action_; }

  // Read by tests and by the secondary windows; GUI thread only.
  QPointer<QComboBox> exp_protocol_combo;
  QPointer<QLineEdit> exp_tx_port_entry;
  QPointer<QLineEdit> exp_ip_entry;
  QPointer<QLineEdit> exp_port_entry;
  QPointer<QLineEdit> rest_ip_entry;
  QPointer<QLineEdit> rest_port_entry;
  QPointer<QPushButton> start_btn;
  QPointer<QPushButton> stop_btn;
  QPointer<QCheckBox> auto_start_cb;
  QPointer<QLabel> this_pc_label;
  QPointer<QLabel> status_label;
  QPointer<QLabel> status_state_label;  // after the status: what the running bridge is doing
  QPointer<QLabel> _brg_status_label;
  QPointer<QLabel> _brg_warning_label;
  QPointer<QLabel> _depth_status_label;
  QPointer<QLabel> tcp_channels_label;
  QPointer<QLabel> api_freq_label;
  QPointer<QLabel> api_channels_label;
  QPointer<QAction> rx_console_action;
  QPointer<QAction> tx_console_action;
  QPointer<QAction> preview_action;  // "Open Watch Preview": enabled while the API serves

  Console tcp_console;  // Rx: what the link reports and the window's own lines
  Console api_console;  // Tx: what the watch API answers

  // State for tests and diagnostics.
  bool units_refresh_pending() const;
  bool is_running() const { return listener != nullptr; }
  std::size_t api_server_count() const { return api_servers_.size(); }
  const std::vector<std::unique_ptr<ApiServer>>& api_servers() const { return api_servers_; }
  // The colour name the status label shows ("red" or "green").
  const QString& status_colour() const { return status_colour_; }
  const std::shared_ptr<WatchApiApp>& api_app() const { return api_app_; }

 private:
  void _load_settings();
  void _load_icons();
  void _apply_settings_to_store();
  void _create_widgets();
  void _create_menus();
  QGroupBox* _create_network_panel();
  QGridLayout* _create_network_grid(QGroupBox* frame);
  QHBoxLayout* _create_network_buttons(QGroupBox* frame);
  QGroupBox* _create_units_panel();
  QGroupBox* _create_statistics_panel();
  void _fit_to_contents();
  void _setup_api();
  void _save_current_config();
  BridgeConfig _current_config() const;

  void _set_status(const QString& text, const QString& colour);
  void _set_network_fields_enabled(bool enabled);
  // The three ports of a Start (Tx 0 in TCP mode), after the checks that can stop it.
  struct StartPorts {
    int exp_port = 0;
    int rest_port = 0;
    int tx_port = 0;
  };
  std::optional<StartPorts> _check_start_ports(bool udp);
  // Empty when the address and port are served (now or already); otherwise the system's
  // text for why they could not be bound.
  std::string _start_api_server(const std::string& host, int port);
  // A report of the link started by Start number `generation`: any thread.
  void _note_link_report(std::uint64_t generation, const std::string& source,
                         const std::string& data);
  void _remember_link_message(std::uint64_t generation, const QString& message);
  void _start_state_line(const QString& api_url, bool api_serving);
  void _stop_state_line();
  QString _status_tooltip(const RunState& state) const;
  void _retire_listener();
  void _prune_retired_listeners();
  void _refresh_statistics();

  void _open_console(Console& console, const QString& title, const QString& colour);
  void _close_console(Console& console);
  void _clear_console(Console& console);
  void _toggle_pause(Console& console);
  void _post_line(Console& console, const std::string& message);
  void _show_waiting_lines(Console& console);
  // A line of the window's own, time-stamped now, that the Rx console shows when it next
  // opens: what happened before any console could be open (the settings file at start-up).
  void _hold_rx_line(const std::string& message);

  void _close_dialogs();
  void _destroy_root();

  // Declared first, destroyed last: everything below may use them.
  GuiPoster poster_;
  RequestStatistics stats_;
  ExpeditionDataStore data_store_;
  BridgeConfig _config;
  UnitSettingsValues unit_values_;
  NetworkValues network_values_;
  QString _icon_path;
  QPixmap icon_photo_;
  std::shared_ptr<WatchApiApp> api_app_;

  QPointer<MainWindowFrame> root_;
  QPointer<MainWindowFrame> dying_root_;  // closed, waiting for its deferred deletion
  QPointer<QTimer> _status_update_timer;
  QPointer<QAction> settings_action_;
  QPointer<QAction> firewall_action_;
  QPointer<QAction> help_action_;
  QPointer<QAction> eula_action_;
  QPointer<QAction> about_action_;
  QString status_colour_;
  bool close_handler_installed_ = false;
  std::unique_ptr<CloseRequestFilter> close_filter_;
  // False when config.json could not be read and no copy of it could be kept: then the
  // close does not write over it.
  bool config_save_allowed_ = true;
  std::vector<QString> held_rx_lines_;
  std::uint64_t console_openings_ = 0;
  // A Statistics refresh is posted and has not run yet (any thread sets it).
  std::atomic<bool> stats_refresh_posted_{false};

  // The state line: which Start runs (0 while stopped), which Start a sentence last came
  // from (both read on link threads), and the latest link messages of the running Start.
  std::atomic<std::uint64_t> link_generation_{0};
  std::atomic<std::uint64_t> sentence_generation_{0};
  std::uint64_t starts_ = 0;
  bool api_serving_ = false;
  QString api_url_;
  QStringList link_messages_;
  QPointer<QTimer> state_timer_;

  // The open Settings window, if any (one at a time; it holds the channel editor).
  QPointer<SettingsWindow> settings_window_;

  // Threads that call back into this object: declared last, so they end first.
  std::vector<std::unique_ptr<ApiServer>> api_servers_;
  std::vector<std::unique_ptr<TCPListener>> retired_listeners_;
  std::unique_ptr<TCPListener> listener;
};

// The window module's entry: builds the one window and runs it; returns the exit code.
int run_main_window();

}  // namespace kv3
