// Application: construction from the settings, running and closing.

#include "gui/main_window/application.h"

#include <QApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QSessionManager>
#include <QTimer>

#include "files/paths.h"
#include "gui/platform/local_addresses.h"
#include "gui/platform/network_adapters.h"
#include "gui/platform/signal_closer.h"

namespace kv3 {
namespace {

QString path_text(const std::filesystem::path& path) {
  return QString::fromStdU16String(path.generic_u16string());
}

}  // namespace

Application::Application(std::filesystem::path config_dir)
    : bridge_(std::move(config_dir), &relay_, bridge_options()) {
  // The catalogue is loaded once before the window is built (a first run places the
  // default table); a table that could not be read is reported when the Rx console first
  // opens, as no console is there yet to log it.
  bridge_.reload_channels(false);
  if (!bridge_.channels_error().empty()) consoles_.hold_rx_line(bridge_.channels_error());
  // The store gets its unit settings and precision overrides from the file here; a file
  // that could not be read is reported when the Rx console first opens.
  bridge_.load_settings();
  if (!bridge_.load_error().empty()) consoles_.hold_rx_line(bridge_.load_error());
  load_icons();
  show_settings(bridge_.settings(), values_);
  connect_bridge_events();
  window_ = new MainWindow(bridge_, values_, consoles_, relay_, icons_);
}

Application::~Application() {
  destroy_window();
  // Not later: its widgets are bound to values that go with this object.
  delete dying_window_.data();
}

BridgeOptions Application::bridge_options() {
  BridgeOptions options;
  options.is_local_address = [](const std::string& address) {
    return names_this_pc(address, this_pc_addresses_text());
  };
  return options;
}

void Application::load_icons() {
  // One block, abandoned at the first failure; the window then has no icon path.
  const QString ico = path_text(get_resource_path("assets/icon-192.ico"));
  if (!QFileInfo::exists(ico) || !QImageReader(ico).canRead()) return;
  icons_.main_window_icon = ico;
  const QString png = path_text(get_resource_path("assets/icon-512.png"));
  QPixmap photo;
  if (!photo.load(png)) return;
  icons_.path = ico;
  icons_.photo = photo;
}

void Application::connect_bridge_events() {
  event_receiver_ = std::make_unique<QObject>();
  QObject* receiver = event_receiver_.get();
  using Which = ConsolePair::Which;
  QObject::connect(
      &relay_, &BridgeEventRelay::rx_lines_waiting, receiver,
      [this, receiver] { consoles_.show_waiting_lines(Which::rx, receiver); },
      Qt::QueuedConnection);
  QObject::connect(
      &relay_, &BridgeEventRelay::tx_lines_waiting, receiver,
      [this, receiver] { consoles_.show_waiting_lines(Which::tx, receiver); },
      Qt::QueuedConnection);
  QObject::connect(
      &relay_, &BridgeEventRelay::statistics_due, receiver,
      [this] {
        if (window_) window_->statistics_panel().refresh_statistics();
      },
      Qt::QueuedConnection);
  QObject::connect(
      &relay_, &BridgeEventRelay::run_state_due, receiver,
      [this] {
        if (window_) window_->network_panel().update_state_line();
      },
      Qt::QueuedConnection);
}

void Application::install_close_handler() {
  if (!window_ || close_handler_installed_) return;
  close_handler_installed_ = true;
  window_->set_close_handler([this] { on_close(); });
  // Qt drops the window manager's request while a modal window is open: read it first.
  close_filter_ = std::make_unique<CloseRequestFilter>(window_, [this] { on_close(); });
  // Ctrl+C, a logout or a shutdown close the window as the operator's close does.
  new SignalCloser([this] { on_close(); }, window_);
#ifndef QT_NO_SESSIONMANAGER
  // A Windows logoff or shutdown sends no signal: it asks through the session manager, and
  // may end the program right after the answer.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, window_,
                   [this](QSessionManager&) { save_for_session_end(); });
#endif
}

void Application::save_for_session_end() {
  // The session end may still be cancelled: the settings are saved, the window stays.
  if (window_) save_current_config();
}

int Application::run() {
  if (!window_) return 0;
  install_close_handler();
  if (values_.network.auto_start_var.get()) {
    // The 100 ms count from the moment the loop runs.
    QTimer::singleShot(0, window_, [this] {
      QTimer::singleShot(100, window_, [this] {
        if (window_) window_->network_panel().start_server();
      });
    });
  }
  window_->show();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(window_, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
  return QApplication::exec();
}

void Application::on_close() {
  if (!window_) return;
  window_->stop_refreshes();
  close_dialogs();
  save_current_config();
  bridge_.stop_link();
  destroy_window();
}

void Application::close_dialogs() {
  // Newest first, each as its own close would: a message box answers as Escape does (so a
  // question is answered "no"), the Settings window pushes what was typed to the store, and
  // every nested event loop returns once this close step is done.
  for (int left = 32; left > 0; --left) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == window_) break;
    modal->close();
    if (modal->isVisible()) modal->hide();  // one that refuses to close still ends
  }
}

void Application::destroy_window() {
  // From now on nothing queued reaches a widget.
  event_receiver_.reset();
  consoles_.close_all();
  if (!window_) return;
  MainWindow* window = window_.data();
  window_.clear();
  dying_window_ = window;
  window->hide();
  // A modal window still open (on the destructor's way here) would keep its nested event
  // loop, and the program, waiting for the operator.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget != window && widget->isModal() && widget->isVisible()) widget->close();
  }
  // Later, so that a close request being handled by the window never finds it gone.
  window->deleteLater();
}

void Application::save_current_config() {
  // The fields as typed and the store's precision overrides. A failed write is silent: the
  // next start reads the previous file or the defaults.
  bridge_.set_settings(typed_settings(values_, BridgeSettings{}));
  bridge_.save_settings();
}

// The entry points go the way the Bridge's own events go: through the relay, which drops a
// line for a closed or paused console on the calling thread and queues the rest.
void Application::log(const std::string& message) { relay_.log_line(message); }

void Application::log_outgoing(const std::string& message) { relay_.request_line(message); }

void Application::on_packet(const std::string& source, const std::string& data) {
  relay_.link_report(source, data);
  relay_.statistics_changed();
}

void Application::update_stats() { relay_.statistics_changed(); }

int run_main_window(const std::filesystem::path& config_dir) {
  Application application(config_dir);
  return application.run();
}

}  // namespace kv3
