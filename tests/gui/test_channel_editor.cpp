// The channel editor: shown and hidden rows, the colour swatches, the name check, the save
// outcomes, Cancel, the application-wide wheel handler, and a save through the real
// channels.xml writer followed by the catalogue reload.

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef KV3_HAVE_QT_GUI_PRIVATE
#include <qpa/qwindowsysteminterface.h>
#endif

#include "catalogue/expedition_channels.h"
#include "dialog_test_support.h"
#include "files/paths.h"
#include "gui/dialogs/channel_editor_window.h"
#include "gui/dialogs/colour_swatch.h"
#include "gui/dialogs/settings_window.h"
#include "gui/main_window/application.h"
#include "gui/platform/window_system_wheel.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "support/temp_dir.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::button;
using test::MessageBoxRecorder;

std::vector<ChannelDefinition> sample_rows() {
  return {
      {1, "BSP", "G", false, false, "1", false},
      {0, "Hidden", "R", true, true, "2", true},
      {5, "TWD", "-", false, false, "-", true},
      {17, "Depth (m)", "W", false, false, "3", false},
      {48, "DTL", "r", true, false, "0", false},
  };
}

// Ids start at 1, so none of these rows is hidden and the number shown equals the count.
std::vector<ChannelDefinition> many_rows(int count) {
  std::vector<ChannelDefinition> rows;
  for (int id = 1; id <= count; ++id) {
    rows.push_back({id, "Channel " + std::to_string(id), "-", false, false, "-", false});
  }
  return rows;
}

// Channel operations that record what the editor asks of them.
struct FakeFile {
  // Read when an editor opens, so a test that changes the rows must do it before opening.
  std::vector<ChannelDefinition> rows = sample_rows();
  SaveChannelsResult result = SaveChannelsResult::saved;
  std::vector<std::vector<ChannelDefinition>> saved;
  int reloads = 0;

  // The operations hold a pointer to this object, so it must outlive any editor that uses them.
  // Loading returns a copy, so edits in the editor cannot leak into the rows a later opening
  // reads.
  ChannelFileOps ops() {
    ChannelFileOps ops;
    ops.load = [this]() -> FileResult<std::vector<ChannelDefinition>> { return rows; };
    ops.save = [this](const std::vector<ChannelDefinition>& written) {
      // The rows are recorded before the outcome is returned, so a save that fails is counted as
      // an attempt too.
      saved.push_back(written);
      return result;
    };
    ops.reload = [this] { ++reloads; };
    return ops;
  }
};

// Counts the widgets of one type anywhere below the grid, which tells whether a hidden row got
// widgets of its own.
template <typename T>
qsizetype in_grid(ChannelEditorWindow* editor) {
  return editor->grid()->findChildren<T*>().size();
}

class ChannelEditorTest : public ::testing::Test {
 protected:
  ChannelEditorWindow* open() {
    editor_ = ChannelEditorWindow::open(&settings_window_, QString(), file_.ops());
    return editor_;
  }
  // Names sit in column 1, swatches in column 2 and precisions in column 3. The argument is a
  // shown line, not a row number, and must be below the number of shown rows: beyond that the
  // layout has no item to dereference. A widget of another type gives null.
  QLineEdit* name_entry(int shown_line) {
    auto* layout = static_cast<QGridLayout*>(editor_->grid()->layout());
    return qobject_cast<QLineEdit*>(layout->itemAtPosition(shown_line, 1)->widget());
  }
  QLabel* swatch(int shown_line) {
    auto* layout = static_cast<QGridLayout*>(editor_->grid()->layout());
    return qobject_cast<QLabel*>(layout->itemAtPosition(shown_line, 2)->widget());
  }
  QComboBox* precision(int shown_line) {
    auto* layout = static_cast<QGridLayout*>(editor_->grid()->layout());
    return qobject_cast<QComboBox*>(layout->itemAtPosition(shown_line, 3)->widget());
  }

  // The order matters at the end of a test. Members go in reverse, so the Settings window deletes
  // an editor still open while the recorder and the fake file it may use are alive.
  FakeFile file_;
  MessageBoxRecorder boxes_;
  QWidget settings_window_;
  QPointer<ChannelEditorWindow> editor_;
};

