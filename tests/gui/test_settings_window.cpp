// The Settings window: the pushes to the store at each event, the "Convert to True" guard,
// the read-outs, closing, single instance, reset and the way to the channel editor.

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dialog_test_support.h"
#include "gui/dialogs/settings_window.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::button;
using test::check_box;
using test::MessageBoxRecorder;

// Records every push as text, and serves the read-outs' values.
class RecordingStore final : public UnitSettingsStore {
 public:
  // The text holds the arguments in call order, so comparing the whole list checks the values, the
  // order of the pushes and that there were no others.
  void set_boatlength_settings(bool use, double metres) override {
    pushes.push_back("boatlength " + flag(use) + " " + number(metres));
  }
  void set_bearing_settings(bool convert, bool manual, double magvar) override {
    pushes.push_back("bearing " + flag(convert) + " " + flag(manual) + " " + number(magvar));
  }
  void set_depth_settings(bool feet) override { pushes.push_back("depth " + flag(feet)); }
  std::optional<double> get_received_magvar() const override { return magvar; }
  std::optional<double> depth_metres() const override { return depth; }

  // Public so that tests can clear the record between steps and set the values that the read-outs
  // will find. An empty optional means that nothing has been received.
  std::vector<std::string> pushes;
  std::optional<double> magvar;
  std::optional<double> depth;

 private:
  static std::string flag(bool value) { return value ? "on" : "off"; }
  // QString::number() writes up to six significant digits and no trailing zeros, so 15.0 is
  // recorded as "15" and 18.5 as "18.5".
  static std::string number(double value) { return QString::number(value).toStdString(); }
};

class SettingsWindowTest : public ::testing::Test {
 protected:
  // Tests set the values they want before this call, since the window takes its first state from
  // them. The window is a child of main_window_, which deletes it at the end of a test that has
  // not closed it.
  SettingsWindow* open() {
    window_ = new SettingsWindow(&main_window_, values_, store_, QString(), ChannelFileOps{});
    window_->show();
    return window_;
  }
  // click() toggles the box and sends its signals as a user's click does, so the window's handlers
  // run.
  void click(const QString& box_text) { check_box(window_, box_text)->click(); }

  // The values and the store outlive the windows bound to them.
  UnitSettingsValues values_;
  RecordingStore store_;
  MessageBoxRecorder boxes_;
  // Declared after the values and the store, so it is destroyed before them and takes a window
  // that is still open with it.
  QWidget main_window_;
  // Turns null by itself when the window is destroyed, which is what the tests on closing wait
  // for.
  QPointer<SettingsWindow> window_;
};

TEST_F(SettingsWindowTest, OpensFixedAndModalWithTheReadoutsRunning) {
  // Set before opening: each entry must start enabled or disabled according to its box, so MagVar
  // is open here and the boat length is not.
  values_.use_manual_magvar_var.set(true);
  open();
  EXPECT_EQ(window_->windowTitle(), "Settings");
  EXPECT_EQ(window_->size(), QSize(350, 525));
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  EXPECT_EQ(window_->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window_->parentWidget(), &main_window_);
  EXPECT_FALSE(window_->boatlength_entry()->isEnabled());
  EXPECT_TRUE(window_->magvar_entry()->isEnabled());
  EXPECT_EQ(window_->magvar_label()->text(), "MagVar: --");
  EXPECT_EQ(window_->depth_label()->text(), "");
  EXPECT_TRUE(window_->magvar_refresh_pending());
  EXPECT_TRUE(window_->depth_refresh_pending());
  EXPECT_TRUE(store_.pushes.empty());  // opening pushes nothing
}

