/*
 * Edits the channel definitions in a scrolling grid and passes the result to file operations it
 * receives as callbacks. open() loads the definitions and makes a window only when that succeeds.
 * The constructor turns each definition into a ChannelEditorRow, and the grid's widgets are bound
 * to the variables in these rows. Saving reads the rows, not the widgets: it checks the names,
 * writes, reloads and closes. Closing and destruction share one clean-up, in which the widgets
 * have to go before the rows they are bound to.
 */
#include "gui/dialogs/channel_editor_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "gui/dialogs/colour_swatch.h"
#include "gui/dialogs/message_boxes.h"
#include "gui/dialogs/window_icon.h"
#include "gui/platform/window_system_wheel.h"

namespace kv3 {
namespace {

const QStringList PRECISION_CHOICES = {QStringLiteral("-"), QStringLiteral("0"),
                                       QStringLiteral("1"), QStringLiteral("2")};

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

// Scrolls the grid for every wheel event of the application while the editor is open,
// so the wheel works over any widget of the grid (and no drop-down changes by accident),
// and over the main window and the Settings window, which the editor blocks: Qt drops their
// wheel events, so those are read from the window system.
class GridWheelScroller final : public QObject {
 public:
  explicit GridWheelScroller(QScrollArea* area)
      : area_(area), window_system_wheel_([this](int delta) { scroll(delta); }) {
    qApp->installEventFilter(this);
  }
  ~GridWheelScroller() override { qApp->removeEventFilter(this); }

 protected:
  // As a filter on the application it sees a wheel event before the widget under the pointer does,
  // and returning true ends the event there. Once the scroll area is gone, wheel events pass
  // through as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || !area_) return QObject::eventFilter(watched, event);
    scroll(static_cast<QWheelEvent*>(event)->angleDelta().y());
    return true;
  }

 private:
  void scroll(int delta) {
    if (!area_) return;
    QScrollBar* bar = area_->verticalScrollBar();
    // One unit is one grid line, because build_grid() sets the single step to a line's height:
    // with a step of 26 px, 2 units move the grid 52 px. setValue() stops at the ends of the
    // range.
    bar->setValue(bar->value() + wheel_scroll_units(delta) * bar->singleStep());
  }

  // Declared before `window_system_wheel_` and so destroyed after it: the pointer is still there
  // for as long as that member exists to call scroll().
  QPointer<QScrollArea> area_;
  WindowSystemWheel window_system_wheel_;
};

// A choose-only drop-down that shows its choice centred.
class CentredComboBox final : public QComboBox {
 protected:
  // The style draws the frame and the arrow from an option without text. The text is then drawn
  // separately, centred in the edit field, which leaves out the arrow.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QString text = option.currentText;
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::ButtonText));
    painter.drawText(field, Qt::AlignCenter, text);
  }
};

// Used for the header and for the grid, which are separate layouts: the same minimum widths,
// spacing and stretching column keep the titles over their cells.
void set_cell_columns(QGridLayout* layout) {
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(4);  // 2 px at each side of every cell
  layout->setVerticalSpacing(2);    // 1 px above and below
  for (int column = 0; column < 4; ++column) {
    layout->setColumnMinimumWidth(column, ChannelEditorWindow::MIN_COLUMN_WIDTHS[column]);
  }
  layout->setColumnStretch(1, 1);  // the names take the width the window gives
}

}  // namespace

ChannelEditorRow::ChannelEditorRow(const ChannelDefinition& d)
    : id(d.id),
      name_var(qt_text(d.name)),
      colour_var(qt_text(d.colour)),
      nm_m(d.nm_m),
      time(d.time),
      precision_var(qt_text(d.precision)),
      bearing(d.bearing) {}

// The reverse of the constructor: the three text variables come back as edited, and the other
// fields as the row holds them, so values the grid does not show survive a save. The values are
// given by position, so a field added to or moved in ChannelDefinition has to be followed here.
ChannelDefinition ChannelEditorRow::definition() const {
  return {id,   name_var.get().toStdString(), colour_var.get().toStdString(), nm_m,
          time, precision_var.get().toStdString(), bearing};
}

