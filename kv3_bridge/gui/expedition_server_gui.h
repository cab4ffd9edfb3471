#pragma once
// The operator's main window: a view over the one Bridge it holds (store, settings, link,
// watch API). It shows the settings' bound values, Start and Stop, the consoles and the
// statistics, and turns the Bridge's events into queued signals on the GUI thread.
// Everything here runs on the GUI thread, except the entry points marked "any thread",
// which only read atomics and emit signals.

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
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "gui/bridge_event_relay.h"
#include "gui/close_request_filter.h"
#include "gui/console_window.h"
#include "gui/dialogs/address_window.h"
#include "gui/main_window_frame.h"
#include "gui/window_values.h"

class QGridLayout;
class QGroupBox;
class QHBoxLayout;

namespace kv3 {

class SettingsWindow;

class ExpeditionServerGUI {
 public:
  static constexpr int MIN_WIDTH = 325;
  static constexpr int MIN_HEIGHT = 445;

  // Needs a QApplication. Loads the channel table and the settings from `config_dir` and
  // builds the whole window (not shown yet).
  explicit ExpeditionServerGUI(std::filesystem::path config_dir);
  // The Bridge stops and joins its threads before anything they call goes.
  ~ExpeditionServerGUI();
  ExpeditionServerGUI(const ExpeditionServerGUI&) = delete;
  ExpeditionServerGUI& operator=(const ExpeditionServerGUI&) = delete;

  // Shows the window, installs the close handler (window manager, SIGINT, SIGTERM),
  // schedules Auto Start and runs the event loop until the main window is destroyed.
  int run();
  // Installs the close handler without running the loop (run() does this; tests too): the
  // window manager's close request (also while a modal window blocks the main window),
  // SIGINT and SIGTERM all end in on_close.
  void install_close_handler();
  // Cancels the Units refresh, closes the open dialogs (Settings pushing what was typed, as
  // its own Close does), saves the settings, stops the link, destroys the window.
  void on_close();
  // A logoff or shutdown asking the program to keep its data (installed with the close
  // handler): saves the settings and leaves the window open.
  void save_for_session_end();
  // The window manager's close request as the program reads it; null until installed.
  CloseRequestFilter* close_request_filter() const { return close_filter_.get(); }

  // Server control (Start / Stop buttons).
  void start_server();
  void stop_server();
  bool is_local_address(const QString& address) const;

  // Log entry points: any thread; they return at once and touch no widget.
  void log(const std::string& message);
  void log_outgoing(const std::string& message);
  void on_packet(const std::string& source, const std::string& data);
  void update_stats();

  // Panels.
  void update_status_panel();
  void update_exp_field_states();
  static QString get_local_ip_addresses();
  // The Statistics panel's text for a request interval ("--" when there is none).
  static QString interval_text(std::optional<double> interval);

  // What the running bridge is doing, as the state line after the status shows it.
  using RunState = kv3::RunState;
  // "· waiting for Expedition", "· receiving", "· no data for 5 s" or "· watch API not
  // serving"; empty while stopped.
  static QString state_line_text(const RunState& state);
  // Refreshes the state line and the status tooltip (also once a second while running).
  void update_state_line();

  // Consoles.
  void open_rx_console();
  void open_tx_console();
  void clear_rx_console();
  void clear_tx_console();
  void toggle_rx_pause();
  void toggle_tx_pause();
  // The open console windows (null while closed) and their pause flags.
  ConsoleWindow* rx_console() const { return rx_console_.window.data(); }
  ConsoleWindow* tx_console() const { return tx_console_.window.data(); }
  bool rx_console_paused() const { return rx_console_.gate.paused.load(); }
  bool tx_console_paused() const { return tx_console_.gate.paused.load(); }
  // How many lines wait on their way to each console.
  std::size_t rx_lines_waiting() const { return rx_console_.gate.waiting.size(); }
  std::size_t tx_lines_waiting() const { return tx_console_.gate.waiting.size(); }

  // The secondary windows (defined in expedition_server_gui_dialogs.cpp).
  void open_settings();
  void configure_firewall();
  void open_help_file();
  void open_eula_file();
  void show_about();
  // Opens the watch preview page of the API server in the default browser.
  void open_watch_preview();
  // http://127.0.0.1:{port}/preview for the server that serves the KV3 Port (else the
  // latest one); empty while no API server serves.
  QString watch_preview_url() const;
  // Menu > "Watch and Phone Address...": the addresses and the preview's QR code, kept up to
  // date by update_state_line().
  void open_address_window();
  AddressInfo address_info() const;
  AddressWindow* address_window() const { return address_window_.data(); }
  // Connects and enables the five menu entries above; the last step of create_widgets.
  void enable_dialog_entries();

  // What the secondary windows use.
  QWidget* root() const;
  UnitSettingsValues& unit_values() { return unit_values_; }
  NetworkValues& network_values() { return network_values_; }
  Bridge& bridge() { return bridge_; }
  ExpeditionDataStore& data_store() { return bridge_.data_store(); }
  // Path of the ICO icon, empty when there is none.
  const QString& icon_path() const { return icon_path_; }
  // The PNG icon; a null pixmap when it could not be loaded.
  const QPixmap& icon_photo() const { return icon_photo_; }
  QAction* settings_action() const { return settings_action_; }
  QAction* firewall_action() const { return firewall_action_; }
  QAction* help_action() const { return help_action_; }
  QAction* eula_action() const { return eula_action_; }
  QAction* about_action() const { return about_action_; }
  QAction* preview_action() const { return preview_action_; }
  QAction* address_action() const { return address_action_; }