TEST_F(ChannelEditorTest, OpensModalOverTheSettingsWindow) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(editor_->windowTitle(), "Edit Channels");
  EXPECT_EQ(editor_->size(), QSize(350, 300));
  EXPECT_EQ(editor_->minimumSize(), QSize(325, 250));
  EXPECT_EQ(editor_->windowModality(), Qt::WindowModal);
  EXPECT_EQ(editor_->parentWidget(), &settings_window_);
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(ChannelEditorTest, RowsOfIdZeroAreKeptButNotShown) {
  open();
  EXPECT_EQ(editor_->rows().size(), 5u);
  EXPECT_EQ(editor_->shown_row_count(), 4);
  // Counting the widgets proves that the hidden row has none at all, not even invisible ones.
  EXPECT_EQ(in_grid<QLineEdit>(editor_), 4);
  EXPECT_EQ(in_grid<QComboBox>(editor_), 4);
  EXPECT_EQ(name_entry(0)->text(), "BSP");
  EXPECT_EQ(name_entry(1)->text(), "TWD");  // the hidden row takes no line
}

TEST_F(ChannelEditorTest, SaveWritesEveryRowBackInOrderWithTheEdits) {
  open();
  name_entry(0)->setText("Boat speed");
  precision(1)->setCurrentText("2");
  button(editor_, "Save")->click();
  ASSERT_EQ(file_.saved.size(), 1u);
  std::vector<ChannelDefinition> expected = sample_rows();
  expected[0].name = "Boat speed";
  expected[2].precision = "2";
  EXPECT_EQ(file_.saved[0], expected);  // hidden row, flags, "W", "r" and "3" unchanged
  EXPECT_EQ(file_.reloads, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor_.isNull(); }, 1000));
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(ChannelEditorTest, PrecisionOutsideTheChoicesIsShownAndKept) {
  open();
  EXPECT_EQ(precision(2)->currentText(), "3");
  EXPECT_EQ(precision(0)->currentText(), "1");
  EXPECT_EQ(precision(1)->currentText(), "-");
  // The "3" belongs to the one row that holds it: the other drop-downs keep their four choices.
  EXPECT_EQ(precision(0)->count(), 4);
  EXPECT_FALSE(precision(0)->isEditable());
}

TEST_F(ChannelEditorTest, SwatchesArePaintedForTheirCodes) {
  struct Case {
    QString code;
    QString background;
    QString text;
  };
  // Codes are case-sensitive: "r" is not red. It and "W" are painted like "-", grey with black
  // text, yet the label keeps the code itself so that nothing is lost on saving.
  for (const Case& c : std::vector<Case>{{"-", "#d9d9d9", "#000000"},
                                         {"R", "#e74c3c", "#ffffff"},
                                         {"G", "#27ae60", "#ffffff"},
                                         {"Y", "#f1c40f", "#000000"},
                                         {"W", "#d9d9d9", "#000000"},
                                         {"r", "#d9d9d9", "#000000"}}) {
    QLabel label;
    set_colour_swatch(&label, c.code);
    EXPECT_EQ(label.text(), c.code);
    EXPECT_EQ(label.palette().color(QPalette::Window).name(), c.background) << c.code.toStdString();
    EXPECT_EQ(label.palette().color(QPalette::WindowText).name(), c.text) << c.code.toStdString();
  }
}