// Each callback that needs the folder holds its own copy of the path, but `reload` refers to the
// caller's catalogue, which must outlive these operations and any editor that holds a copy of
// them.
ChannelFileOps channel_file_ops(const std::filesystem::path& config_dir,
                                ChannelCatalogue& catalogue) {
  ChannelFileOps ops;
  ops.load = [config_dir] { return load_channels_from_xml(config_dir); };
  ops.save = [config_dir](const std::vector<ChannelDefinition>& rows) {
    return save_channels_to_xml(config_dir, rows);
  };
  ops.reload = [config_dir, &catalogue] { reload_channels(config_dir, catalogue); };
  ops.reset = [config_dir] { return reset_channels_to_defaults(config_dir); };
  return ops;
}

ChannelEditorWindow* ChannelEditorWindow::open(QWidget* settings_window, const QString& icon_path,
                                               const ChannelFileOps& ops) {
  auto rows = ops.load();
  // A failed load is reported over the Settings window and gives null, so the caller has to expect
  // that no editor was opened.
  if (const auto* error = std::get_if<FileError>(&rows)) {
    show_error(settings_window, QStringLiteral("Error"),
               QStringLiteral("Could not load channels.xml:\n%1").arg(qt_text(error->message)));
    return nullptr;
  }
  auto* editor = new ChannelEditorWindow(
      settings_window, icon_path, std::get<std::vector<ChannelDefinition>>(rows), ops);
  editor->show();
  bring_window_forward(editor);
  return editor;
}

ChannelEditorWindow::ChannelEditorWindow(QWidget* settings_window, const QString& icon_path,
                                         const std::vector<ChannelDefinition>& definitions,
                                         ChannelFileOps ops)
    : QWidget(settings_window, Qt::Dialog), ops_(std::move(ops)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Edit Channels"));
  resize(350, 300);
  setMinimumSize(325, 250);
  apply_window_icon(this, icon_path);
  setWindowModality(Qt::WindowModal);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);
  layout->addWidget(build_header());
  layout->addSpacing(2);
  layout->addWidget(build_grid(definitions), 1);
  layout->addSpacing(10);

  auto* save = new QPushButton(QStringLiteral("Save"));
  connect(save, &QPushButton::clicked, this, &ChannelEditorWindow::save_channel_editor);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addSpacing(5);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // Made last, since it needs the scroll area that build_grid() stores.
  wheel_handler_ = std::make_unique<GridWheelScroller>(channel_editor_canvas_);
}

// Covers destruction without a close event, for instance together with the parent. Left to
// themselves, the rows would go first, as members, and the widgets bound to them later, in the
// base class. After a normal close the clean-up finds nothing left to do.
ChannelEditorWindow::~ChannelEditorWindow() { close_channel_editor(); }

QWidget* ChannelEditorWindow::build_header() {
  auto* header = new QWidget;
  auto* layout = new QGridLayout(header);
  set_cell_columns(layout);
  const QStringList titles = {QStringLiteral("ID"), QStringLiteral("Name"),
                              QStringLiteral("Colour"), QStringLiteral("dp")};
  for (int column = 0; column < titles.size(); ++column) {
    auto* label = new QLabel(titles[column]);
    QFont font = label->font();
    font.setPointSize(9);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 0, column);
  }
  // Keeps the headers over their columns: the grid below has a scroll bar at its right.
  layout->setColumnMinimumWidth(4, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  return header;
}

