// NetworkPanel: its rows and fields.

#include "gui/main_window/network_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include "gui/main_window/panel_layout.h"
#include "gui/main_window/titled_frame.h"
#include "gui/platform/network_adapters.h"

namespace kv3 {
namespace {

// Width of an entry that shows `chars` average characters of its font, frame included.
int entry_width(QLineEdit* entry, int chars) {
  // The text width is an estimate from the average character, so wide characters fit fewer than
  // `chars`. It uses the font the entry has now; a later font change does not resize a field
  // already fixed to this width.
  const int text = entry->fontMetrics().averageCharWidth() * chars;
  QStyleOptionFrame option;
  option.initFrom(entry);
  option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
  // The style adds the frame and padding it draws around the text, so the result suits the style
  // in use. With an average of 7 pixels, 8 characters ask for 8 * 7 + 4 = 60 pixels before that
  // addition. The height only completes the request and is dropped from the result.
  const QSize hint = entry->style()->sizeFromContents(
      QStyle::CT_LineEdit, &option, QSize(text + 4, entry->fontMetrics().height()), entry);
  return hint.width();
}

}  // namespace

// The rows are added from top to bottom, and every label must exist before the last two calls,
// which write to them without building any. `values` and `bridge` are kept as references and must
// outlive the panel.
NetworkPanel::NetworkPanel(NetworkValues& values, Bridge& bridge,
                           std::function<BridgeSettings()> typed_settings, QWidget* parent)
    : QGroupBox(parent),
      values_(values),
      bridge_(bridge),
      typed_settings_(std::move(typed_settings)) {
  QVBoxLayout* inner = make_titled_frame(this, QStringLiteral("Network"), 10);
  inner->addLayout(build_this_pc_row());
  inner->addLayout(build_grid());
  inner->addLayout(build_buttons());
  inner->addLayout(build_status_row());
  api_failure_label_ = new QLabel(this);
  api_failure_label_->setObjectName(QStringLiteral("api_failure"));
  // Wrapping makes the label's height depend on its width, which is why the window asks the
  // panels' layout for a height at the width it settles on.
  api_failure_label_->setWordWrap(true);
  // Wrapped to the panel's width, never widening it.
  api_failure_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  api_failure_label_->setContentsMargins(5, 0, 5, 2);
  set_colour(api_failure_label_, QStringLiteral("red"));
  // Hidden explicitly, so that showing the panel does not show an empty line with it.
  // update_state_line() reveals it when the run state carries a failure text and hides it again
  // when that text is empty.
  api_failure_label_->hide();
  inner->addWidget(api_failure_label_);
  set_status(QStringLiteral("Stopped"), QStringLiteral("red"));
  update_state_line();
}

QHBoxLayout* NetworkPanel::build_this_pc_row() {
  QHBoxLayout* pc_row = row_layout(2, 2);
  pc_row->addWidget(new QLabel(QStringLiteral("This PC:"), this));
  // Read once, while the panel is built: the refresh of the state line does not touch this label.
  this_pc_label_ =
      add_value_label(pc_row, QString::fromStdString(this_pc_addresses_text()), this);
  this_pc_label_->setObjectName(QStringLiteral("this_pc"));
  set_colour(this_pc_label_, QStringLiteral("blue"));
  pc_row->addStretch(1);
  return pc_row;
}

// An entry named for the tests and tied both ways to its setting.
QLineEdit* NetworkPanel::bound_entry(const QString& object_name, BoundText& value) {
  auto* entry = new QLineEdit(this);
  entry->setObjectName(object_name);
  bind(entry, value);
  return entry;
}

QGridLayout* NetworkPanel::build_grid() {
  NetworkValues& n = values_;
  // Columns: names | 5 | main field | 5 | (extra width) | 5 | port names | 5 | port fields.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 2, 0, 2);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(4);
  // The horizontal spacing is 0, so these empty columns are the only gaps between the fields.
  for (int column : {1, 3, 5, 7}) grid->setColumnMinimumWidth(column, 5);
  // The one column that stretches: a wider panel moves the port names and fields to the right edge
  // and leaves the main fields their size.
  grid->setColumnStretch(4, 1);
  auto add_row = [&](int row, const QString& name, QWidget* field, const QString& port_name,
                     QLineEdit* port_field) {
    grid->addWidget(new QLabel(name, this), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(field, row, 2);
    grid->addWidget(new QLabel(port_name, this), row, 6, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(port_field, row, 8, Qt::AlignRight | Qt::AlignVCenter);
    port_field->setFixedWidth(entry_width(port_field, 8));
  };

  exp_protocol_combo_ = new QComboBox(this);
  exp_protocol_combo_->setObjectName(QStringLiteral("expedition_protocol"));
  exp_protocol_combo_->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
  exp_protocol_combo_->setEditable(false);
  // Together with the policy below, this sizes the combo for 5 characters and not for its longest
  // item.
  exp_protocol_combo_->setMinimumContentsLength(5);
  exp_protocol_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bind(exp_protocol_combo_, n.exp_protocol_var);
  // Qt emits activated only when the operator picks an item, not when code sets one, so the first
  // state needs its own call once the entries exist. While the bridge runs the combo is disabled,
  // so this cannot enable the Tx port then.
  connect(exp_protocol_combo_, &QComboBox::activated, this, [this] { update_exp_field_states(); });
  exp_tx_port_entry_ = bound_entry(QStringLiteral("expedition_tx_port"), n.exp_tx_port_var);
  add_row(0, QStringLiteral("Expedition connection:"), exp_protocol_combo_,
          QStringLiteral("Tx Port:"), exp_tx_port_entry_);

  exp_ip_entry_ = bound_entry(QStringLiteral("expedition_ip"), n.exp_ip_var);
  exp_ip_entry_->setFixedWidth(entry_width(exp_ip_entry_, 15));
  exp_port_entry_ = bound_entry(QStringLiteral("expedition_port"), n.exp_port_var);
  add_row(1, QStringLiteral("Expedition IP:"), exp_ip_entry_, QStringLiteral("Rx Port:"),
          exp_port_entry_);
  update_exp_field_states();

  api_ip_entry_ = bound_entry(QStringLiteral("api_ip"), n.api_ip_var);
  api_ip_entry_->setFixedWidth(entry_width(api_ip_entry_, 15));
  api_port_entry_ = bound_entry(QStringLiteral("api_port"), n.api_port_var);
  add_row(2, QStringLiteral("KV3 broadcast IP:"), api_ip_entry_, QStringLiteral("KV3 Port:"),
          api_port_entry_);
  return grid;
}

QHBoxLayout* NetworkPanel::build_buttons() {
  QHBoxLayout* buttons = row_layout(5, 5);
  start_btn_ = new QPushButton(QStringLiteral("Start"), this);
  stop_btn_ = new QPushButton(QStringLiteral("Stop"), this);
  // Start and Stop are enabled in turn: start_server() swaps them only after a successful start,
  // and stop_server() swaps them back.
  stop_btn_->setEnabled(false);
  auto_start_cb_ = new QCheckBox(QStringLiteral("Auto Start"), this);
  bind(auto_start_cb_, values_.auto_start_var);
  buttons->addSpacing(5);
  buttons->addWidget(start_btn_);
  buttons->addSpacing(10);
  buttons->addWidget(stop_btn_);
  buttons->addSpacing(15);
  buttons->addWidget(auto_start_cb_);
  buttons->addStretch(1);
  connect(start_btn_, &QPushButton::clicked, this, [this] { start_server(); });
  connect(stop_btn_, &QPushButton::clicked, this, [this] { stop_server(); });
  return buttons;
}

// The status word and the state line are separate labels, so the refresh can change the text and
// colour of the second without touching the first. Both stay empty until the constructor fills
// them.
QHBoxLayout* NetworkPanel::build_status_row() {
  QHBoxLayout* status_row = row_layout(0, 2);
  status_label_ = add_value_label(status_row, QString(), this);
  status_label_->setObjectName(QStringLiteral("status"));
  status_state_label_ = new QLabel(this);
  status_state_label_->setObjectName(QStringLiteral("status_state"));
  status_row->addWidget(status_state_label_);
  status_row->addStretch(1);
  return status_row;
}

void NetworkPanel::set_status(const QString& text, const QString& colour) {
  status_label_->setText(text);
  set_colour(status_label_, colour);
}

// The comparison is with the item's text, so it must match the string given to the combo. With TCP
// chosen the Tx port stays disabled, also after Stop, because set_fields_enabled(true) leaves that
// entry to this method.
void NetworkPanel::update_exp_field_states() {
  exp_tx_port_entry_->setEnabled(exp_protocol_combo_->currentText() == QStringLiteral("UDP"));
}

}  // namespace kv3