TEST_F(SettingsWindowTest, EntriesAndBoxesEditTheMainWindowsValues) {
  values_.use_boatlengths_var.set(true);
  open();
  // The entry starts with "15.0" and its cursor at the end, so typing 7 gives "15.07".
  QTest::keyClicks(window_->boatlength_entry(), "7");
  EXPECT_EQ(values_.boatlength_var.get(), "15.07");
  // The binding works both ways: a value set from outside shows up in the open window's entry.
  values_.manual_magvar_var.set("3.5");
  EXPECT_EQ(window_->magvar_entry()->text(), "3.5");
  click("Convert to feet");
  EXPECT_TRUE(values_.convert_depth_feet_var.get());
  EXPECT_TRUE(store_.pushes == std::vector<std::string>{"depth on"});  // typing pushed nothing
}

TEST_F(SettingsWindowTest, EachBoxPushesItsGroupAndSwitchesItsEntry) {
  open();
  // Each click has to push its own group only, with the state after the click. The entry beside
  // the box follows the tick at once.
  click("Use Boat Lengths for start vars");
  EXPECT_TRUE(window_->boatlength_entry()->isEnabled());
  click("Use Manual MagVar");
  EXPECT_TRUE(window_->magvar_entry()->isEnabled());
  click("Convert to feet");
  click("Use Manual MagVar");
  EXPECT_FALSE(window_->magvar_entry()->isEnabled());
  click("Use Boat Lengths for start vars");
  EXPECT_FALSE(window_->boatlength_entry()->isEnabled());
  EXPECT_EQ(window_->boatlength_entry()->text(), "15.0");  // a disabled entry keeps its text
  // Five clicks, five pushes, in the order of the clicks. The three bearing values are convert,
  // manual and the manual MagVar, so "bearing off on 0" is the first tick of "Use Manual MagVar"
  // with its value still 0.
  const std::vector<std::string> expected = {"boatlength on 15",   "bearing off on 0",
                                             "depth on",           "bearing off off 0",
                                             "boatlength off 15"};
  EXPECT_EQ(store_.pushes, expected);
}

TEST_F(SettingsWindowTest, TypedNumbersAndTheirFallbacks) {
  struct Case {
    QString typed;
    std::string pushed;
  };
  // Text that is no number, and also inf and nan, falls back to 15. Whatever reads as a finite
  // number is passed on without a range check, so 0 and -3 go through, and "1e1" is read as 10.
  const std::vector<Case> lengths = {{"", "boatlength on 15"},      {"abc", "boatlength on 15"},
                                     {" 12.5 ", "boatlength on 12.5"}, {"0", "boatlength on 0"},
                                     {"-3", "boatlength on -3"},     {"1e1", "boatlength on 10"},
                                     {"inf", "boatlength on 15"},    {"nan", "boatlength on 15"}};
  values_.use_boatlengths_var.set(true);
  open();
  for (const Case& c : lengths) {
    // Cleared for each case, so that the comparison sees just the one push of the call below.
    store_.pushes.clear();
    values_.boatlength_var.set(c.typed);
    window_->update_boatlength_settings();
    EXPECT_EQ(store_.pushes, std::vector<std::string>{c.pushed}) << c.typed.toStdString();
  }
  // The manual MagVar falls back to 0, not to 15 as the boat length does.
  values_.manual_magvar_var.set("abc");
  values_.use_manual_magvar_var.set(false);
  store_.pushes.clear();
  window_->update_bearing_settings();
  values_.manual_magvar_var.set(" -4.25 ");
  window_->update_bearing_settings();  // passed even while the manual value is not in use
  values_.manual_magvar_var.set("-inf");
  window_->update_bearing_settings();  // as the main window reads it at start
  const std::vector<std::string> expected = {"bearing off off 0", "bearing off off -4.25",
                                             "bearing off off 0"};
  EXPECT_EQ(store_.pushes, expected);
}

