// ExpeditionServerGUI: construction from the settings, running and closing.

#include "gui/expedition_server_gui.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLayout>
#include <QLineEdit>
#include <QTimer>

#include "core/atomic_file.h"
#include "core/channels_file.h"
#include "core/paths.h"
#include "gui/main_window_frame.h"
#include "gui/setting_number.h"
#include "gui/signal_closer.h"

namespace kv3 {
namespace {

QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

QString path_text(const std::filesystem::path& path) {
  return QString::fromStdU16String(path.generic_u16string());
}

}  // namespace

ExpeditionServerGUI::ExpeditionServerGUI() {
  root_ = new MainWindowFrame;
  root_->setWindowTitle(QStringLiteral("Kestrova3 Bridge"));
  // What a save killed halfway left behind in the configuration folder.
  remove_stale_temp_files(get_config_dir());
  _load_settings();
  _load_icons();
  _apply_settings_to_store();
  _create_widgets();
  _fit_to_contents();
  _setup_api();
}

ExpeditionServerGUI::~ExpeditionServerGUI() {
  // The threads call back into this object: end them before anything they use goes.
  for (auto& server : api_servers_) server->stop();
  api_servers_.clear();
  if (listener) listener->stop();
  listener.reset();
  retired_listeners_.clear();
  _destroy_root();
  // Not later: its widgets are bound to values that go with this object.
  delete dying_root_.data();
}

void ExpeditionServerGUI::_load_settings() {
  LoadedConfig loaded = load_config_with_state();
  _config = std::move(loaded.config);
  if (loaded.state != ConfigFileState::unreadable) return;
  // The close would write the defaults over the operator's file: keep it first.
  config_save_allowed_ = keep_unreadable_config();
  _hold_rx_line(config_save_allowed_
                    ? "ERROR: config.json could not be read; the default settings are used and "
                      "the file was kept as config.json.unreadable"
                    : "ERROR: config.json could not be read or copied; the default settings are "
                      "used and will not be saved over it");
}

void ExpeditionServerGUI::_load_icons() {
  // One block, abandoned at the first failure; the window then has no icon path.
  const QString ico = path_text(get_resource_path("assets/icon-192.ico"));
  if (!QFileInfo::exists(ico) || !QImageReader(ico).canRead()) return;
  root_->setWindowIcon(QIcon(ico));
  _icon_path = ico;
  const QString png = path_text(get_resource_path("assets/icon-512.png"));
  QPixmap photo;
  if (!photo.load(png)) {
    _icon_path.clear();
    return;
  }
  icon_photo_ = photo;
}

void ExpeditionServerGUI::_apply_settings_to_store() {
  auto text = [this](const char* key) { return to_qstring(config_text(_config, key)); };
  auto flag = [this](const char* key) { return config_bool(_config, key); };
  UnitSettingsValues& u = unit_values_;

  u.use_boatlengths_var.set(flag("use_boatlengths"));
  u.boatlength_var.set(text("boatlength_m"));
  data_store_.set_boatlength_settings(u.use_boatlengths_var.get(),
                                      setting_number(u.boatlength_var.get(), 15.0));

  u.convert_bearings_var.set(flag("convert_bearings"));
  u.use_manual_magvar_var.set(flag("use_manual_magvar"));
  u.manual_magvar_var.set(text("manual_magvar"));
  data_store_.set_bearing_settings(u.convert_bearings_var.get(), u.use_manual_magvar_var.get(),
                                   setting_number(u.manual_magvar_var.get(), 0.0));

  u.convert_depth_feet_var.set(flag("convert_depth_feet"));
  data_store_.set_depth_settings(u.convert_depth_feet_var.get());

  data_store_.set_all_channel_precisions(config_channel_precision(_config));

  NetworkValues& n = network_values_;
  // The drop-down only offers TCP and UDP. A hand-edited "udp" is UDP, as the link takes it;
  // any other text is shown and used as TCP, which is what the link makes of it.
  const QString protocol = text("expedition_protocol");
  n.exp_protocol_var.set(protocol.compare(QStringLiteral("UDP"), Qt::CaseInsensitive) == 0
                             ? QStringLiteral("UDP")
                             : QStringLiteral("TCP"));
  n.exp_tx_port_var.set(text("expedition_tx_port"));
  n.exp_ip_var.set(text("expedition_ip"));
  n.exp_port_var.set(text("expedition_port"));
  n.rest_ip_var.set(text("api_ip"));
  n.rest_port_var.set(text("api_port"));
  n.auto_start_var.set(flag("auto_start"));
}

void ExpeditionServerGUI::_fit_to_contents() {
  root_->ensurePolished();
  if (root_->layout()) root_->layout()->activate();
  const QSize wanted = root_->sizeHint();
  const int width = std::max(wanted.width(), MIN_WIDTH);
  const int height = std::max(wanted.height(), MIN_HEIGHT);
  root_->resize(width, height);
  root_->setMinimumSize(width, height);
}

void ExpeditionServerGUI::_setup_api() {
  api_app_ = create_watch_api(data_store_, this,
                              [this](const std::string& line) { _log_outgoing(line); });
}

QWidget* ExpeditionServerGUI::root() const { return root_.data(); }

bool ExpeditionServerGUI::units_refresh_pending() const {
  return _status_update_timer && _status_update_timer->isActive();
}

void ExpeditionServerGUI::install_close_handler() {
  if (!root_ || close_handler_installed_) return;
  close_handler_installed_ = true;
  root_->set_close_handler([this] { _on_close(); });
  // Qt drops the window manager's request while a modal window is open: read it first.
  close_filter_ = std::make_unique<CloseRequestFilter>(root_, [this] { _on_close(); });
  // Ctrl+C, a logout or a shutdown close the window as the operator's close does.
  new SignalCloser([this] { _on_close(); }, root_);
}

int ExpeditionServerGUI::run() {
  if (!root_) return 0;
  install_close_handler();
  if (network_values_.auto_start_var.get()) {
    // The 100 ms count from the moment the loop runs.
    QTimer::singleShot(0, root_, [this] {
      QTimer::singleShot(100, root_, [this] { _start_server(); });
    });
  }
  root_->show();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(root_, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
  return QApplication::exec();
}

void ExpeditionServerGUI::_on_close() {
  if (!root_) return;
  if (_status_update_timer) _status_update_timer->stop();
  if (state_timer_) state_timer_->stop();
  _close_dialogs();
  _save_current_config();
  _retire_listener();
  _destroy_root();
}

void ExpeditionServerGUI::_close_dialogs() {
  // Newest first, each as its own close would: a message box answers as Escape does (so a
  // question is answered "no"), the Settings window pushes what was typed to the store, and
  // every nested event loop returns once this close step is done.
  for (int left = 32; left > 0; --left) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == root_) break;
    modal->close();
    if (modal->isVisible()) modal->hide();  // one that refuses to close still ends
  }
}

