#pragma once
// The main window's Units panel: what Expedition sends, and the bearings and depths units the
// unit settings give, with the "No magvar" warning; refreshed once a second. GUI thread only.

#include <QGroupBox>
#include <QPointer>

#include "gui/main_window/window_values.h"
#include "store/data_store.h"

class QLabel;
class QTimer;

namespace kv3 {

class UnitsPanel : public QGroupBox {
  Q_OBJECT

 public:
  // `values` and `store` must outlive the panel.
  UnitsPanel(const UnitSettingsValues& values, const ExpeditionDataStore& store,
             QWidget* parent);

  // Shows the units now and schedules the next refresh in a second.
  void update_status_panel();
  // The window is closing: no more refreshes.
  void stop_refreshes();

 private:
  const UnitSettingsValues& values_;
  const ExpeditionDataStore& store_;
  QPointer<QLabel> brg_status_label_;
  QPointer<QLabel> brg_warning_label_;
  QPointer<QLabel> depth_status_label_;
  QPointer<QTimer> refresh_timer_;  // single-shot, named "units_refresh"
};

}  // namespace kv3
