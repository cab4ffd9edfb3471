// ExpeditionServerGUI: construction from the settings, running and closing.

#include "gui/main_window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLayout>
#include <QLineEdit>
#include <QSessionManager>
#include <QTimer>

#include "files/channels_file.h"
#include "files/paths.h"
#include "gui/main_window/main_window_frame.h"
#include "gui/platform/local_addresses.h"
#include "gui/platform/signal_closer.h"

namespace kv3 {
namespace {

QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

QString path_text(const std::filesystem::path& path) {
  return QString::fromStdU16String(path.generic_u16string());
}

}  // namespace

ExpeditionServerGUI::ExpeditionServerGUI(std::filesystem::path config_dir)
    : bridge_(std::move(config_dir), &relay_, bridge_options()) {
  // The catalogue is loaded once before the window is built (a first run places the
  // default table).
  bridge_.reload_channels();
  root_ = new MainWindowFrame;
  root_->setWindowTitle(QStringLiteral("Kestrova3 Bridge"));
  // The store gets its unit settings and precision overrides from the file here; a file
  // that could not be read is reported when the Rx console first opens.
  bridge_.load_settings();
  if (!bridge_.load_error().empty()) hold_rx_line(bridge_.load_error());
  load_icons();
  apply_settings_to_values();
  connect_bridge_events();
  create_widgets();
  fit_to_contents();
}

ExpeditionServerGUI::~ExpeditionServerGUI() {
  destroy_root();
  // Not later: its widgets are bound to values that go with this object.
  delete dying_root_.data();
}

BridgeOptions ExpeditionServerGUI::bridge_options() {
  BridgeOptions options;
  options.is_local_address = [](const std::string& address) {
    return names_this_pc(address, get_local_ip_addresses().toStdString());
  };
  return options;
}

void ExpeditionServerGUI::load_icons() {
  // One block, abandoned at the first failure; the window then has no icon path.
  const QString ico = path_text(get_resource_path("assets/icon-192.ico"));
  if (!QFileInfo::exists(ico) || !QImageReader(ico).canRead()) return;
  root_->setWindowIcon(QIcon(ico));
  icon_path_ = ico;
  const QString png = path_text(get_resource_path("assets/icon-512.png"));
  QPixmap photo;
  if (!photo.load(png)) {
    icon_path_.clear();
    return;
  }
  icon_photo_ = photo;
}

void ExpeditionServerGUI::apply_settings_to_values() {
  const BridgeSettings& s = bridge_.settings();
  UnitSettingsValues& u = unit_values_;
  u.use_boatlengths_var.set(s.use_boatlengths);
  u.boatlength_var.set(to_qstring(s.boatlength_m));
  u.convert_bearings_var.set(s.convert_bearings);
  u.use_manual_magvar_var.set(s.use_manual_magvar);
  u.manual_magvar_var.set(to_qstring(s.manual_magvar));
  u.convert_depth_feet_var.set(s.convert_depth_feet);

  NetworkValues& n = network_values_;
  n.exp_protocol_var.set(to_qstring(s.expedition_protocol));
  n.exp_tx_port_var.set(to_qstring(s.expedition_tx_port));
  n.exp_ip_var.set(to_qstring(s.expedition_ip));
  n.exp_port_var.set(to_qstring(s.expedition_port));
  n.api_ip_var.set(to_qstring(s.api_ip));
  n.api_port_var.set(to_qstring(s.api_port));
  n.auto_start_var.set(s.auto_start);
}

void ExpeditionServerGUI::connect_bridge_events() {
  event_receiver_ = std::make_unique<QObject>();
  QObject* receiver = event_receiver_.get();
  QObject::connect(
      &relay_, &BridgeEventRelay::rx_lines_waiting, receiver,
      [this] { show_waiting_lines(rx_console_); }, Qt::QueuedConnection);
  QObject::connect(
      &relay_, &BridgeEventRelay::tx_lines_waiting, receiver,
      [this] { show_waiting_lines(tx_console_); }, Qt::QueuedConnection);
  QObject::connect(
      &relay_, &BridgeEventRelay::statistics_due, receiver, [this] { refresh_statistics(); },
      Qt::QueuedConnection);
  QObject::connect(
      &relay_, &BridgeEventRelay::run_state_due, receiver, [this] { update_state_line(); },
      Qt::QueuedConnection);
}

void ExpeditionServerGUI::fit_to_contents() {
  root_->ensurePolished();
  if (root_->layout()) root_->layout()->activate();
  const QSize wanted = root_->sizeHint();
  const int width = std::max(wanted.width(), MIN_WIDTH);
  const int height = std::max(wanted.height(), MIN_HEIGHT);
  root_->resize(width, height);
  root_->setMinimumSize(width, height);
}

QWidget* ExpeditionServerGUI::root() const { return root_.data(); }

bool ExpeditionServerGUI::units_refresh_pending() const {
  return status_update_timer_ && status_update_timer_->isActive();
}

void ExpeditionServerGUI::install_close_handler() {
  if (!root_ || close_handler_installed_) return;
  close_handler_installed_ = true;
  root_->set_close_handler([this] { on_close(); });
  // Qt drops the window manager's request while a modal window is open: read it first.
  close_filter_ = std::make_unique<CloseRequestFilter>(root_, [this] { on_close(); });
  // Ctrl+C, a logout or a shutdown close the window as the operator's close does.
  new SignalCloser([this] { on_close(); }, root_);
#ifndef QT_NO_SESSIONMANAGER
  // A Windows logoff or shutdown sends no signal: it asks through the session manager, and
  // may end the program right after the answer.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, root_,
                   [this](QSessionManager&) { save_for_session_end(); });
#endif
}