void ExpeditionServerGUI::_destroy_root() {
  // From now on nothing posted reaches a widget.
  poster_.close();
  for (Console* console : {&tcp_console, &api_console}) {
    console->open_id = 0;
    console->waiting.clear();
    delete console->window.data();
    console->paused = false;
  }
  if (!root_) return;
  MainWindowFrame* frame = root_.data();
  root_.clear();
  dying_root_ = frame;
  frame->hide();
  // A modal window still open (on the destructor's way here) would keep its nested event
  // loop, and the program, waiting for the operator.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != frame && widget->isModal() && widget->isVisible()) widget->close();
  }
  // Later, so that a close request being handled by the window never finds it gone.
  frame->deleteLater();
}

BridgeConfig ExpeditionServerGUI::_current_config() const {
  const NetworkValues& n = network_values_;
  const UnitSettingsValues& u = unit_values_;
  auto text = [](const BoundText& value) { return value.get().toStdString(); };
  BridgeConfig config = BridgeConfig::object();
  config["expedition_ip"] = text(n.exp_ip_var);
  config["expedition_port"] = text(n.exp_port_var);
  config["expedition_protocol"] = text(n.exp_protocol_var);
  config["expedition_tx_port"] = text(n.exp_tx_port_var);
  config["api_ip"] = text(n.rest_ip_var);
  config["api_port"] = text(n.rest_port_var);
  config["auto_start"] = n.auto_start_var.get();
  config["use_boatlengths"] = u.use_boatlengths_var.get();
  config["boatlength_m"] = text(u.boatlength_var);
  config["convert_bearings"] = u.convert_bearings_var.get();
  config["use_manual_magvar"] = u.use_manual_magvar_var.get();
  config["manual_magvar"] = text(u.manual_magvar_var);
  config["convert_depth_feet"] = u.convert_depth_feet_var.get();
  BridgeConfig precision = BridgeConfig::object();
  for (const auto& [channel, decimals] : data_store_.get_all_channel_precisions()) {
    precision[std::to_string(channel)] = decimals;
  }
  config["channel_precision"] = precision;
  return config;
}

void ExpeditionServerGUI::_save_current_config() {
  if (!config_save_allowed_) return;
  // A failed write is silent: the next start reads the previous file or the defaults.
  save_config(_current_config());
}

int run_main_window() {
  // The catalogue is loaded once before the window exists (a first run places the default).
  reload_channels();
  ExpeditionServerGUI gui;
  return gui.run();
}

}  // namespace kv3
