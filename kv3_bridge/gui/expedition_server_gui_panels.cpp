// ExpeditionServerGUI: the menu bar and the Network, Units and Statistics panels.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/expedition_server_gui.h"
#include "gui/main_window_frame.h"
#include "gui/network_adapters.h"
#include "gui/titled_frame.h"
#include "text/number_format.h"

namespace kv3 {
namespace {

// An entry named for the tests and tied both ways to its setting.
QLineEdit* bound_entry(QWidget* parent, const QString& object_name, BoundText& value) {
  auto* entry = new QLineEdit(parent);
  entry->setObjectName(object_name);
  bind(entry, value);
  return entry;
}

// Width of an entry that shows `chars` average characters of its font, frame included.
int entry_width(QLineEdit* entry, int chars) {
  // Example: with an average character of 7 pixels, 15 characters need 105. The 4 added below make
  // it 109, and the style then adds its own frame around that.
  const int text = entry->fontMetrics().averageCharWidth() * chars;
  QStyleOptionFrame option;
  option.initFrom(entry);
  // initFrom copies only the general widget state, not the frame width. Without this line the
  // style would work with a frame width of its default and the entry could come out too narrow.
  option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
  const QSize hint = entry->style()->sizeFromContents(
      QStyle::CT_LineEdit, &option, QSize(text + 4, entry->fontMetrics().height()), entry);
  return hint.width();
}

void set_colour(QLabel* label, const QString& colour) {
  // Works on a copy of the label's palette and replaces one role, so the other colours stay as
  // they were.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(palette);
}

// Margins at the sides and spacing are zero, so the horizontal gaps in a row are just those its
// builder adds. The layout has no parent yet: it must be added to another layout, which then takes
// ownership.
QHBoxLayout* row_layout(int top, int bottom) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, top, 0, bottom);
  row->setSpacing(0);
  return row;
}

// A value label with 5 pixels at its sides, after its name.
QLabel* add_value_label(QHBoxLayout* row, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  row->addSpacing(5);
  row->addWidget(label);
  row->addSpacing(5);
  return label;
}

}  // namespace

// Builds the window from top to bottom. The menus come first and enable_dialog_entries last,
// because the latter connects actions that create_menus has to have made.
void ExpeditionServerGUI::create_widgets() {
  create_menus();
  auto* central = new QWidget(root_);
  auto* panels = new QVBoxLayout(central);
  // Each panel has 10 pixels at the sides and 5 above and below.
  panels->setContentsMargins(10, 5, 10, 5);
  panels->setSpacing(10);
  panels->addWidget(create_network_panel());
  panels->addWidget(create_units_panel());
  panels->addWidget(create_statistics_panel());
  // The stretch takes up spare height, so a taller window leaves the panels at their own size at
  // the top.
  panels->addStretch(1);
  root_->setCentralWidget(central);
  enable_dialog_entries();
}

// Creates the actions and keeps pointers to those that other methods enable or connect later. The
// menus own the actions.
void ExpeditionServerGUI::create_menus() {
  QMenuBar* bar = root_->menuBar();
  QMenu* menu = bar->addMenu(QStringLiteral("Menu"));
  settings_action_ = menu->addAction(QStringLiteral("Settings"));
  QMenu* view = menu->addMenu(QStringLiteral("View Data"));
  rx_console_action_ = view->addAction(QStringLiteral("Rx Expedition data"));
  tx_console_action_ = view->addAction(QStringLiteral("Tx KV3 Bridge Data"));
  preview_action_ = menu->addAction(QStringLiteral("Open Watch Preview"));
  preview_action_->setEnabled(false);  // until an API server serves (Start)
  address_action_ = menu->addAction(QStringLiteral("Watch and Phone Address..."));
  // Connected here and left enabled, unlike the five dialog entries below: address_info also has
  // an answer while nothing is serving.
  QObject::connect(address_action_, &QAction::triggered, root_, [this] { open_address_window(); });
  QMenu* tools = menu->addMenu(QStringLiteral("Tools"));
  firewall_action_ = tools->addAction(QStringLiteral("Configure Windows Firewall..."));

  QMenu* help = bar->addMenu(QStringLiteral("Help"));
  help_action_ = help->addAction(QStringLiteral("Help"));
  eula_action_ = help->addAction(QStringLiteral("EULA"));
  help->addSeparator();
  about_action_ = help->addAction(QStringLiteral("About"));

  // The secondary windows connect and enable their own entries (enable_dialog_entries).
  for (QAction* action : {settings_action_.data(), firewall_action_.data(), help_action_.data(),
                          eula_action_.data(), about_action_.data()}) {
    action->setEnabled(false);
  }
  // These three are connected at once, as enable_dialog_entries does not cover them. The preview
  // entry is still disabled at this point, and a disabled action does not trigger.
  QObject::connect(rx_console_action_, &QAction::triggered, root_, [this] { open_rx_console(); });
  QObject::connect(tx_console_action_, &QAction::triggered, root_, [this] { open_tx_console(); });
  QObject::connect(preview_action_, &QAction::triggered, root_, [this] { open_watch_preview(); });
}

