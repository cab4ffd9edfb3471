#pragma once
// The channel editor: a grid of channel names, colour codes and decimals read from the
// per-machine channels.xml, saved back through the channels.xml writer, after which the
// catalogue is reloaded. Modal over the Settings window, single instance (held by it).
// While it is open, every mouse wheel event of the application scrolls its grid.
// GUI thread only.

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "files/channels_file.h"
#include "gui/main_window/bound_value.h"

class QGridLayout;

namespace kv3 {

// Wheel rotation (120 per notch; positive away from the operator) to grid scroll units:
// -delta / 120, truncated toward zero, so positive deltas move toward the first rows.
constexpr int wheel_scroll_units(int delta) { return -delta / 120; }

// One editor row: the shown fields bound to widgets, the flags carried to the writer.
struct ChannelEditorRow {
  explicit ChannelEditorRow(const ChannelDefinition& definition);
  ChannelDefinition definition() const;  // the row as the writer takes it

  ChannelNumber id;
  BoundText name_var;
  BoundText colour_var;
  bool nm_m;
  bool time;
  BoundText precision_var;
  bool bearing;
};

// The Settings window's and the editor's access to channels.xml and the catalogue;
// tests replace single steps.
struct ChannelFileOps {
  std::function<FileResult<std::vector<ChannelDefinition>>()> load;
  std::function<SaveChannelsResult(const std::vector<ChannelDefinition>&)> save;
  // After a save: the catalogue refilled from the file (the name requests are kept).
  std::function<void()> reload;
  // "Reset to Defaults...": the default table copied over the working copy.
  std::function<bool()> reset;
};

// The real steps on the working copy in `config_dir`, refilling `catalogue` (which must
// outlive them).
ChannelFileOps channel_file_ops(const std::filesystem::path& config_dir,
                                ChannelCatalogue& catalogue);

class ChannelEditorWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int MIN_COLUMN_WIDTHS[4] = {45, 140, 60, 55};

  // Reads the rows and opens the editor over `settings_window`; on a read failure shows
  // the "Error" box over it and returns nullptr.
  static ChannelEditorWindow* open(QWidget* settings_window, const QString& icon_path,
                                   const ChannelFileOps& ops);
  ~ChannelEditorWindow() override;

  void save_channel_editor();

  const std::vector<std::unique_ptr<ChannelEditorRow>>& rows() const { return channel_rows_; }
  QScrollArea* canvas() const { return channel_editor_canvas_; }
  QWidget* grid() const { return grid_; }
  int shown_row_count() const { return shown_rows_; }

 protected:
  void closeEvent(QCloseEvent* event) override;  // close_channel_editor

 private:
  ChannelEditorWindow(QWidget* settings_window, const QString& icon_path,
                      const std::vector<ChannelDefinition>& definitions, ChannelFileOps ops);
  QWidget* build_header();
  QScrollArea* build_grid(const std::vector<ChannelDefinition>& definitions);
  void add_grid_line(QGridLayout* layout, int line, ChannelEditorRow& row);
  void close_channel_editor();

  ChannelFileOps ops_;
  std::vector<std::unique_ptr<ChannelEditorRow>> channel_rows_;
  QPointer<QScrollArea> channel_editor_canvas_;
  QWidget* grid_ = nullptr;
  int shown_rows_ = 0;
  std::unique_ptr<QObject> wheel_handler_;  // installed on the application while open
};

}  // namespace kv3