TEST_F(ChannelEditorTest, ClicksCycleTheColourCode) {
  open();
  QLabel* bsp = swatch(0);
  EXPECT_EQ(bsp->text(), "G");
  EXPECT_EQ(bsp->cursor().shape(), Qt::PointingHandCursor);
  std::vector<QString> seen;
  // Four clicks go once round the cycle, from "G" through "Y", "-" and "R" back to "G".
  for (int i = 0; i < 4; ++i) {
    QTest::mouseClick(bsp, Qt::LeftButton);
    seen.push_back(bsp->text());
  }
  EXPECT_EQ(seen, (std::vector<QString>{"Y", "-", "R", "G"}));
  QTest::mouseClick(bsp, Qt::RightButton);  // only the left button cycles
  EXPECT_EQ(bsp->text(), "G");

  // A code outside the cycle goes on to "R", just as "-" does, so the first click brings it into
  // the cycle and the old code cannot be reached again by clicking.
  QTest::mouseClick(swatch(2), Qt::LeftButton);  // "W" is outside the cycle
  EXPECT_EQ(swatch(2)->text(), "R");
  QTest::mouseClick(swatch(3), Qt::LeftButton);  // so is a lower-case "r"
  EXPECT_EQ(swatch(3)->text(), "R");
  EXPECT_EQ(editor_->rows()[3]->colour_var.get(), "R");
  EXPECT_EQ(swatch(3)->palette().color(QPalette::Window).name(), "#e74c3c");
}

TEST_F(ChannelEditorTest, EmptyNamesStopTheSaveAtTheFirstOne) {
  open();
  name_entry(1)->setText("   ");
  name_entry(2)->setText("");
  button(editor_, "Save")->click();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::warning);
  EXPECT_EQ(boxes_.boxes[0].parent, editor_.data());
  EXPECT_EQ(boxes_.boxes[0].title, "Validation Error");
  EXPECT_EQ(boxes_.boxes[0].text, "Channel 5 has an empty name.");
  EXPECT_TRUE(file_.saved.empty());
  EXPECT_EQ(file_.reloads, 0);
  EXPECT_FALSE(editor_.isNull());
}

TEST_F(ChannelEditorTest, AHiddenRowWithAnEmptyNameBlocksEverySave) {
  // The name check covers hidden rows as well. The operator has no entry in which to mend this
  // one, so each attempt ends in the same box, and the second click proves that the first changed
  // nothing.
  file_.rows[1].name = "";
  open();
  button(editor_, "Save")->click();
  button(editor_, "Save")->click();
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].text, "Channel 0 has an empty name.");
  EXPECT_TRUE(file_.saved.empty());
}

TEST_F(ChannelEditorTest, AFailedWriteKeepsTheEditorAndItsEdits) {
  file_.result = SaveChannelsResult::write_failed;
  open();
  name_entry(0)->setText("Speed");
  editor_->save_channel_editor();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::error);
  EXPECT_EQ(boxes_.boxes[0].parent, editor_.data());
  EXPECT_EQ(boxes_.boxes[0].title, "Save Error");
  EXPECT_EQ(boxes_.boxes[0].text, "Failed to write channels.xml. Check file permissions.");
  // The reload follows a successful write only; after a failure the catalogue stays with what the
  // file still holds.
  EXPECT_EQ(file_.reloads, 0);
  ASSERT_FALSE(editor_.isNull());
  EXPECT_EQ(name_entry(0)->text(), "Speed");
}

TEST_F(ChannelEditorTest, AnUnreadableFileBeforeWritingEndsTheSaveQuietly) {
  file_.result = SaveChannelsResult::header_unreadable;
  open();
  editor_->save_channel_editor();
  // The write was attempted, since the fake recorded it, but this outcome shows no box, does not
  // reload and leaves the editor open. It differs from a failed write in its silence alone.
  EXPECT_EQ(file_.saved.size(), 1u);
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(file_.reloads, 0);
  EXPECT_FALSE(editor_.isNull());
}

TEST_F(ChannelEditorTest, CancelDiscardsTheEdits) {
  open();
  name_entry(0)->setText("Changed");
  button(editor_, "Cancel")->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor_.isNull(); }, 1000));
  EXPECT_TRUE(file_.saved.empty());
  open();
  EXPECT_EQ(name_entry(0)->text(), "BSP");  // every opening reads the file afresh
  editor_->close();  // the window manager's close request: the same as Cancel
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor_.isNull(); }, 1000));
  EXPECT_TRUE(file_.saved.empty());
}