// Stacks four rows: this PC's addresses, the grid of fields, the buttons and the status. Of the
// labels, the address and status ones are kept in members, for they are changed or looked up after
// the panel is built.
QGroupBox* ExpeditionServerGUI::create_network_panel() {
  QGroupBox* frame = titled_frame(QStringLiteral("Network"), 10, root_);
  QVBoxLayout* inner = frame_layout(frame);

  QHBoxLayout* pc_row = row_layout(2, 2);
  pc_row->addWidget(new QLabel(QStringLiteral("This PC:"), frame));
  // The addresses are read while the panel is built. address_info reads them afresh, so its window
  // can show a newer list than this label did at the start.
  this_pc_label_ = add_value_label(pc_row, get_local_ip_addresses(), frame);
  this_pc_label_->setObjectName(QStringLiteral("this_pc"));
  set_colour(this_pc_label_, QStringLiteral("blue"));
  pc_row->addStretch(1);
  inner->addLayout(pc_row);
  inner->addLayout(create_network_grid(frame));
  inner->addLayout(create_network_buttons(frame));

  QHBoxLayout* status_row = row_layout(0, 2);
  status_label_ = add_value_label(status_row, QString(), frame);
  status_label_->setObjectName(QStringLiteral("status"));
  status_state_label_ = new QLabel(frame);
  status_state_label_->setObjectName(QStringLiteral("status_state"));
  status_row->addWidget(status_state_label_);
  status_row->addStretch(1);
  inner->addLayout(status_row);
  // Both status labels must exist by now, as set_status writes to its label without a null check.
  // These calls give the row its first text and colour.
  set_status(QStringLiteral("Stopped"), QStringLiteral("red"));
  update_state_line();
  return frame;
}