TEST_F(SettingsWindowTest, ConvertToTrueWithoutAnyMagVarIsRefused) {
  open();
  // The click first ticks the box, and the handler then takes the tick back. Both the value and
  // the widget are checked, since one could be reset without the other.
  click("Convert to True");
  EXPECT_FALSE(values_.convert_bearings_var.get());
  EXPECT_FALSE(check_box(window_, "Convert to True")->isChecked());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::warning);
  EXPECT_EQ(boxes_.boxes[0].parent, window_.data());
  EXPECT_EQ(boxes_.boxes[0].title, "No MagVar Available");
  EXPECT_EQ(boxes_.boxes[0].text,
            "No MagVar has been received from Expedition and manual MagVar is not enabled.\n\n"
            "Enable 'Use Manual MagVar' or wait for Expedition to send MagVar.");
  // The refusal still pushes the bearing group, with convert off, so the store agrees with the
  // box.
  EXPECT_EQ(store_.pushes, std::vector<std::string>{"bearing off off 0"});
}

// With the real store: "#7,93,nan" once showed "MagVar: nan°" and let "Convert to True" on.
TEST_F(SettingsWindowTest, AMagVarThatIsNotANumberIsNoMagVar) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore real_store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, real_store};
  // Fed through the interpreter into the store, so the value takes the path of received data
  // instead of being set by hand.
  interpreter.parse_expedition_packet("#7,93,nan");
  window_ = new SettingsWindow(&main_window_, values_, real_store, QString(), ChannelFileOps{});
  window_->show();
  // A nan counts as nothing received, both for the read-out here and for the guard below.
  EXPECT_EQ(window_->magvar_label()->text(), "MagVar: --");
  click("Convert to True");
  EXPECT_FALSE(values_.convert_bearings_var.get());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].title, "No MagVar Available");
  // real_store is local and ends with this function, before main_window_ would delete the window.
  // The window is bound to that store, so it has to go first.
  delete window_.data();
}

TEST_F(SettingsWindowTest, ConvertToTrueIsAcceptedWithManualOrReceivedMagVar) {
  values_.use_manual_magvar_var.set(true);
  // The guard asks only whether the manual box is ticked, not whether its text can be read. "abc"
  // is accepted and pushed as 0.
  values_.manual_magvar_var.set("abc");
  open();
  click("Convert to True");
  EXPECT_TRUE(values_.convert_bearings_var.get());
  click("Use Manual MagVar");  // unticking later is accepted without a warning
  EXPECT_TRUE(values_.convert_bearings_var.get());
  click("Convert to True");  // unticking never warns
  // With the manual box now off, the received value alone is enough to let the tick through.
  store_.magvar = 2.0;
  click("Convert to True");
  EXPECT_TRUE(values_.convert_bearings_var.get());
  EXPECT_TRUE(boxes_.boxes.empty());
  // One push for each of the four clicks. The last one still carries the manual entry's 0 and not
  // the received 2, because the push holds what the window has and the store already knows what it
  // received.
  const std::vector<std::string> expected = {"bearing on on 0", "bearing on off 0",
                                             "bearing off off 0", "bearing on off 0"};
  EXPECT_EQ(store_.pushes, expected);
}