  // State for tests and diagnostics.
  bool units_refresh_pending() const;
  // The colour name the status label shows ("red" or "green").
  const QString& status_colour() const { return status_colour_; }

 private:
  // One console (Rx or Tx): the window and its widgets while open, and the gate that the
  // Bridge's threads read.
  struct Console {
    QPointer<ConsoleWindow> window;
    QPointer<QPlainTextEdit> text;
    QPointer<QPushButton> pause_btn;
    ConsoleGate gate;
  };

  // The Bridge's options: the This PC row's addresses decide the UDP Start's NOTE line.
  static BridgeOptions bridge_options();
  void load_icons();
  void apply_settings_to_values();
  void connect_bridge_events();
  void create_widgets();
  void create_menus();
  QGroupBox* create_network_panel();
  QGridLayout* create_network_grid(QGroupBox* frame);
  QHBoxLayout* create_network_buttons(QGroupBox* frame);
  QGroupBox* create_units_panel();
  QGroupBox* create_statistics_panel();
  void fit_to_contents();
  void save_current_config();
  BridgeSettings current_settings() const;

  void set_status(const QString& text, const QString& colour);
  void set_network_fields_enabled(bool enabled);
  void start_state_line();
  void stop_state_line();
  QString status_tooltip(const RunState& state) const;
  void refresh_statistics();

  void open_console(Console& console, const QString& title, const QString& colour);
  void close_console(Console& console);
  void clear_console(Console& console);
  void toggle_pause(Console& console);
  // Takes what waits in the console's queue (a share; the rest is queued again).
  void show_waiting_lines(Console& console);
  // A line of the window's own, time-stamped now, that the Rx console shows when it next
  // opens: what happened before any console could be open (the settings file at start-up).
  void hold_rx_line(const std::string& message);

  void close_dialogs();
  void destroy_root();

  // Declared first, destroyed last: the Bridge's threads read the gates through the relay.
  Console rx_console_;  // Rx: what the link reports and the window's own lines
  Console tx_console_;  // Tx: what the watch API answers
  BridgeEventRelay relay_{rx_console_.gate, tx_console_.gate};
  Bridge bridge_;
  // Receives the relay's signals on the GUI thread; deleting it drops what is still queued.
  std::unique_ptr<QObject> event_receiver_;

  UnitSettingsValues unit_values_;
  NetworkValues network_values_;
  QString icon_path_;
  QPixmap icon_photo_;

  QPointer<MainWindowFrame> root_;
  QPointer<MainWindowFrame> dying_root_;  // closed, waiting for its deferred deletion
  QPointer<QTimer> status_update_timer_;
  QPointer<QAction> settings_action_;
  QPointer<QAction> firewall_action_;
  QPointer<QAction> help_action_;
  QPointer<QAction> eula_action_;
  QPointer<QAction> about_action_;
  QPointer<QAction> rx_console_action_;
  QPointer<QAction> preview_action_;  // "Open Watch Preview": enabled while the API serves
  QPointer<QAction> tx_console_action_;
  QPointer<QAction> address_action_;
  QPointer<AddressWindow> address_window_;
  QString status_colour_;
  bool close_handler_installed_ = false;
  std::unique_ptr<CloseRequestFilter> close_filter_;
  std::uint64_t console_openings_ = 0;
  std::vector<QString> held_rx_lines_;

  // The panels' widgets (tests find them by object name or text).
  QPointer<QComboBox> exp_protocol_combo_;
  QPointer<QLineEdit> exp_tx_port_entry_;
  QPointer<QLineEdit> exp_ip_entry_;
  QPointer<QLineEdit> exp_port_entry_;
  QPointer<QLineEdit> api_ip_entry_;
  QPointer<QLineEdit> api_port_entry_;
  QPointer<QPushButton> start_btn_;
  QPointer<QPushButton> stop_btn_;
  QPointer<QCheckBox> auto_start_cb_;
  QPointer<QLabel> this_pc_label_;
  QPointer<QLabel> status_label_;
  QPointer<QLabel> status_state_label_;  // after the status: what the running bridge is doing
  QPointer<QLabel> brg_status_label_;
  QPointer<QLabel> brg_warning_label_;
  QPointer<QLabel> depth_status_label_;
  QPointer<QLabel> exp_channels_label_;
  QPointer<QLabel> api_freq_label_;
  QPointer<QLabel> api_channels_label_;
  // Refreshes the state line once a second while running (the store's 5 s rule).
  QPointer<QTimer> state_timer_;

  // The open Settings window, if any (one at a time; it holds the channel editor).
  QPointer<SettingsWindow> settings_window_;
};

// The window module's entry: builds the one window on the configuration folder and runs
// it; returns the exit code.
int run_main_window(const std::filesystem::path& config_dir);

}  // namespace kv3