// Lays out three rows of one shape: a name and main field at the left, a port name and port field
// at the right. Each field is tied to its value in network_values_, so other methods read the
// values there and not from the widgets.
QGridLayout* ExpeditionServerGUI::create_network_grid(QGroupBox* frame) {
  NetworkValues& n = network_values_;
  // Columns: names | 5 | main field | 5 | (extra width) | 5 | port names | 5 | port fields.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 2, 0, 2);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(4);
  // Horizontal spacing is 0, so the odd columns act as the gaps. An empty column would otherwise
  // shrink to nothing.
  for (int column : {1, 3, 5, 7}) grid->setColumnMinimumWidth(column, 5);
  // Only column 4 stretches. A wider window thus grows the space in the middle, and the port
  // columns stay together at the right edge.
  grid->setColumnStretch(4, 1);
  // Puts one row in place. Every port field gets a width of 8 characters by its own font, which
  // lines the fields up under each other.
  auto add_row = [&](int row, const QString& name, QWidget* field, const QString& port_name,
                     QLineEdit* port_field) {
    grid->addWidget(new QLabel(name, frame), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(field, row, 2);
    grid->addWidget(new QLabel(port_name, frame), row, 6, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(port_field, row, 8, Qt::AlignRight | Qt::AlignVCenter);
    port_field->setFixedWidth(entry_width(port_field, 8));
  };

  exp_protocol_combo_ = new QComboBox(frame);
  exp_protocol_combo_->setObjectName(QStringLiteral("expedition_protocol"));
  exp_protocol_combo_->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
  exp_protocol_combo_->setEditable(false);
  exp_protocol_combo_->setMinimumContentsLength(5);
  // With this policy the width follows the minimum length of 5 characters set above and not the
  // items in the list.
  exp_protocol_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Bound after the items are added, so that a stored protocol has an entry it can select.
  bind(exp_protocol_combo_, n.exp_protocol_var);
  // activated is sent only when the user picks an entry, not when code changes the selection. The
  // first state of the Tx port field therefore needs the direct call to update_exp_field_states
  // further down.
  QObject::connect(exp_protocol_combo_, &QComboBox::activated, root_,
                   [this] { update_exp_field_states(); });
  exp_tx_port_entry_ = bound_entry(frame, QStringLiteral("expedition_tx_port"), n.exp_tx_port_var);
  add_row(0, QStringLiteral("Expedition connection:"), exp_protocol_combo_,
          QStringLiteral("Tx Port:"), exp_tx_port_entry_);

  exp_ip_entry_ = bound_entry(frame, QStringLiteral("expedition_ip"), n.exp_ip_var);
  exp_ip_entry_->setFixedWidth(entry_width(exp_ip_entry_, 15));
  exp_port_entry_ = bound_entry(frame, QStringLiteral("expedition_port"), n.exp_port_var);
  add_row(1, QStringLiteral("Expedition IP:"), exp_ip_entry_, QStringLiteral("Rx Port:"),
          exp_port_entry_);
  // Must come after both the combo box and the Tx port entry are created, since it uses the two
  // without a check.
  update_exp_field_states();

  api_ip_entry_ = bound_entry(frame, QStringLiteral("api_ip"), n.api_ip_var);
  api_ip_entry_->setFixedWidth(entry_width(api_ip_entry_, 15));
  api_port_entry_ = bound_entry(frame, QStringLiteral("api_port"), n.api_port_var);
  add_row(2, QStringLiteral("KV3 broadcast IP:"), api_ip_entry_, QStringLiteral("KV3 Port:"),
          api_port_entry_);
  return grid;
}

QHBoxLayout* ExpeditionServerGUI::create_network_buttons(QGroupBox* frame) {
  QHBoxLayout* buttons = row_layout(5, 5);
  start_btn_ = new QPushButton(QStringLiteral("Start"), frame);
  stop_btn_ = new QPushButton(QStringLiteral("Stop"), frame);
  // Nothing is running while the window is being built, so Start is the only button offered.
  stop_btn_->setEnabled(false);
  auto_start_cb_ = new QCheckBox(QStringLiteral("Auto Start"), frame);
  bind(auto_start_cb_, network_values_.auto_start_var);
  buttons->addSpacing(5);
  buttons->addWidget(start_btn_);
  buttons->addSpacing(10);
  buttons->addWidget(stop_btn_);
  buttons->addSpacing(15);
  buttons->addWidget(auto_start_cb_);
  buttons->addStretch(1);
  // The lambda leaves out the checked flag that clicked carries and calls the method directly;
  // root_ as context ends the connection with the window.
  QObject::connect(start_btn_, &QPushButton::clicked, root_, [this] { start_server(); });
  QObject::connect(stop_btn_, &QPushButton::clicked, root_, [this] { stop_server(); });
  return buttons;
}

// The value labels start empty. They get their text from update_status_panel, called at the end of
// this method and from then on by the timer.
QGroupBox* ExpeditionServerGUI::create_units_panel() {
  QGroupBox* frame = titled_frame(QStringLiteral("Units"), 10, root_);
  QVBoxLayout* inner = frame_layout(frame);

  auto* note = new QLabel(
      QStringLiteral("Expedition sends in kts, nm, m, \u00b0M.\nEdit in Menu \u2192 Settings"), frame);
  // font() returns a copy, so the smaller size takes effect only through setFont.
  QFont small = note->font();
  small.setPointSize(8);
  note->setFont(small);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setContentsMargins(0, 0, 0, 5);
  inner->addWidget(note);

  QHBoxLayout* bearings = row_layout(2, 2);
  bearings->addWidget(new QLabel(QStringLiteral("Bearings:"), frame));
  brg_status_label_ = add_value_label(bearings, QString(), frame);
  brg_status_label_->setObjectName(QStringLiteral("bearings_unit"));
  brg_warning_label_ = add_value_label(bearings, QString(), frame);
  brg_warning_label_->setObjectName(QStringLiteral("bearings_warning"));
  set_colour(brg_warning_label_, QStringLiteral("red"));
  bearings->addStretch(1);
  inner->addLayout(bearings);

  QHBoxLayout* depths = row_layout(2, 2);
  depths->addWidget(new QLabel(QStringLiteral("Depths:"), frame));
  depth_status_label_ = add_value_label(depths, QString(), frame);
  depth_status_label_->setObjectName(QStringLiteral("depths_unit"));
  depths->addStretch(1);
  inner->addLayout(depths);

  status_update_timer_ = new QTimer(root_);
  // Single shot, because update_status_panel starts the timer again at its end. The second is
  // counted from the end of one update, so updates cannot pile up.
  status_update_timer_->setSingleShot(true);
  QObject::connect(status_update_timer_, &QTimer::timeout, root_,
                   [this] { update_status_panel(); });
  // Starts the cycle as well as filling the labels. It has to follow the creation of the three
  // labels and the timer, all of which it uses unchecked.
  update_status_panel();
  return frame;
}

// The labels begin with the values that mean "nothing yet": 0 channels, and "--", which
// interval_text also gives when there is no interval. refresh_statistics replaces them later.
QGroupBox* ExpeditionServerGUI::create_statistics_panel() {
  QGroupBox* frame = titled_frame(QStringLiteral("Statistics"), 10, root_);
  QVBoxLayout* inner = frame_layout(frame);

  QHBoxLayout* channels = row_layout(2, 2);
  channels->addWidget(new QLabel(QStringLiteral("Expedition channels:"), frame));
  exp_channels_label_ = add_value_label(channels, QStringLiteral("0"), frame);
  exp_channels_label_->setObjectName(QStringLiteral("expedition_channels"));
  channels->addStretch(1);
  inner->addLayout(channels);

  QHBoxLayout* watch = row_layout(2, 2);
  watch->addWidget(new QLabel(QStringLiteral("Watch frequency:"), frame));
  api_freq_label_ = add_value_label(watch, QStringLiteral("--"), frame);
  api_freq_label_->setObjectName(QStringLiteral("watch_frequency"));
  watch->addSpacing(20);
  watch->addWidget(new QLabel(QStringLiteral("Channels sent:"), frame));
  api_channels_label_ = add_value_label(watch, QStringLiteral("0"), frame);
  api_channels_label_->setObjectName(QStringLiteral("channels_sent"));
  watch->addStretch(1);
  inner->addLayout(watch);
  return frame;
}

// Text and colour change together. The colour is a name that QColor understands, such as "red",
// and is also kept in status_colour_ for use elsewhere.
void ExpeditionServerGUI::set_status(const QString& text, const QString& colour) {
  status_label_->setText(text);
  set_colour(status_label_, colour);
  status_colour_ = colour;
}

// Polls the settings and the data store once a second, so a changed unit or a newly received
// magvar shows up within about a second without anyone reporting it.
void ExpeditionServerGUI::update_status_panel() {
  const UnitSettingsValues& u = unit_values_;
  brg_status_label_->setText(u.convert_bearings_var.get() ? QStringLiteral("\u00b0T")
                                                          : QStringLiteral("\u00b0M"));
  // True only when both sources fail: none has been received and the manual value is switched off.
  // The warning does not depend on whether bearings are being converted, so it can stand beside
  // either unit.
  const bool no_magvar =
      !bridge_.data_store().get_received_magvar().has_value() && !u.use_manual_magvar_var.get();
  brg_warning_label_->setText(no_magvar ? QStringLiteral("No magvar") : QString());
  depth_status_label_->setText(u.convert_depth_feet_var.get() ? QStringLiteral("ft")
                                                              : QStringLiteral("m"));
  // Keeps the cycle going. A return added above this line would stop the updates for good.
  status_update_timer_->start(1000);
}

// The Tx port can be edited only with UDP selected. Disabling the entry keeps its text, so
// switching to TCP and back does not lose the port.
void ExpeditionServerGUI::update_exp_field_states() {
  exp_tx_port_entry_->setEnabled(exp_protocol_combo_->currentText() == QStringLiteral("UDP"));
}

// The result is for display, but address_info also splits it at ", " and compares it with
// NO_NETWORK_ADAPTERS, so a change of format has to be made there too.
QString ExpeditionServerGUI::get_local_ip_addresses() {
  return QString::fromStdString(this_pc_addresses_text());
}

QString ExpeditionServerGUI::interval_text(std::optional<double> interval) {
  if (!interval) return QStringLiteral("--");
  if (*interval < 0.75) return QStringLiteral("0.5s");
  if (*interval < 1.5) return QStringLiteral("1s");
  if (*interval < 2.5) return QStringLiteral("2s");
  return QString::fromStdString(format_fixed(*interval, 1)) + QLatin1Char('s');
}

// Only reports the change to the relay; the labels are written in refresh_statistics.
void ExpeditionServerGUI::update_stats() { relay_.statistics_changed(); }

void ExpeditionServerGUI::refresh_statistics() {
  // Comes before the figures are read. The other way round, a change arriving between the reading
  // and this call would count as taken without having been shown.
  relay_.statistics_taken();
  // Null until the statistics panel is built. One check covers the three labels, because
  // create_statistics_panel makes them together.
  if (!exp_channels_label_) return;
  const RequestStatistics& stats = bridge_.request_statistics();
  exp_channels_label_->setText(QString::number(bridge_.data_store().get_status().channel_count));
  api_freq_label_->setText(interval_text(stats.request_interval()));
  api_channels_label_->setText(QString::number(stats.api_channels_sent()));
}

}  // namespace kv3