QScrollArea* ChannelEditorWindow::build_grid(const std::vector<ChannelDefinition>& definitions) {
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The grid is kept exactly as wide as the area; the scroll range follows its height.
  area->setWidgetResizable(true);

  grid_ = new QWidget;
  auto* layout = new QGridLayout(grid_);
  set_cell_columns(layout);
  channel_rows_.clear();
  int line = 0;
  for (const ChannelDefinition& definition : definitions) {
    // Held by pointer so that a row keeps its address while the vector grows: the widgets are
    // bound to variables inside it.
    channel_rows_.push_back(std::make_unique<ChannelEditorRow>(definition));
    if (definition.id == 0) continue;  // kept and written back, never shown
    add_grid_line(layout, line++, *channel_rows_.back());
  }
  shown_rows_ = line;
  layout->setRowStretch(line, 1);  // few rows stay at the top
  area->setWidget(grid_);

  // One unit is one grid line.
  const int line_height = layout->itemAtPosition(0, 1)
                              ? layout->itemAtPosition(0, 1)->widget()->sizeHint().height() + 2
                              : 20;
  // The name field's preferred height plus the 2 px between lines: a field of 24 px gives a step
  // of 26. A grid without lines takes 20.
  area->verticalScrollBar()->setSingleStep(line_height);
  channel_editor_canvas_ = area;
  return area;
}

// Builds the widgets for one row and binds the editable ones to its variables, so `row` must stay
// alive until these widgets are deleted.
void ChannelEditorWindow::add_grid_line(QGridLayout* layout, int line, ChannelEditorRow& row) {
  auto* id = new QLabel(QString::number(row.id));
  id->setAlignment(Qt::AlignCenter);
  id->setMinimumWidth(width_in_chars(id, 4, 0));
  layout->addWidget(id, line, 0);

  auto* name = new QLineEdit;
  name->setAlignment(Qt::AlignCenter);
  name->setMinimumWidth(width_in_chars(name, 15));
  bind(name, row.name_var);
  layout->addWidget(name, line, 1);

  layout->addWidget(new ColourSwatch(row.colour_var), line, 2);

  auto* precision = new CentredComboBox;
  precision->addItems(PRECISION_CHOICES);
  // A value the choices lack (say "3" from the file) is shown and kept as it is.
  if (!PRECISION_CHOICES.contains(row.precision_var.get())) {
    // Added to this row's list alone, after the usual choices: "3" makes it -, 0, 1, 2, 3.
    precision->addItem(row.precision_var.get());
  }
  precision->setMinimumWidth(width_in_chars(precision, 4, 24));
  bind(precision, row.precision_var);
  layout->addWidget(precision, line, 3);
}

void ChannelEditorWindow::save_channel_editor() {
  // Collected in full before anything is written, so one empty name stops the save with the file
  // untouched and the editor still open.
  std::vector<ChannelDefinition> definitions;
  definitions.reserve(channel_rows_.size());
  for (const auto& row : channel_rows_) {  // hidden rows included
    // Trimmed for this test only: a name of blanks counts as empty, while any other name is saved
    // with its blanks as typed.
    if (row->name_var.get().trimmed().isEmpty()) {
      show_warning(this, QStringLiteral("Validation Error"),
                   QStringLiteral("Channel %1 has an empty name.").arg(row->id));
      return;
    }
    definitions.push_back(row->definition());
  }
  switch (ops_.save(definitions)) {
    case SaveChannelsResult::saved:
      // Comes after the write, and only when it succeeded, so that the catalogue is reloaded from
      // the saved definitions.
      ops_.reload();
      // Runs closeEvent() and with it the clean-up, which empties `channel_rows_`; no row may be
      // used after this call.
      close();
      return;
    case SaveChannelsResult::write_failed:
      show_error(this, QStringLiteral("Save Error"),
                 QStringLiteral("Failed to write channels.xml. Check file permissions."));
      return;
    case SaveChannelsResult::header_unreadable:
      return;  // nothing written; the edits stay
  }
}

void ChannelEditorWindow::closeEvent(QCloseEvent* event) {
  close_channel_editor();
  event->accept();  // WA_DeleteOnClose destroys the window; the holder's QPointer clears
}

void ChannelEditorWindow::close_channel_editor() {
  // Ends the application-wide wheel filter as soon as the editor closes. The window itself is
  // deleted later, and until then the filter would go on taking the other windows' wheel events.
  wheel_handler_.reset();
  // The grid's widgets are bound to the rows: they go first.
  if (channel_editor_canvas_) delete channel_editor_canvas_.data();
  grid_ = nullptr;
  channel_rows_.clear();
}

}  // namespace kv3