TEST_F(SettingsWindowTest, ReadoutTexts) {
  open();
  struct Case {
    std::optional<double> magvar;
    QString text;
  };
  // Halves go to the even neighbour: 12.5 gives 12 and 13.5 gives 14. A small negative keeps its
  // sign, so -0.4 shows as "-0°".
  for (const Case& c : std::vector<Case>{{12.5, "MagVar: 12°"},
                                         {13.5, "MagVar: 14°"},
                                         {-0.4, "MagVar: -0°"},
                                         {-7.6, "MagVar: -8°"},
                                         {std::nullopt, "MagVar: --"}}) {
    store_.magvar = c.magvar;
    window_->update_magvar_display();
    EXPECT_EQ(window_->magvar_label()->text(), c.text);
  }
  store_.magvar = 5.0;
  window_->update_magvar_display();
  EXPECT_EQ(window_->magvar_label()->text(), "MagVar: 5°");

  struct DepthCase {
    std::optional<double> metres;
    QString text;
  };
  values_.convert_depth_feet_var.set(true);  // both units whatever this says
  // Feet come from the unrounded metres: 10 m is 32.81 ft, shown as 32.8, and 0.25 m is 0.82 ft,
  // shown as 0.8. The 0.25 itself is an exact half and goes to the even 0.2. No depth gives an
  // empty text, not dashes as for MagVar.
  for (const DepthCase& c : std::vector<DepthCase>{{10.0, "10.0 m / 32.8 ft"},
                                                   {0.25, "0.2 m / 0.8 ft"},
                                                   {std::nullopt, ""}}) {
    store_.depth = c.metres;
    window_->update_depth_display();
    EXPECT_EQ(window_->depth_label()->text(), c.text);
  }
  // Each update plans the next one, also when it was called by hand and also when there was no
  // value to show.
  EXPECT_TRUE(window_->magvar_refresh_pending());
  EXPECT_TRUE(window_->depth_refresh_pending());
}

TEST_F(SettingsWindowTest, ReadoutsRepeatEverySecond) {
  open();
  EXPECT_EQ(SettingsWindow::REFRESH_MS, 1000);
  // Changed after opening and with no update call, so only the window's own timers can bring these
  // values to the labels. The wait below allows five periods and ends as soon as both texts are
  // right.
  store_.magvar = 9.0;
  store_.depth = 3.0;
  // The next step of each read-out comes by itself (one refresh period).
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return window_->depth_label()->text() == "3.0 m / 9.8 ft" &&
               window_->magvar_label()->text() == "MagVar: 9°";
      },
      5000));
  EXPECT_TRUE(window_->magvar_refresh_pending());
}

TEST_F(SettingsWindowTest, CloseButtonPushesStopsTheReadoutsAndDestroys) {
  values_.boatlength_var.set("22");
  open();
  // Changing the value pushes nothing by itself; it is the close that brings it to the store. The
  // earlier 22 must not appear in the record at all.
  values_.boatlength_var.set("18.5");  // typed, never pushed by its box
  button(window_, "Close")->click();
  // Checked straight after the click: the read-outs stop and the labels are gone at once, although
  // the window itself is destroyed later.
  EXPECT_FALSE(window_->magvar_refresh_pending());
  EXPECT_EQ(window_->magvar_label(), nullptr);
  EXPECT_EQ(window_->depth_label(), nullptr);
  // Closing pushes the two groups that have an entry, since their text may have changed without a
  // click. Depth has only a box, which pushes whenever it is clicked.
  const std::vector<std::string> expected = {"boatlength off 18.5", "bearing off off 0"};
  EXPECT_EQ(store_.pushes, expected);
  // The window is deleted from the event loop and not inside the click, so the test has to let
  // events run.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 1000));
}

TEST_F(SettingsWindowTest, WindowManagerCloseBehavesAsTheButton) {
  open();
  window_->close();  // the title bar's close control
  // The same two pushes in the same order as with the button, here with the default length.
  const std::vector<std::string> expected = {"boatlength off 15", "bearing off off 0"};
  EXPECT_EQ(store_.pushes, expected);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isNull(); }, 1000));
}

