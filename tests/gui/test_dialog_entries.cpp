// The main window's menu entries to its secondary windows: each is enabled and opens its
// window (Settings once only, the editor from it), and the windows go with the main window.

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include "files/channels_file.h"
#include "gui/dialogs/about_window.h"
#include "gui/dialogs/channel_editor_window.h"
#include "gui/dialogs/settings_window.h"
#include "gui/dialogs/text_window.h"
#include "gui/main_window/application.h"
#include "gui/platform/shell_execute.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::button;
using test::MessageBoxRecorder;
using test::pump_posted;
using test::TempProgramData;

// Starts an Application on the config directory of a TempProgramData, triggers menu entries as a
// user would, and looks for the outcome among the main window's children, the top-level widgets
// and the boxes a MessageBoxRecorder has collected. The locals stand in the order data, recorder,
// application: C++ destroys them in reverse, so the application goes while its directory and the
// recorder still exist.
TEST(DialogEntries, AllAreEnabled) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView view(gui.window());
  for (QAction* action : {view.settings_entry.data(), view.help_entry.data(),
                          view.eula_entry.data(), view.about_entry.data()}) {
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
  }
  ASSERT_NE(view.firewall_entry, nullptr);
  EXPECT_EQ(view.firewall_entry->isEnabled(), SHELL_EXECUTE_AVAILABLE);
}

// On a system without Windows Firewall the entry once offered the change and then failed
// with "ShellExecuteW is only available on Windows": it is shown disabled and says why.
TEST(DialogEntries, TheFirewallEntryIsForWindowsOnly) {
  // The platform is passed in as an argument, so both states are tested on each system, with a
  // bare menu and no main window.
  for (const bool available : {true, false}) {
    SCOPED_TRACE(available ? "Windows" : "elsewhere");
    QMenu tools;
    QAction* entry = tools.addAction(QStringLiteral("Configure Windows Firewall..."));
    // A new QAction is enabled, so without this line the "Windows" round would pass even if the
    // call did nothing.
    entry->setEnabled(false);
    set_firewall_entry_state(entry, available);
    EXPECT_EQ(entry->isEnabled(), available);
    // Qt hides the tooltips of menu entries unless the menu turns them on, so without this flag
    // the reason would never be seen.
    EXPECT_EQ(tools.toolTipsVisible(), !available);
    if (!available) {
      EXPECT_EQ(entry->toolTip(),
                "For Windows only: this system has no Windows Firewall to configure.");
    }
  }
  if (SHELL_EXECUTE_AVAILABLE) return;
  TempProgramData data;
  MessageBoxRecorder boxes;
  Application gui(data.config_dir());
  QAction* entry = test::MainWindowView(gui.window()).firewall_entry;
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->isEnabled());
  EXPECT_TRUE(entry->toolTip().contains("For Windows only"));
  // This needs the menu to be the entry's parent, as it is when QMenu::addAction creates the entry
  // from a text.
  EXPECT_TRUE(qobject_cast<QMenu*>(entry->parent())->toolTipsVisible());
  entry->trigger();  // a disabled entry does nothing
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST(DialogEntries, SettingsOpensOnceAndBindsToTheMainWindowsValues) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  Application gui(data.config_dir());  // its start places the default table
  test::menu_entry(gui.window(), "Settings")->trigger();
  test::menu_entry(gui.window(), "Settings")->trigger();  // raises the open one
  const auto windows = gui.window()->findChildren<SettingsWindow*>();
  ASSERT_EQ(windows.size(), 1);
  SettingsWindow* settings = windows[0];
  EXPECT_TRUE(settings->isVisible());
  // Position 0 relies on the order in which the window creates its check boxes, and click()
  // toggles, so the value has to start as false.
  settings->findChildren<QCheckBox*>().at(0)->click();  // "Use Boat Lengths for start vars"
  EXPECT_TRUE(gui.values().units.use_boatlengths_var.get());

  button(settings, "Edit Channels...")->click();  // the default table from the first start
  // A box here would mean the editor could not open; its text is reported before the assertion
  // below ends the test.
  for (const auto& box : boxes.boxes) ADD_FAILURE() << box.text.toStdString();
  ASSERT_NE(settings->channel_editor(), nullptr);
  EXPECT_GT(settings->channel_editor()->shown_row_count(), 50);
  settings->channel_editor()->close();
  settings->close();
  // A closed window is still found as a child until it is deleted, so posted work has to run
  // before the lookup.
  pump_posted();
  EXPECT_TRUE(gui.window()->findChildren<SettingsWindow*>().isEmpty());
  test::menu_entry(gui.window(), "Settings")->trigger();  // a fresh window after a close
  EXPECT_EQ(gui.window()->findChildren<SettingsWindow*>().size(), 1);
}

