#pragma once
// The Settings window: edits the main window's unit settings (bound values), pushes them
// to the channel store at the moments the operator expects, shows the received MagVar and
// the depth once a second, and reaches the channel editor and the reset of channels.xml.
// Modal over the main window, single instance (held by the main window). GUI thread only.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "gui/dialogs/channel_editor_window.h"
#include "gui/dialogs/unit_settings_store.h"
#include "gui/main_window/window_values.h"

class QCheckBox;
class QGroupBox;

namespace kv3 {

class SettingsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int REFRESH_MS = 1000;

  // `main_window` owns the window and every box of the reset; `store` must outlive it.
  // `channel_files` serve "Reset to Defaults..." and the channel editor.
  SettingsWindow(QWidget* main_window, UnitSettingsValues& values, UnitSettingsStore& store,
                 const QString& icon_path, ChannelFileOps channel_files);
  SettingsWindow(QWidget* main_window, UnitSettingsValues& values, ExpeditionDataStore& store,
                 const QString& icon_path, ChannelFileOps channel_files);
  ~SettingsWindow() override;

  // Opens the window, or raises the open one; `holder` is the main window's reference.
  static void open(QPointer<SettingsWindow>& holder, QWidget* main_window,
                   UnitSettingsValues& values, ExpeditionDataStore& store,
                   const QString& icon_path, ChannelFileOps channel_files);

  // Test seams: what "Reset to Defaults..." calls, and the channel editor's file access.
  void set_reset_action(std::function<bool()> reset) {
    channel_file_ops_.reset = std::move(reset);
  }
  void set_channel_file_ops(ChannelFileOps ops) { channel_file_ops_ = std::move(ops); }

  // The pushes and the read-out steps, public so tests can run one step.
  void update_boatlength_settings();
  void update_bearing_settings();
  void update_depth_settings();
  void update_magvar_display();
  void update_depth_display();
  void reset_channels();
  void open_channel_editor();

  QLabel* magvar_label() const { return magvar_label_; }
  QLabel* depth_label() const { return depth_label_; }
  bool magvar_refresh_pending() const { return magvar_update_id_.isActive(); }
  bool depth_refresh_pending() const { return depth_update_id_.isActive(); }
  QLineEdit* boatlength_entry() const { return settings_bl_entry_; }
  QLineEdit* magvar_entry() const { return settings_magvar_entry_; }
  ChannelEditorWindow* channel_editor() const { return channel_editor_window_; }

 protected:
  // The window's close step: pushes the typed boat length and MagVar to the store and stops
  // the read-outs.
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  QGroupBox* build_boatlength_frame();
  QGroupBox* build_bearings_frame();
  QGroupBox* build_depth_frame();
  QGroupBox* build_channel_frame();
  QCheckBox* bound_check_box(const QString& text, BoundBool& value,
                             void (SettingsWindow::*handler)());
  void start_readouts();
  void stop_readouts();

  void on_settings_boatlength_toggle();
  void on_settings_bearing_toggle();
  void on_settings_manual_magvar_toggle();
  void on_settings_depth_toggle();

  UnitSettingsValues& values_;
  std::unique_ptr<UnitSettingsStore> owned_store_;
  UnitSettingsStore& store_;
  QString icon_path_;
  ChannelFileOps channel_file_ops_;

  QLineEdit* settings_bl_entry_ = nullptr;
  QLineEdit* settings_magvar_entry_ = nullptr;
  QPointer<QLabel> magvar_label_;
  QPointer<QLabel> depth_label_;
  QTimer magvar_update_id_;  // single-shot: each step schedules the next
  QTimer depth_update_id_;
  QPointer<ChannelEditorWindow> channel_editor_window_;
};

}  // namespace kv3