TEST_F(ChannelEditorTest, TheGridFollowsTheWindowsWidth) {
  open();
  editor_->resize(500, 400);
  // Resizing takes effect in the layout when the events have run; reading the widths before that
  // could give the old ones.
  QApplication::processEvents();
  EXPECT_EQ(editor_->grid()->width(), editor_->canvas()->viewport()->width());
  EXPECT_GT(name_entry(0)->width(), 140);
  editor_->resize(350, 300);
  QApplication::processEvents();
  EXPECT_EQ(editor_->grid()->width(), editor_->canvas()->viewport()->width());
  // After shrinking, the grid must follow back down, and the name entry may give up the extra
  // width but not go below 140.
  EXPECT_GE(name_entry(0)->width(), 140);
}

// Receives the wheel events nobody else took.
class WheelCounter : public QWidget {
 public:
  int wheels = 0;

 protected:
  // Accepting the event stops it from passing to a parent. The count shows whether the editor's
  // handler let an event through: it must stay 0 while the editor is open.
  void wheelEvent(QWheelEvent* event) override {
    ++wheels;
    event->accept();
  }
};

// Sends the event straight to the widget. Application-wide event filters still see it, but the
// blocking of windows behind a modal one is not applied, as that happens where the window system's
// events enter Qt. The blocked case therefore needs the other helper further down.
void roll(QWidget* over, int delta) {
  QWheelEvent event(QPointF(5, 5), over->mapToGlobal(QPointF(5, 5)), QPoint(),
                    QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(over, &event);
}

TEST_F(ChannelEditorTest, WheelScrollsTheGridFromAnywhereWhileOpen) {
  // A wheel notch is 120, and turning away from the user scrolls up, hence the changed sign. Parts
  // of a notch are cut towards zero: 180 / 120 = 1.5 gives -1, and -180 gives 1, not 2. Half a
  // notch gives 0.
  EXPECT_EQ(wheel_scroll_units(120), -1);
  EXPECT_EQ(wheel_scroll_units(-240), 2);
  EXPECT_EQ(wheel_scroll_units(60), 0);
  EXPECT_EQ(wheel_scroll_units(180), -1);
  EXPECT_EQ(wheel_scroll_units(-180), 1);

  file_.rows = many_rows(200);
  open();
  QApplication::processEvents();
  QScrollBar* bar = editor_->canvas()->verticalScrollBar();
  // With more than 20 steps of range and a start at 10, no case below reaches an end of the bar,
  // where clamping would hide a wrong distance.
  ASSERT_GT(bar->maximum(), 20 * bar->singleStep());
  const int unit = bar->singleStep();
  bar->setValue(10 * unit);

  WheelCounter elsewhere;  // another window, such as the Settings window
  elsewhere.show();
  struct Case {
    QWidget* over;
    int delta;
    int expected_units;
  };
  // The cases build on each other: 10 - 1 = 9, then 9 + 2 = 11, then half a notch leaves 11, then
  // one and a half take one step to 10. The first two roll over widgets inside the grid, the
  // others over a separate window.
  for (const Case& c : std::vector<Case>{{precision(0), 120, 9},
                                         {name_entry(3), -240, 11},
                                         {&elsewhere, 60, 11},
                                         {&elsewhere, 180, 10}}) {
    roll(c.over, c.delta);
    EXPECT_EQ(bar->value(), c.expected_units * unit) << c.delta;
  }
  // Even the half notch that scrolled nothing was taken by the handler and did not reach the other
  // window.
  EXPECT_EQ(elsewhere.wheels, 0);
  EXPECT_EQ(precision(0)->currentText(), "-");  // a drop-down under the wheel keeps its value

  editor_->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor_.isNull(); }, 1000));
  // Once the editor is deleted, the same roll must reach the window under it; a handler left
  // behind would go on swallowing the wheel of the whole application.
  roll(&elsewhere, 120);
  EXPECT_EQ(elsewhere.wheels, 1);  // the handler went with the editor
}

