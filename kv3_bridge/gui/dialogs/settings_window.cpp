/*
 * The window edits unit settings through widgets bound to values held elsewhere, and pushes them
 * to the store when a box is clicked and, for the typed texts, again on close. Two single-shot
 * timers refresh the MagVar and depth read-outs from the store, each pass re-arming its own timer
 * until its label pointer is cleared. The frames must be built before the read-outs start, because
 * the first pass writes to labels the frames create. Channel editing and reset work through the
 * set of file functions passed in.
 */
#include "gui/dialogs/settings_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "bridge/bridge_settings.h"
#include "files/channels_file.h"
#include "gui/dialogs/message_boxes.h"
#include "gui/dialogs/window_icon.h"
#include "gui/main_window/titled_frame.h"
#include "text/number_format.h"

namespace kv3 {
namespace {

// Used for the depth read-out alone: 10.0 metres gives 32.8084 and shows as "10.0 m / 32.8 ft".
constexpr double FEET_PER_METRE = 3.28084;

QLabel* hint_label(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPointSize(8);
  label->setFont(font);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

// A row with `left` at the left and, when given, `right` at the right.
QHBoxLayout* split_row(QWidget* left, QWidget* right) {
  // The row starts without a parent; the caller's addLayout takes ownership of it and gives the
  // widgets their parent. The stretch keeps `left` at its edge even when `right` is null.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(left);
  row->addStretch(1);
  if (right) row->addWidget(right);
  return row;
}

}  // namespace

// Both `values` and `store` are kept as references and must outlive the window, since closing it
// still reads the one and writes the other.
SettingsWindow::SettingsWindow(QWidget* main_window, UnitSettingsValues& values,
                               UnitSettingsStore& store, const QString& icon_path,
                               ChannelFileOps channel_files)
    : QWidget(main_window, Qt::Dialog),
      values_(values),
      store_(store),
      icon_path_(icon_path),
      channel_file_ops_(std::move(channel_files)) {
  build();
}

// Wraps the data store in an adapter owned by the window and binds store_ to it. Members are
// initialised in declaration order, so owned_store_ has to be declared before store_.
SettingsWindow::SettingsWindow(QWidget* main_window, UnitSettingsValues& values,
                               ExpeditionDataStore& store, const QString& icon_path,
                               ChannelFileOps channel_files)
    : QWidget(main_window, Qt::Dialog),
      values_(values),
      owned_store_(std::make_unique<DataStoreUnitSettings>(store)),
      store_(*owned_store_),
      icon_path_(icon_path),
      channel_file_ops_(std::move(channel_files)) {
  build();
}

// Covers a window destroyed without a close event, for instance along with its parent. After a
// normal close this is a repeat that changes nothing.
SettingsWindow::~SettingsWindow() { stop_readouts(); }

void SettingsWindow::open(QPointer<SettingsWindow>& holder, QWidget* main_window,
                          UnitSettingsValues& values, ExpeditionDataStore& store,
                          const QString& icon_path, ChannelFileOps channel_files) {
  // The holder clears itself when the window is destroyed, so a set holder means a live window.
  // That window is brought forward and keeps the values, store and file functions it was built
  // with; the ones passed now are dropped.
  if (holder) {
    bring_window_forward(holder);
    return;
  }
  holder = new SettingsWindow(main_window, values, store, icon_path, std::move(channel_files));
  holder->show();
  bring_window_forward(holder);
}

void SettingsWindow::build() {
  // Closing deletes the window, so it must be created with new and reached afterwards only through
  // a pointer that clears itself.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Settings"));
  setFixedSize(350, 525);
  apply_window_icon(this, icon_path_);
  setWindowModality(Qt::WindowModal);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 15, 15, 15);
  layout->setSpacing(0);

