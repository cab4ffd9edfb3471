// MainWindow: the menu bar, the three panels, and the entries to the consoles and the
// watch preview.

#include "gui/main_window/main_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/dialogs/message_boxes.h"
#include "gui/platform/local_addresses.h"
#include "gui/platform/network_adapters.h"
#include "gui/platform/url_opener.h"

namespace kv3 {

MainWindow::MainWindow(Bridge& bridge, WindowValues& values, ConsolePair& consoles,
                       BridgeEventRelay& relay, const WindowIcons& icons)
    : bridge_(bridge),
      values_(values),
      consoles_(consoles),
      icons_(icons),
      dialogs_(this, bridge, values, icons) {
  setWindowTitle(QStringLiteral("Kestrova3 Bridge"));
  if (!icons.main_window_icon.isEmpty()) setWindowIcon(QIcon(icons.main_window_icon));
  create_menus();
  create_panels(relay);
  dialogs_.connect_entries(dialog_actions_);
  fit_to_contents();
}

void MainWindow::create_menus() {
  QMenuBar* bar = menuBar();
  QMenu* menu = bar->addMenu(QStringLiteral("Menu"));
  dialog_actions_.settings = menu->addAction(QStringLiteral("Settings"));
  QMenu* view = menu->addMenu(QStringLiteral("View Data"));
  rx_console_action_ = view->addAction(QStringLiteral("Rx Expedition data"));
  tx_console_action_ = view->addAction(QStringLiteral("Tx KV3 Bridge Data"));
  preview_action_ = menu->addAction(QStringLiteral("Open Watch Preview"));
  preview_action_->setEnabled(false);  // until an API server serves (Start)
  address_action_ = menu->addAction(QStringLiteral("Watch and Phone Address..."));
  QMenu* tools = menu->addMenu(QStringLiteral("Tools"));
  dialog_actions_.firewall = tools->addAction(QStringLiteral("Configure Windows Firewall..."));

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  dialog_actions_.help = help->addAction(QStringLiteral("Help"));
  dialog_actions_.eula = help->addAction(QStringLiteral("EULA"));
  help->addSeparator();
  dialog_actions_.about = help->addAction(QStringLiteral("About"));

  // The secondary windows' entries are enabled once connected (DialogEntries).
  for (QAction* action : {dialog_actions_.settings, dialog_actions_.firewall, dialog_actions_.help,
                          dialog_actions_.eula, dialog_actions_.about}) {
    action->setEnabled(false);
  }
  connect(rx_console_action_, &QAction::triggered, this,
          [this] { consoles_.open(ConsolePair::Which::rx, icons_.path); });
  connect(tx_console_action_, &QAction::triggered, this,
          [this] { consoles_.open(ConsolePair::Which::tx, icons_.path); });
  connect(preview_action_, &QAction::triggered, this, [this] { open_watch_preview(); });
  connect(address_action_, &QAction::triggered, this, [this] { open_address_window(); });
}

void MainWindow::create_panels(BridgeEventRelay& relay) {
  WindowValues& values = values_;
  auto* central = new QWidget(this);
  auto* panels = new QVBoxLayout(central);
  // Each panel has 10 pixels at the sides and 5 above and below.
  panels->setContentsMargins(10, 5, 10, 5);
  panels->setSpacing(10);
  network_panel_ = new NetworkPanel(
      values.network, bridge_, [&values] { return typed_settings(values, BridgeSettings{}); },
      central);
  connect(network_panel_, &NetworkPanel::started, this, [this] {
    if (preview_action_) preview_action_->setEnabled(true);
  });
  // The window grows by the line that says why the watch API is not serving, and back.
  connect(network_panel_, &NetworkPanel::height_changed, this, [this] { refit_to_contents(); });
  connect(network_panel_, &NetworkPanel::state_updated, this, [this] {
    if (address_window_) address_window_->update_addresses(address_info());
  });
  units_panel_ = new UnitsPanel(values.units, bridge_.data_store(), central);
  statistics_panel_ = new StatisticsPanel(bridge_, relay, central);
  panels->addWidget(network_panel_);
  panels->addWidget(units_panel_);
  panels->addWidget(statistics_panel_);
  panels->addStretch(1);
  setCentralWidget(central);
}

void MainWindow::fit_to_contents() {
  ensurePolished();
  if (layout()) layout()->activate();
  const QSize wanted = sizeHint();
  const int width = std::max(wanted.width(), MIN_WIDTH);
  int height = std::max(wanted.height(), MIN_HEIGHT);
  // A wrapped line (why the watch API is not serving) needs the height the width gives it.
  if (QLayout* panels = centralWidget()->layout(); panels->hasHeightForWidth()) {
    height = std::max(height, menuBar()->sizeHint().height() + panels->totalHeightForWidth(width));
  }
  setMinimumSize(width, height);
  resize(width, height);
}

void MainWindow::refit_to_contents() {
  // Each layout keeps the sizes it last computed, and sets the minimum size of the widget it
  // lays out only when it runs: all are asked afresh, inner ones first.
  for (QLayout* each : findChildren<QLayout*>()) each->invalidate();
  network_panel_->layout()->activate();
  centralWidget()->layout()->activate();
  fit_to_contents();
  // The panel's rows into the panel's new rectangle (a hidden window gets no resize event).
  network_panel_->layout()->invalidate();
  network_panel_->layout()->activate();
}

void MainWindow::stop_refreshes() {
  units_panel_->stop_refreshes();
  network_panel_->stop_refreshes();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!close_handler_) {
    QMainWindow::closeEvent(event);
    return;
  }
  // The handler saves and destroys the window itself (later, outside this event).
  event->ignore();
  close_handler_();
}

void MainWindow::open_watch_preview() {
  const QString url = QString::fromStdString(
      bridge_.watch_preview_url(values_.network.api_port_var.get().toStdString()));
  if (url.isEmpty()) return;
  if (!open_url(QUrl(url))) {
    show_warning(this, QStringLiteral("Watch Preview"),
                 QStringLiteral("No web browser could be opened.\n\nOpen %1 in a browser to "
                                "see what the watch shows.")
                     .arg(url));
  }
}

AddressInfo MainWindow::address_info() const {
  AddressInfo info;
  // A watch API bound to one address is reached there only.
  const QString api_ip = values_.network.api_ip_var.get().trimmed();
  const QString this_pc = QString::fromStdString(this_pc_addresses_text());
  if (api_ip != QStringLiteral("0.0.0.0")) {
    info.addresses = QStringList{api_ip};
  } else if (this_pc != QLatin1String(NO_NETWORK_ADAPTERS)) {
    info.addresses = this_pc.split(QStringLiteral(", "));
  }
  info.port = values_.network.api_port_var.get().trimmed().toInt();
  const RunState state = bridge_.run_state();
  info.serving = state.running && state.api_serving;
  info.signalk = info.serving;  // Signal K is served with the watch API
  const Announcement announcement = bridge_.announcement();
  if (info.serving && announcement.announced) {
    info.local_name = QString::fromStdString(announcement.host_name);
  }
  return info;
}

void MainWindow::open_address_window() {
  AddressWindow::open(address_window_, this, address_info());
}

}  // namespace kv3
