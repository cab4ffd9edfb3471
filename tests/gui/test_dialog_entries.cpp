// The main window's menu entries to its secondary windows: each is enabled and opens its
// window (Settings once only, the editor from it), and the windows go with the main window.

#include <QAction>
#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "files/channels_file.h"
#include "gui/dialogs/about_window.h"
#include "gui/dialogs/channel_editor_window.h"
#include "gui/dialogs/settings_window.h"
#include "gui/dialogs/text_window.h"
#include "gui/main_window/main_window.h"
#include "gui_test_support.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::button;
using test::MessageBoxRecorder;
using test::pump_posted;
using test::TempProgramData;

TEST(DialogEntries, AllAreEnabled) {
  TempProgramData data;
  ExpeditionServerGUI gui(data.config_dir());
  for (QAction* action : {gui.settings_action(), gui.firewall_action(), gui.help_action(),
                          gui.eula_action(), gui.about_action()}) {
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
  }
}

TEST(DialogEntries, SettingsOpensOnceAndBindsToTheMainWindowsValues) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  ExpeditionServerGUI gui(data.config_dir());  // its start places the default table
  gui.settings_action()->trigger();
  gui.settings_action()->trigger();  // raises the open one
  const auto windows = gui.root()->findChildren<SettingsWindow*>();
  ASSERT_EQ(windows.size(), 1);
  SettingsWindow* settings = windows[0];
  EXPECT_TRUE(settings->isVisible());
  settings->findChildren<QCheckBox*>().at(0)->click();  // "Use Boat Lengths for start vars"
  EXPECT_TRUE(gui.unit_values().use_boatlengths_var.get());

  button(settings, "Edit Channels...")->click();  // the default table from the first start
  for (const auto& box : boxes.boxes) ADD_FAILURE() << box.text.toStdString();
  ASSERT_NE(settings->channel_editor(), nullptr);
  EXPECT_GT(settings->channel_editor()->shown_row_count(), 50);
  settings->channel_editor()->close();
  settings->close();
  pump_posted();
  EXPECT_TRUE(gui.root()->findChildren<SettingsWindow*>().isEmpty());
  gui.settings_action()->trigger();  // a fresh window after a close
  EXPECT_EQ(gui.root()->findChildren<SettingsWindow*>().size(), 1);
}

TEST(DialogEntries, FirewallAsksFirst) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  boxes.answer = false;
  ExpeditionServerGUI gui(data.config_dir());
  gui.firewall_action()->trigger();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].kind, BoxKind::question);
  EXPECT_EQ(boxes.boxes[0].parent, gui.root());
  EXPECT_EQ(boxes.boxes[0].title, "Configure Windows Firewall");
}

TEST(DialogEntries, HelpAndEulaShowTheirFileOrSayItIsMissing) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  ExpeditionServerGUI gui(data.config_dir());
  gui.help_action()->trigger();
  gui.help_action()->trigger();
  gui.eula_action()->trigger();
  int windows = 0;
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
  EXPECT_EQ(windows + static_cast<int>(boxes.boxes.size()), 3);
}

TEST(DialogEntries, AboutOpensCentredOverTheMainWindow) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  ExpeditionServerGUI gui(data.config_dir());
  gui.root()->show();
  gui.root()->move(120, 80);
  gui.about_action()->trigger();
  const auto abouts = gui.root()->findChildren<AboutWindow*>();
  ASSERT_EQ(abouts.size(), 1);
  AboutWindow* about = abouts[0];
  EXPECT_EQ(about->pos(), centred_over(QRect(gui.root()->pos(), gui.root()->size()),
                                       about->size()));
  EXPECT_EQ(about->logo()->pixmap().isNull(), gui.icon_photo().isNull());
  if (!gui.icon_photo().isNull()) {
    EXPECT_EQ(about->logo()->pixmap().width(), (gui.icon_photo().width() + 3) / 4);
  }
}

TEST(DialogEntries, OpenWindowsGoWithTheMainWindow) {
  TempProgramData data;
  MessageBoxRecorder boxes;
  QPointer<SettingsWindow> settings;
  QPointer<TextWindow> help;
  {
    ExpeditionServerGUI gui(data.config_dir());
    gui.settings_action()->trigger();
    settings = gui.root()->findChild<SettingsWindow*>();
    help = open_help_file(gui.root(), QString());
    if (!help) help = show_text_window(gui.root(), "Help", "text", QString());
  }
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(help.isNull());
}

}  // namespace
}  // namespace kv3