#ifdef KV3_HAVE_QT_GUI_PRIVATE
// Rolls the wheel over `window` as the window system reports it, so that Qt applies the
// modal windows' blocking as it does for the operator's wheel.
void roll_from_window_system(QWidget* window, int delta) {
  // The window must have been shown, since it has no native handle before that. The flush delivers
  // the queued event at once, so the caller can read the scroll bar on the next line.
  const QPointF local(20, 20);
  QWindowSystemInterface::handleWheelEvent(window->windowHandle(), local,
                                           window->mapToGlobal(local), QPoint(), QPoint(0, delta));
  QWindowSystemInterface::flushWindowSystemEvents();
}
#endif

// The editor's text asks that the wheel over the main window and the Settings window scroll
// its grid; Qt drops the wheel over a window the editor blocks, so it once did nothing there.
TEST(ChannelEditorWheel, ScrollsTheGridOverTheWindowsTheEditorBlocks) {
#ifndef KV3_HAVE_QT_GUI_PRIVATE
  GTEST_SKIP() << "built without Qt's window-system layer";
#else
  ASSERT_TRUE(WindowSystemWheel::available());
  test::TempProgramData data;
  MessageBoxRecorder boxes;
  Application gui(data.config_dir());  // its start places the default table
  gui.window()->show();
  // The editor is reached as the operator reaches it, main window to Settings to editor, so that
  // both windows behind it really are blocked when the wheel turns.
  test::MainWindowView(gui.window()).settings_entry->trigger();
  QPointer<SettingsWindow> settings = gui.window()->findChild<SettingsWindow*>();
  ASSERT_NE(settings, nullptr);
  settings->open_channel_editor();
  QPointer<ChannelEditorWindow> editor = settings->channel_editor();
  ASSERT_NE(editor, nullptr);
  test::pump_posted();
  // Without a modal window nothing would be blocked, and the test would pass without touching the
  // case it is for.
  ASSERT_TRUE(QGuiApplication::modalWindow() != nullptr);
  QScrollBar* bar = editor->canvas()->verticalScrollBar();
  const int unit = bar->singleStep();
  ASSERT_GT(bar->maximum(), 20 * unit);
  bar->setValue(10 * unit);

  struct Case {
    QWidget* over;
    int delta;
    int expected_units;
  };
  // The position carries over from case to case: 10 + 1 = 11, + 2 = 13, - 3 = 10, - 1 = 9, and
  // half a notch leaves 9. The fourth case rolls over the editor itself, where an event handled
  // both by the special route and by the normal one would move two steps.
  for (const Case& c : std::vector<Case>{{gui.window(), -120, 11},
                                         {settings, -240, 13},
                                         {gui.window(), 360, 10},
                                         {editor, 120, 9},
                                         {settings, 60, 9}}) {
    roll_from_window_system(c.over, c.delta);
    EXPECT_EQ(bar->value(), c.expected_units * unit)
        << c.over->windowTitle().toStdString() << " " << c.delta;
  }

  // The handler goes with the editor: the Settings window's wheel is its own again.
  editor->close();
  test::pump_posted();
  ASSERT_TRUE(editor.isNull());
  roll_from_window_system(settings, -120);  // nothing to scroll, nothing breaks
  settings->close();
  gui.on_close();
  test::pump_posted();
#endif
}

TEST_F(ChannelEditorTest, AFileThatCannotBeReadOpensNoEditor) {
  ChannelFileOps ops = file_.ops();
  // Only the loading is replaced. It fails before a window is made, so the caller gets null, the
  // box belongs to the Settings window, and no half-built editor is left among its children.
  ops.load = []() -> FileResult<std::vector<ChannelDefinition>> {
    return FileError{"line 3: mismatched tag"};
  };
  EXPECT_EQ(ChannelEditorWindow::open(&settings_window_, QString(), ops), nullptr);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::error);
  EXPECT_EQ(boxes_.boxes[0].parent, &settings_window_);
  EXPECT_EQ(boxes_.boxes[0].title, "Error");
  EXPECT_EQ(boxes_.boxes[0].text, "Could not load channels.xml:\nline 3: mismatched tag");
  EXPECT_TRUE(settings_window_.findChildren<ChannelEditorWindow*>().isEmpty());
}

TEST_F(ChannelEditorTest, TheWholeDefaultSizedTableOpens) {
  file_.rows = many_rows(400);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(editor_->shown_row_count(), 400);
  EXPECT_EQ(in_grid<QComboBox>(editor_), 400);  // every widget made at opening
}