// The nested frames sit inside the "Units" frame with its 10-pixel margin, 5 pixels apart,
// and everything down to "Close" fits the fixed window.
TEST_F(SettingsWindowTest, NestedFramesKeepTheOuterFramesMargin) {
  open();
  // The layout has given the frames their final places only once the window is shown, so their
  // geometry means nothing before this.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  QGroupBox* units = nullptr;
  QList<QGroupBox*> nested;
  for (QGroupBox* frame : window_->findChildren<QGroupBox*>()) {
    // Found by its title, because the search returns the nested frames as well.
    if (frame->title() == "Units") units = frame;
  }
  ASSERT_NE(units, nullptr);
  for (QGroupBox* frame : units->findChildren<QGroupBox*>()) nested << frame;
  ASSERT_EQ(nested.size(), 3);
  // The area that the layout may use: what the frame leaves inside its border and title, less 10
  // pixels on each side.
  const QRect inside = units->contentsRect().marginsRemoved(QMargins(10, 10, 10, 10));
  for (QGroupBox* frame : nested) {
    SCOPED_TRACE(frame->title().toStdString());
    EXPECT_TRUE(inside.contains(frame->geometry())) << frame->geometry().x() << ","
                                                   << frame->geometry().y();
  }
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A frame with top 20
  // and height 50 has its bottom at 69, and with the next top at 75 the gap is 75 - 69 - 1 = 5.
  EXPECT_EQ(nested[1]->geometry().top() - nested[0]->geometry().bottom() - 1, 5);
  QPushButton* close = button(window_, "Close");
  // The button's own position is relative to its parent, so its corner is mapped to the window
  // before the comparison.
  EXPECT_TRUE(window_->rect().contains(QRect(close->mapTo(window_, QPoint(0, 0)), close->size())));
}

TEST_F(SettingsWindowTest, AStepWhoseLabelIsGoneEndsQuietly) {
  open();
  // Stands for a step that runs while the window is being taken down. It must neither touch the
  // missing label nor plan another step, and the depth read-out must go on unaffected.
  delete window_->magvar_label();
  window_->update_magvar_display();
  EXPECT_FALSE(window_->magvar_refresh_pending());
  EXPECT_TRUE(window_->depth_refresh_pending());
}

TEST_F(SettingsWindowTest, ResetAnsweredNoDoesNothing) {
  open();
  int resets = 0;
  // Counts its calls, so that the check below shows the action was not run at all, rather than run
  // and ignored.
  window_->set_reset_action([&] { return ++resets > 0; });
  boxes_.answer = false;
  button(window_, "Reset to Defaults...")->click();
  EXPECT_EQ(resets, 0);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::question);
  // The question belongs to the main window, unlike the MagVar warning, which has the Settings
  // window as its parent.
  EXPECT_EQ(boxes_.boxes[0].parent, &main_window_);
  EXPECT_EQ(boxes_.boxes[0].title, "Reset Channels to Defaults");
  EXPECT_EQ(boxes_.boxes[0].text,
            "This will reset channels.xml to the default configuration, overwriting any "
            "customizations you have made.\n\nDo you want to continue?");
}

TEST_F(SettingsWindowTest, ResetReportsItsOutcomeOverTheMainWindow) {
  open();
  for (const bool outcome : {true, false}) {
    boxes_.boxes.clear();
    window_->set_reset_action([outcome] { return outcome; });
    window_->reset_channels();
    // The recorder agrees to the question here, so there are two boxes: the question first and
    // then the outcome.
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    EXPECT_EQ(boxes_.boxes[1].parent, &main_window_);
    EXPECT_EQ(boxes_.boxes[1].title, "Reset Channels");
    if (outcome) {
      EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::information);
      EXPECT_EQ(boxes_.boxes[1].text,
                "Channels have been reset to defaults.\n\nClick Stop then Start to apply the "
                "changes.");
    } else {
      // The action's return value alone decides between the two reports; false is shown as an
      // error.
      EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::error);
      EXPECT_EQ(boxes_.boxes[1].text,
                "Failed to reset channels. The default file may be missing.");
    }
  }
}

