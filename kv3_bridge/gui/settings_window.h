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

#include "gui/channel_editor_window.h"
#include "gui/unit_settings_store.h"
#include "gui/window_values.h"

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
  void _update_boatlength_settings();
  void _update_bearing_settings();
  void _update_depth_settings();
  void _update_magvar_display();
  void _update_depth_display();
  void _reset_channels();
  void _open_channel_editor();

  QLabel* magvar_label() const { return _magvar_label; }
  QLabel* depth_label() const { return _depth_label; }
  bool magvar_refresh_pending() const { return _magvar_update_id.isActive(); }
  bool depth_refresh_pending() const { return _depth_update_id.isActive(); }
  QLineEdit* boatlength_entry() const { return _settings_bl_entry; }
  QLineEdit* magvar_entry() const { return _settings_magvar_entry; }
  ChannelEditorWindow* channel_editor() const { return channel_editor_window; }

 protected:
  void closeEvent(QCloseEvent* event) override;  // _close_settings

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

  void _on_settings_boatlength_toggle();
  void _on_settings_bearing_toggle();
  void _on_settings_manual_magvar_toggle();
  void _on_settings_depth_toggle();

  UnitSettingsValues& values_;
  std::unique_ptr<UnitSettingsStore> owned_store_;
  UnitSettingsStore& store_;
  QString icon_path_;
  ChannelFileOps channel_file_ops_;

  QLineEdit* _settings_bl_entry = nullptr;
  QLineEdit* _settings_magvar_entry = nullptr;
  QPointer<QLabel> _magvar_label;
  QPointer<QLabel> _depth_label;
  QTimer _magvar_update_id;  // single-shot: each step schedules the next
  QTimer _depth_update_id;
  QPointer<ChannelEditorWindow> channel_editor_window;
};

}  // namespace kv3