// The real reader, writer and catalogue loader on a temporary configuration folder.
TEST(ChannelEditorFile, SaveWritesTheFileAndReloadsTheCatalogue) {
  test::TempDir dir;
  // The second entry has no id, which is read as 0, so it is kept but hidden. The third has "M"
  // and "b" in the unusual case, to show what saving makes of them. The comment is there to see
  // that text outside the entries survives.
  test::write_text_file(get_channels_path(dir.path()),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- boat table -->\n"
                        "<channels>\n"
                        "  <ch id=\"1\" name=\"BSP\" colour=\"G\" precision=\"1\"/>\n"
                        "  <ch name=\"No id\" colour=\"Y\"/>\n"
                        "  <ch id=\"48\" name=\"DTL\" nm_m=\"M\" bearing=\"b\"/>\n"
                        "</channels>\n");
  ChannelCatalogue catalogue;
  // Fills the catalogue with the old name first, so that the new name found at the end can only
  // come from the reload after saving.
  reload_channels(dir.path(), catalogue);
  ASSERT_EQ(catalogue.lookup_channel_name(1), "BSP");

  MessageBoxRecorder boxes;
  QWidget settings_window;
  QPointer<ChannelEditorWindow> editor =
      ChannelEditorWindow::open(&settings_window, QString(),
                                channel_file_ops(dir.path(), catalogue));
  ASSERT_FALSE(editor.isNull());
  EXPECT_EQ(editor->rows().size(), 3u);
  EXPECT_EQ(editor->shown_row_count(), 2);
  auto* layout = static_cast<QGridLayout*>(editor->grid()->layout());
  // The spaces around the name are dropped on saving: the file and the catalogue both get "Boat
  // speed".
  qobject_cast<QLineEdit*>(layout->itemAtPosition(0, 1)->widget())->setText("  Boat speed ");
  QTest::mouseClick(layout->itemAtPosition(0, 2)->widget(), Qt::LeftButton);  // G -> Y
  editor->save_channel_editor();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, 1000));

  const std::string text = test::read_text_file(get_channels_path(dir.path()));
  EXPECT_NE(text.find("<!-- boat table -->"), std::string::npos);
  // The edited entry keeps its attributes in order. The other two come back with only what they
  // had, except that the missing id is written as 0 and the flags as "m" and "B"; no empty colour
  // or precision is added.
  EXPECT_NE(text.find("<ch id=\"1\" name=\"Boat speed\" colour=\"Y\" precision=\"1\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("<ch id=\"0\" name=\"No id\" colour=\"Y\"/>"), std::string::npos);
  EXPECT_NE(text.find("<ch id=\"48\" name=\"DTL\" nm_m=\"m\" bearing=\"B\"/>"),
            std::string::npos);
  EXPECT_EQ(catalogue.lookup_channel_name(1), "Boat speed");  // the catalogue follows at once
  EXPECT_EQ(catalogue.lookup_channel_color(1), "yellow");
  // The catalogue adds the "m" flag to the name it gives out, so its answer differs from the name
  // in the file.
  EXPECT_EQ(catalogue.lookup_channel_name(48), "DTL m");
}

TEST(ChannelEditorFile, AMalformedFileIsReportedOverTheSettingsWindow) {
  test::TempDir dir;
  test::write_text_file(get_channels_path(dir.path()), "<channels><ch id=\"1\"></channels>");
  MessageBoxRecorder boxes;
  QWidget settings_window;
  ChannelCatalogue catalogue;
  EXPECT_EQ(ChannelEditorWindow::open(&settings_window, QString(),
                                      channel_file_ops(dir.path(), catalogue)),
            nullptr);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.startsWith("Could not load channels.xml:\n"));
  // The text must be longer than its fixed first part, which proves that the parser's reason
  // follows without tying the test to the parser's wording.
  EXPECT_GT(boxes.boxes[0].text.size(), QString("Could not load channels.xml:\n").size());
}

}  // namespace
}  // namespace kv3