TEST_F(SettingsWindowTest, EditChannelsOpensOneEditorOverTheWindow) {
  open();
  ChannelFileOps ops;
  int loads = 0;
  // Replaces the file access with one channel in memory and counts the reads.
  ops.load = [&]() -> FileResult<std::vector<ChannelDefinition>> {
    ++loads;
    return std::vector<ChannelDefinition>{{1, "BSP", "G", false, false, "1", false}};
  };
  window_->set_channel_file_ops(ops);
  button(window_, "Edit Channels...")->click();
  ASSERT_NE(window_->channel_editor(), nullptr);
  EXPECT_EQ(window_->channel_editor()->parentWidget(), window_.data());
  ChannelEditorWindow* first = window_->channel_editor();
  // A second request while the editor is open has to bring back the same editor. The single load
  // proves that the file was not read again, which could have thrown away edits in progress.
  window_->open_channel_editor();
  EXPECT_EQ(window_->channel_editor(), first);  // raised, not opened again
  EXPECT_EQ(loads, 1);
  first->close();
  // The editor is destroyed from the event loop after close(), and only then does the window
  // report that it has none.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->channel_editor() == nullptr; }, 1000));
  EXPECT_FALSE(window_.isNull());  // the Settings window stays open
}

TEST_F(SettingsWindowTest, AnUnreadableChannelFileOpensNoEditor) {
  open();
  ChannelFileOps ops;
  // The load fails before there is an editor to show, so the user gets just the error box, with
  // the FileError's own text after the fixed first line.
  ops.load = []() -> FileResult<std::vector<ChannelDefinition>> {
    return FileError{"no such file"};
  };
  window_->set_channel_file_ops(ops);
  window_->open_channel_editor();
  EXPECT_EQ(window_->channel_editor(), nullptr);
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::error);
  EXPECT_EQ(boxes_.boxes[0].parent, window_.data());
  EXPECT_EQ(boxes_.boxes[0].title, "Error");
  EXPECT_EQ(boxes_.boxes[0].text, "Could not load channels.xml:\nno such file");
}

TEST(SettingsWindowSingleInstance, OpeningAgainRaisesTheOpenWindow) {
  UnitSettingsValues values;
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  QWidget main_window;
  // The caller keeps the holder, and open() decides by it: while it points to a window that one is
  // raised, and when it is null a new one is made.
  QPointer<SettingsWindow> holder;
  SettingsWindow::open(holder, &main_window, values, store, QString(), ChannelFileOps{});
  ASSERT_FALSE(holder.isNull());
  SettingsWindow* first = holder;
  SettingsWindow::open(holder, &main_window, values, store, QString(), ChannelFileOps{});
  EXPECT_EQ(holder.data(), first);
  // The holder alone could hide a stray second window, so the children of the main window are
  // counted too.
  EXPECT_EQ(main_window.findChildren<SettingsWindow*>().size(), 1);
  holder->close();
  // The holder turns null only when the window is really destroyed. Opening again before that
  // would find the old window, which is on its way out.
  ASSERT_TRUE(QTest::qWaitFor([&] { return holder.isNull(); }, 1000));
  SettingsWindow::open(holder, &main_window, values, store, QString(), ChannelFileOps{});
  EXPECT_FALSE(holder.isNull());  // a fresh window after a close
}

TEST(SettingsWindowStore, ReadoutsShowTheRealStoresValues) {
  UnitSettingsValues values;
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  QWidget main_window;
  // On the stack although it has a parent. That works because it is declared after main_window and
  // so is destroyed first, which takes it off the parent's list of children.
  SettingsWindow window(&main_window, values, store, QString(), ChannelFileOps{});
  EXPECT_EQ(window.magvar_label()->text(), "MagVar: --");
  EXPECT_EQ(window.depth_label()->text(), "");
  store.update_channel("MagVar", 12.5, MAGVAR_CHANNEL);
  store.update_channel("Depth (m)", 10.0, 17);
  // Called by hand so that the test need not wait for the next refresh. The values match those in
  // ReadoutTexts, so the real store must give the same texts as the recorder did.
  window.update_magvar_display();
  window.update_depth_display();
  EXPECT_EQ(window.magvar_label()->text(), "MagVar: 12°");
  EXPECT_EQ(window.depth_label()->text(), "10.0 m / 32.8 ft");
}

}  // namespace
}  // namespace kv3