TEST(DialogEntries, FirewallAsksFirst) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  // Answering No leaves the question as the only box and starts no command.
  boxes.answer = false;
  Application gui(data.config_dir());
  if (SHELL_EXECUTE_AVAILABLE) {
    test::menu_entry(gui.window(), "Configure Windows Firewall...")->trigger();
  } else {
    // The entry is disabled here: its tool, as the entry would run it.
    DialogEntries(gui.window(), gui.bridge(), gui.values(), gui.icons()).configure_firewall();
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, BoxKind::question);
  EXPECT_EQ(boxes.boxes[0].parent, gui.window());
  EXPECT_EQ(boxes.boxes[0].title, "Configure Windows Firewall");
}

TEST(DialogEntries, HelpAndEulaShowTheirFileOrSayItIsMissing) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  Application gui(data.config_dir());
  test::menu_entry(gui.window(), "Help")->trigger();
  // Help is not limited to one window: its second trigger must give another window or another box.
  test::menu_entry(gui.window(), "Help")->trigger();
  test::menu_entry(gui.window(), "EULA")->trigger();
  int windows = 0;
  // This walks the windows of the whole process, so a text window left open by an earlier test
  // would be counted too.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* text = qobject_cast<TextWindow*>(widget)) {
      ++windows;
      EXPECT_TRUE(text->windowTitle() == "Help" ||
                  text->windowTitle() == "End User License Agreement");
    }
  }
  for (const auto& box : boxes.boxes) {
    EXPECT_TRUE(box.text == "Help.txt file not found." || box.text == "EULA.txt file not found.")
        << box.text.toStdString();
  }
  // Three triggers give three results in any mix: with only the help file present, two windows and
  // one box.
  EXPECT_EQ(windows + static_cast<int>(boxes.boxes.size()), 3);
}

TEST(DialogEntries, AboutOpensCentredOverTheMainWindow) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  Application gui(data.config_dir());
  gui.window()->show();
  gui.window()->move(120, 80);
  test::menu_entry(gui.window(), "About")->trigger();
  const auto abouts = gui.window()->findChildren<AboutWindow*>();
  ASSERT_EQ(abouts.size(), 1);
  AboutWindow* about = abouts[0];
  // pos() counts the window frame and size() does not, so the expected rectangle has to be built
  // from the same two values.
  EXPECT_EQ(about->pos(), centred_over(QRect(gui.window()->pos(), gui.window()->size()),
                                       about->size()));
  EXPECT_EQ(about->logo()->pixmap().isNull(), gui.icons().photo.isNull());
  if (!gui.icons().photo.isNull()) {
    // The logo is a quarter of the photo's width, rounded up: 400 gives 100 and 401 gives 101.
    EXPECT_EQ(about->logo()->pixmap().width(), (gui.icons().photo.width() + 3) / 4);
  }
}

TEST(DialogEntries, OpenWindowsGoWithTheMainWindow) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  // A QPointer turns null when its object is deleted, so it can still be asked after the
  // application is gone.
  QPointer<SettingsWindow> settings;
  QPointer<TextWindow> help;
  {
    Application gui(data.config_dir());
    test::menu_entry(gui.window(), "Settings")->trigger();
    settings = gui.window()->findChild<SettingsWindow*>();
    help = open_help_file(gui.window(), QString());
    // Without a help file there is no window to watch, so one is made from plain text.
    if (!help) help = show_text_window(gui.window(), "Help", "text", QString());
  }
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(help.isNull());
}

}  // namespace
}  // namespace kv3
