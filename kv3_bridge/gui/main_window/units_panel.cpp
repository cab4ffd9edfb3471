/*
 * Shows the bearing and depth units that the bound settings give, with a warning while no magnetic
 * variation is available. The constructor builds the rows with empty value labels, then calls
 * update_status_panel(), which fills them and starts a single-shot timer whose timeout calls it
 * again, so each refresh arms the next. The panel polls the values and the store it refers to, so
 * a change shows at the next refresh. stop_refreshes() ends the chain by stopping the pending
 * timer.
 */
#include "gui/main_window/units_panel.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "gui/main_window/panel_layout.h"
#include "gui/main_window/titled_frame.h"

namespace kv3 {

UnitsPanel::UnitsPanel(const UnitSettingsValues& values, const ExpeditionDataStore& store,
                       QWidget* parent)
    : QGroupBox(parent), values_(values), store_(store) {
  QVBoxLayout* inner = make_titled_frame(this, QStringLiteral("Units"), 10);

  auto* note = new QLabel(
      QStringLiteral("Expedition sends in kts, nm, m, \u00b0M.\nEdit in Menu \u2192 Settings"), this);
  QFont small = note->font();
  small.setPointSize(8);
  note->setFont(small);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note->setContentsMargins(0, 0, 0, 5);
  inner->addWidget(note);

  QHBoxLayout* bearings = row_layout(2, 2);
  bearings->addWidget(new QLabel(QStringLiteral("Bearings:"), this));
  brg_status_label_ = add_value_label(bearings, QString(), this);
  brg_status_label_->setObjectName(QStringLiteral("bearings_unit"));
  brg_warning_label_ = add_value_label(bearings, QString(), this);
  brg_warning_label_->setObjectName(QStringLiteral("bearings_warning"));
  set_colour(brg_warning_label_, QStringLiteral("red"));
  bearings->addStretch(1);
  inner->addLayout(bearings);

  QHBoxLayout* depths = row_layout(2, 2);
  depths->addWidget(new QLabel(QStringLiteral("Depths:"), this));
  depth_status_label_ = add_value_label(depths, QString(), this);
  depth_status_label_->setObjectName(QStringLiteral("depths_unit"));
  depths->addStretch(1);
  inner->addLayout(depths);

  refresh_timer_ = new QTimer(this);
  refresh_timer_->setObjectName(QStringLiteral("units_refresh"));
  // Single-shot because update_status_panel() starts it again itself. Starting a running timer
  // restarts it, so an extra direct call moves the next refresh instead of adding a second chain.
  refresh_timer_->setSingleShot(true);
  // On the whole second, as the state line's refresh: the idle window wakes once a second
  // for both instead of twice.
  refresh_timer_->setTimerType(Qt::VeryCoarseTimer);
  connect(refresh_timer_, &QTimer::timeout, this, [this] { update_status_panel(); });
  update_status_panel();
}

void UnitsPanel::update_status_panel() {
  const UnitSettingsValues& u = values_;
  brg_status_label_->setText(u.convert_bearings_var.get() ? QStringLiteral("\u00b0T")
                                                          : QStringLiteral("\u00b0M"));
  // Either source is enough to clear the warning: a variation received into the store, or the
  // manual one switched on.
  const bool no_magvar = !store_.get_received_magvar().has_value() && !u.use_manual_magvar_var.get();
  brg_warning_label_->setText(no_magvar ? QStringLiteral("No magvar") : QString());
  depth_status_label_->setText(u.convert_depth_feet_var.get() ? QStringLiteral("ft")
                                                              : QStringLiteral("m"));
  refresh_timer_->start(1000);
}

// Holds only until the next update_status_panel() call, which would start the timer again.
void UnitsPanel::stop_refreshes() { refresh_timer_->stop(); }

}  // namespace kv3