void ExpeditionServerGUI::save_for_session_end() {
  // The session end may still be cancelled: the settings are saved, the window stays.
  if (root_) save_current_config();
}

int ExpeditionServerGUI::run() {
  if (!root_) return 0;
  install_close_handler();
  if (network_values_.auto_start_var.get()) {
    // The 100 ms count from the moment the loop runs.
    QTimer::singleShot(0, root_, [this] {
      QTimer::singleShot(100, root_, [this] { start_server(); });
    });
  }
  root_->show();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(root_, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
  return QApplication::exec();
}

void ExpeditionServerGUI::on_close() {
  if (!root_) return;
  if (status_update_timer_) status_update_timer_->stop();
  if (state_timer_) state_timer_->stop();
  close_dialogs();
  save_current_config();
  bridge_.stop_link();
  destroy_root();
}

void ExpeditionServerGUI::close_dialogs() {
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

void ExpeditionServerGUI::destroy_root() {
  // From now on nothing queued reaches a widget.
  event_receiver_.reset();
  for (Console* console : {&rx_console_, &tx_console_}) {
    console->gate.opening = 0;
    console->gate.waiting.clear();
    delete console->window.data();
    console->gate.paused = false;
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

BridgeSettings ExpeditionServerGUI::current_settings() const {
  const NetworkValues& n = network_values_;
  const UnitSettingsValues& u = unit_values_;
  auto text = [](const BoundText& value) { return value.get().toStdString(); };
  BridgeSettings s;
  s.expedition_ip = text(n.exp_ip_var);
  s.expedition_port = text(n.exp_port_var);
  s.expedition_protocol = text(n.exp_protocol_var);
  s.expedition_tx_port = text(n.exp_tx_port_var);
  s.api_ip = text(n.api_ip_var);
  s.api_port = text(n.api_port_var);
  s.auto_start = n.auto_start_var.get();
  s.use_boatlengths = u.use_boatlengths_var.get();
  s.boatlength_m = text(u.boatlength_var);
  s.convert_bearings = u.convert_bearings_var.get();
  s.use_manual_magvar = u.use_manual_magvar_var.get();
  s.manual_magvar = text(u.manual_magvar_var);
  s.convert_depth_feet = u.convert_depth_feet_var.get();
  return s;
}

void ExpeditionServerGUI::save_current_config() {
  // The fields as typed and the store's precision overrides. A failed write is silent: the
  // next start reads the previous file or the defaults.
  bridge_.set_settings(current_settings());
  bridge_.save_settings();
}

int run_main_window(const std::filesystem::path& config_dir) {
  ExpeditionServerGUI gui(config_dir);
  return gui.run();
}

}  // namespace kv3