  // The same inner margin as every other frame, so the nested frames keep clear of its border.
  auto* units = titled_frame(QStringLiteral("Units"), 10);
  auto* units_layout = frame_layout(units);
  units_layout->setSpacing(5);
  units_layout->addWidget(build_boatlength_frame());
  units_layout->addWidget(build_bearings_frame());
  units_layout->addWidget(build_depth_frame());
  layout->addWidget(units);
  layout->addSpacing(10);
  layout->addWidget(build_channel_frame());
  layout->addSpacing(10);

  auto* close_button = new QPushButton(QStringLiteral("Close"));
  connect(close_button, &QPushButton::clicked, this, &QWidget::close);
  auto* close_row = new QHBoxLayout;
  close_row->addStretch(1);
  close_row->addWidget(close_button);
  layout->addLayout(close_row);
  layout->addStretch(1);

  // Comes last because the first refresh runs at once and treats a null label as a closed window:
  // started earlier, the read-outs would stop for good.
  start_readouts();
}

QCheckBox* SettingsWindow::bound_check_box(const QString& text, BoundBool& value,
                                           void (SettingsWindow::*handler)()) {
  auto* box = new QCheckBox(text);
  bind(box, value);
  // clicked comes after toggled, so the handler sees the bound flag already changed;
  // a change made by the program (the guard's untick) runs no handler.
  connect(box, &QCheckBox::clicked, this, handler);
  return box;
}

QGroupBox* SettingsWindow::build_boatlength_frame() {
  auto* frame = titled_frame(QStringLiteral("Boat Length"), 10);
  auto* layout = frame_layout(frame);
  auto* box = bound_check_box(QStringLiteral("Use Boat Lengths for start vars"),
                              values_.use_boatlengths_var,
                              &SettingsWindow::on_settings_boatlength_toggle);
  layout->addLayout(split_row(box, nullptr));
  layout->addSpacing(5);

  settings_bl_entry_ = new QLineEdit;
  settings_bl_entry_->setFixedWidth(width_in_chars(settings_bl_entry_, 10));
  bind(settings_bl_entry_, values_.boatlength_var);
  // The enabled state is set here once from the stored flag, as the toggle handler runs only on a
  // click.
  settings_bl_entry_->setEnabled(values_.use_boatlengths_var.get());
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Boat Length (m):")));
  row->addSpacing(10);
  row->addWidget(settings_bl_entry_);
  row->addStretch(1);
  layout->addLayout(row);
  return frame;
}

QGroupBox* SettingsWindow::build_bearings_frame() {
  auto* frame = titled_frame(QStringLiteral("Bearings"), 10);
  auto* layout = frame_layout(frame);
  layout->addWidget(hint_label(QStringLiteral("Expedition sends bearings in magnetic")));
  layout->addSpacing(5);

  magvar_label_ = new QLabel(QStringLiteral("MagVar: --"));
  layout->addLayout(split_row(bound_check_box(QStringLiteral("Convert to True"),
                                              values_.convert_bearings_var,
                                              &SettingsWindow::on_settings_bearing_toggle),
                              magvar_label_));
  layout->addSpacing(5);

  settings_magvar_entry_ = new QLineEdit;
  settings_magvar_entry_->setFixedWidth(width_in_chars(settings_magvar_entry_, 8));
  bind(settings_magvar_entry_, values_.manual_magvar_var);
  // Same as for the boat length: the handler keeps this state current after clicks, but the first
  // state must come from the flag.
  settings_magvar_entry_->setEnabled(values_.use_manual_magvar_var.get());
  layout->addLayout(split_row(bound_check_box(QStringLiteral("Use Manual MagVar"),
                                              values_.use_manual_magvar_var,
                                              &SettingsWindow::on_settings_manual_magvar_toggle),
                              settings_magvar_entry_));
  return frame;
}

QGroupBox* SettingsWindow::build_depth_frame() {
  auto* frame = titled_frame(QStringLiteral("Depth"), 10);
  auto* layout = frame_layout(frame);
  layout->addWidget(hint_label(QStringLiteral("Expedition sends depth in metres")));
  layout->addSpacing(5);
  depth_label_ = new QLabel;
  layout->addLayout(split_row(bound_check_box(QStringLiteral("Convert to feet"),
                                              values_.convert_depth_feet_var,
                                              &SettingsWindow::on_settings_depth_toggle),
                              depth_label_));
  return frame;
}

QGroupBox* SettingsWindow::build_channel_frame() {
  auto* frame = titled_frame(QStringLiteral("Channel Configuration"), 10);
  auto* layout = frame_layout(frame);
  auto* text = new QLabel(QStringLiteral("Edit channel names, colors and precision:"));
  text->setWordWrap(true);
  text->setMaximumWidth(280);
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  layout->addWidget(text);
  layout->addSpacing(5);

  auto* edit = new QPushButton(QStringLiteral("Edit Channels..."));
  connect(edit, &QPushButton::clicked, this, &SettingsWindow::open_channel_editor);
  auto* reset = new QPushButton(QStringLiteral("Reset to Defaults..."));
  connect(reset, &QPushButton::clicked, this, &SettingsWindow::reset_channels);
  auto* row = new QHBoxLayout;
  row->addWidget(edit);
  row->addSpacing(10);
  row->addWidget(reset);
  row->addStretch(1);
  layout->addLayout(row);
  return frame;
}

// --- Pushes ---------------------------------------------------------------------------------

void SettingsWindow::update_boatlength_settings() {
  // Nothing here pushes while the operator types, so a new length reaches the store at the next
  // click on its box or when the window closes.
  store_.set_boatlength_settings(values_.use_boatlengths_var.get(),
                                 boatlength_value(values_.boatlength_var.get().toStdString()));
}

void SettingsWindow::update_bearing_settings() {
  // The manual text is passed whether or not it is in use.
  store_.set_bearing_settings(values_.convert_bearings_var.get(),
                              values_.use_manual_magvar_var.get(),
                              manual_magvar_value(values_.manual_magvar_var.get().toStdString()));
}

void SettingsWindow::update_depth_settings() {
  // Depth has no typed value, so the push on the click is enough and closing does not repeat it.
  store_.set_depth_settings(values_.convert_depth_feet_var.get());
}

void SettingsWindow::on_settings_boatlength_toggle() {
  settings_bl_entry_->setEnabled(values_.use_boatlengths_var.get());
  update_boatlength_settings();
}

// Conversion to true needs a variation from somewhere, either received or manual. If both are
// lacking, the tick is taken back and explained; the push below then runs on both paths, so after
// a refusal the store is told false.
void SettingsWindow::on_settings_bearing_toggle() {
  if (values_.convert_bearings_var.get() && !store_.get_received_magvar() &&
      !values_.use_manual_magvar_var.get()) {
    // The flag goes back before the warning, because the modal box runs its own event loop and the
    // setting should not read as on while it waits.
    values_.convert_bearings_var.set(false);
    show_warning(this, QStringLiteral("No MagVar Available"),
                 QStringLiteral("No MagVar has been received from Expedition and manual MagVar "
                                "is not enabled.\n\nEnable 'Use Manual MagVar' or wait for "
                                "Expedition to send MagVar."));
  }
  update_bearing_settings();
}

// The entry follows the flag, and the push sends all three bearing values since the store takes
// them in one call.
void SettingsWindow::on_settings_manual_magvar_toggle() {
  settings_magvar_entry_->setEnabled(values_.use_manual_magvar_var.get());
  update_bearing_settings();
}

void SettingsWindow::on_settings_depth_toggle() { update_depth_settings(); }

// --- Read-outs ------------------------------------------------------------------------------

void SettingsWindow::start_readouts() {
  // Single-shot timers let each refresh decide whether another follows: the interval starts when a
  // pass ends, and a pass that finds its label gone ends the chain.
  for (QTimer* timer : {&magvar_update_id_, &depth_update_id_}) {
    timer->setSingleShot(true);
    timer->setInterval(REFRESH_MS);
  }
  connect(&magvar_update_id_, &QTimer::timeout, this, &SettingsWindow::update_magvar_display);
  connect(&depth_update_id_, &QTimer::timeout, this, &SettingsWindow::update_depth_display);
  // These direct calls fill the labels without waiting one interval, and they are also what starts
  // the timers.
  update_magvar_display();
  update_depth_display();
}

// Stopping the timers ends the pending steps; clearing the labels makes any later update call
// return before it touches the store or re-arms a timer.
void SettingsWindow::stop_readouts() {
  magvar_update_id_.stop();
  magvar_label_ = nullptr;
  depth_update_id_.stop();
  depth_label_ = nullptr;
}

void SettingsWindow::update_magvar_display() {
  if (!magvar_label_) {  // closed, or the label is gone: no further step
    magvar_update_id_.stop();
    return;
  }
  // Read afresh on each pass, since the value can arrive while the window is open. A received 12.0
  // shows as "MagVar: 12°", while an absent value shows dashes, which keeps it apart from a real
  // zero.
  const auto magvar = store_.get_received_magvar();
  magvar_label_->setText(
      magvar ? QStringLiteral("MagVar: %1°").arg(QString::fromStdString(format_fixed(*magvar, 0)))
             : QStringLiteral("MagVar: --"));
  magvar_update_id_.start();
}

void SettingsWindow::update_depth_display() {
  if (!depth_label_) {
    depth_update_id_.stop();
    return;
  }
  // Without a depth the label is blanked, so an old reading does not stay on show. The feet are
  // computed from the unrounded metres, not from the text beside them.
  const auto metres = store_.depth_metres();
  depth_label_->setText(
      metres ? QStringLiteral("%1 m / %2 ft")
                   .arg(QString::fromStdString(format_fixed(*metres, 1)),
                        QString::fromStdString(format_fixed(*metres * FEET_PER_METRE, 1)))
             : QString());
  depth_update_id_.start();
}

// --- Closing, reset, editor -----------------------------------------------------------------

void SettingsWindow::closeEvent(QCloseEvent* event) {
  // The last chance to push a length or manual MagVar typed since the last click. It must happen
  // here, as the destructor only stops the read-outs.
  update_boatlength_settings();
  update_bearing_settings();
  // Deletion follows later through the event loop, so the timers are stopped now to keep them from
  // firing in between.
  stop_readouts();
  event->accept();  // WA_DeleteOnClose destroys the window; the holder's QPointer clears
}

void SettingsWindow::reset_channels() {
  // The boxes of a reset belong to the main window, unlike the MagVar warning, which belongs to
  // this one.
  QWidget* owner = parentWidget();
  if (!ask_yes_no(owner, QStringLiteral("Reset Channels to Defaults"),
                  QStringLiteral("This will reset channels.xml to the default configuration, "
                                 "overwriting any customizations you have made.\n\n"
                                 "Do you want to continue?"))) {
    return;
  }
  // Only the reset step is called here, not `reload`, and the message tells the operator how to
  // apply the new table. A false result ends in the error box, with nothing else changed by this
  // method.
  if (channel_file_ops_.reset()) {
    show_information(owner, QStringLiteral("Reset Channels"),
                     QStringLiteral("Channels have been reset to defaults.\n\n"
                                    "Click Stop then Start to apply the changes."));
  } else {
    show_error(owner, QStringLiteral("Reset Channels"),
               QStringLiteral("Failed to reset channels. The default file may be missing."));
  }
}

void SettingsWindow::open_channel_editor() {
  // An open editor is brought forward instead of opening a second one over the same file. On a
  // read failure open() has already shown its error box and returns null, so the pointer stays
  // empty and the next click tries again.
  if (channel_editor_window_) {
    bring_window_forward(channel_editor_window_);
    return;
  }
  channel_editor_window_ = ChannelEditorWindow::open(this, icon_path_, channel_file_ops_);
}

}  // namespace kv3
