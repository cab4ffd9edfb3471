// The main window after construction, with saved and with odd settings, and what closing
// saves. Offscreen, with a temporary configuration folder.

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <nlohmann/json.hpp>

#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "protocol/expedition_protocol.h"

namespace kv3 {
namespace {

using test::console_messages;
using test::pump_posted;
using test::TempProgramData;

// Builds a real Application on a temporary configuration folder in every test, then checks its
// widgets, its bound values and the config.json that closing leaves. Settings a test wants loaded
// must be written before the Application is constructed, because they are read there. From then on
// MainWindowView gives access to the widgets, edits go through them or through gui.values(), and
// on_close() writes the file that saved_config() reads back. The window itself goes only once
// posted events have run, so tests that expect a null window pump the event loop first. The menu
// helper flattens a menu recursively, so that one string comparison covers texts, nesting and
// order.
QString menu_texts(QMenu* menu) {
  QStringList texts;
  for (QAction* action : menu->actions()) {
    // A separator is a QAction as well, so it gets a mark of its own: Help, EULA, a separator and
    // About come out as "Help,EULA,|,About".
    if (action->isSeparator()) {
      texts << QStringLiteral("|");
    } else if (action->menu()) {
      // A submenu is written as its title with its own entries in brackets, to any depth: Tools
      // with one entry gives "Tools[Configure Windows Firewall...]".
      texts << action->text() + QStringLiteral("[") + menu_texts(action->menu()) +
                   QStringLiteral("]");
    } else {
      texts << action->text();
    }
  }
  return texts.join(QLatin1Char(','));
}

TEST(MainWindow, FirstStartShowsTheDefaults) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  EXPECT_EQ(gui.window()->windowTitle(), "Kestrova3 Bridge");
  EXPECT_EQ(panel.protocol->currentText(), "TCP");
  EXPECT_EQ(panel.tx_port->text(), "5011");
  EXPECT_EQ(panel.exp_ip->text(), "127.0.0.1");
  EXPECT_EQ(panel.rx_port->text(), "5010");
  EXPECT_EQ(panel.api_ip->text(), "0.0.0.0");
  EXPECT_EQ(panel.api_port->text(), "5001");
  EXPECT_FALSE(panel.auto_start->isChecked());
  EXPECT_FALSE(panel.tx_port->isEnabled());
  EXPECT_TRUE(panel.protocol->isEnabled());
  EXPECT_FALSE(panel.protocol->isEditable());
  EXPECT_EQ(panel.status->text(), "Stopped");
  EXPECT_EQ(test::status_colour(gui.window()), "red");
  EXPECT_EQ(panel.status->palette().color(QPalette::WindowText), QColor("red"));
  EXPECT_TRUE(panel.start->isEnabled());
  EXPECT_FALSE(panel.stop->isEnabled());
  // Bearings are not converted by default, so the unit is magnetic; convert_bearings turns it into
  // degrees true, as the test with saved values shows.
  EXPECT_EQ(panel.bearings_unit->text(), QString::fromUtf8("\u00b0M"));
  EXPECT_EQ(panel.bearings_warning->text(), "No magvar");
  EXPECT_EQ(panel.bearings_warning->palette().color(QPalette::WindowText), QColor("red"));
  EXPECT_EQ(panel.depths_unit->text(), "m");
  EXPECT_EQ(panel.expedition_channels->text(), "0");
  EXPECT_EQ(panel.watch_frequency->text(), "--");
  EXPECT_EQ(panel.channels_sent->text(), "0");
  EXPECT_EQ(panel.this_pc->palette().color(QPalette::WindowText), QColor("blue"));
  // The addresses depend on the machine that runs the test, so only the presence of some text can
  // be checked.
  EXPECT_FALSE(panel.this_pc->text().isEmpty());
  // Construction alone must schedule the refresh of the units panel; no event loop has run yet at
  // this point.
  EXPECT_TRUE(test::units_refresh_pending(gui.window()));
  EXPECT_FALSE(gui.bridge().is_running());
  EXPECT_EQ(gui.bridge().api_servers().size(), 0u);
  // The API application exists before Start, although no server is listening with it yet.
  EXPECT_NE(gui.bridge().api_app(), nullptr);
}

TEST(MainWindow, MenusHoldEveryEntryInOrder) {
  TempProgramData data;
  Application gui(data.config_dir());
  // static_cast does no check at run time, so this relies on the window deriving from QMainWindow,
  // which is needed to reach the menu bar.
  auto* frame = static_cast<QMainWindow*>(gui.window());
  const QList<QAction*> menus = frame->menuBar()->actions();
  // Fatal, because the lines below index menus[0] and menus[1].
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->text(), "Menu");
  EXPECT_EQ(menu_texts(menus[0]->menu()),
            "Settings,View Data[Rx Expedition data,Tx KV3 Bridge Data],Open Watch Preview,"
            "Watch and Phone Address...,"
            "Tools[Configure Windows Firewall...]");
  EXPECT_EQ(menus[1]->text(), "Help");
  EXPECT_EQ(menu_texts(menus[1]->menu()), "Help,EULA,|,About");
  EXPECT_FALSE(menus[0]->menu()->isTearOffEnabled());
  EXPECT_FALSE(menus[1]->menu()->isTearOffEnabled());
  EXPECT_EQ(test::menu_entry(gui.window(), "Settings")->text(), "Settings");
  EXPECT_EQ(test::menu_entry(gui.window(), "Configure Windows Firewall...")->text(), "Configure Windows Firewall...");
  EXPECT_EQ(test::menu_entry(gui.window(), "Help")->text(), "Help");
  EXPECT_EQ(test::menu_entry(gui.window(), "EULA")->text(), "EULA");
  EXPECT_EQ(test::menu_entry(gui.window(), "About")->text(), "About");
}

TEST(MainWindow, WindowIsAtLeastTheMinimumSizeAndCannotShrink) {
  TempProgramData data;
  Application gui(data.config_dir());
  QWidget* root = gui.window();
  EXPECT_GE(root->width(), MainWindow::MIN_WIDTH);
  EXPECT_GE(root->height(), MainWindow::MIN_HEIGHT);
  // The minimum is the size the window has now, so it can grow but not shrink; a floor lower than
  // the current size would fail here.
  EXPECT_EQ(root->minimumSize(), root->size());
  // The size hint follows the fonts and texts of the platform, so the window must be large enough
  // for its contents even where they need more than the two constants.
  EXPECT_GE(root->width(), root->sizeHint().width());
  EXPECT_GE(root->height(), root->sizeHint().height());
}

TEST(MainWindow, IconsAreLoadedFromTheResourceFolder) {
  TempProgramData data;
  Application gui(data.config_dir());
  // The build copies assets/ beside the test programs.
  EXPECT_TRUE(gui.icons().path.endsWith("assets/icon-192.ico"));
  EXPECT_FALSE(gui.window()->windowIcon().isNull());
  // A failed load leaves a null image; stopping here avoids a second, misleading failure about its
  // size.
  ASSERT_FALSE(gui.icons().photo.isNull());
  EXPECT_EQ(gui.icons().photo.size(), QSize(512, 512));
}

TEST(MainWindow, SavedUdpEnablesTxPortFromTheStart) {
  TempProgramData data;
  // Both values differ from the defaults of TCP and 5011, so a match proves that they came from
  // the file.
  data.write_config(R"({"expedition_protocol": "UDP", "expedition_tx_port": "6011"})");
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  EXPECT_EQ(panel.protocol->currentText(), "UDP");
  EXPECT_TRUE(panel.tx_port->isEnabled());
  EXPECT_EQ(panel.tx_port->text(), "6011");
}

TEST(MainWindow, SavedValuesFillTheFieldsAndUnits) {
  TempProgramData data;
  // Each value checked below differs from its default, so a setting that was not read cannot pass
  // by chance.
  data.write_config(R"({"expedition_ip": "10.0.0.7", "expedition_port": "6010",
      "api_ip": "127.0.0.1", "api_port": "6001", "auto_start": false,
      "convert_bearings": true, "use_manual_magvar": true, "convert_depth_feet": true})");
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  EXPECT_EQ(panel.exp_ip->text(), "10.0.0.7");
  EXPECT_EQ(panel.rx_port->text(), "6010");
  EXPECT_EQ(panel.api_ip->text(), "127.0.0.1");
  EXPECT_EQ(panel.api_port->text(), "6001");
  EXPECT_EQ(panel.bearings_unit->text(), QString::fromUtf8("\u00b0T"));
  // The file switches the manual variation on without giving a value, which stays at its default
  // "0.0"; that is enough to drop the warning.
  EXPECT_EQ(panel.bearings_warning->text(), "");
  EXPECT_EQ(panel.depths_unit->text(), "ft");
}

TEST(MainWindow, UnitsPanelFollowsTheBoundValuesWithinASecond) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  gui.values().units.convert_depth_feet_var.set(true);
  gui.values().units.use_manual_magvar_var.set(true);
  EXPECT_EQ(panel.depths_unit->text(), "m");  // polled, not notified
  // Running the event loop lets the timed refresh fire. One pass updates the whole panel, so the
  // warning on the next line needs no wait of its own.
  ASSERT_TRUE(test::pump_until([&] { return panel.depths_unit->text() == "ft"; }));
  EXPECT_EQ(panel.bearings_warning->text(), "");
  // The refresh has fired at least once by now, so a pending one shows that it schedules itself
  // again.
  EXPECT_TRUE(test::units_refresh_pending(gui.window()));
}

TEST(MainWindow, ReceivedMagvarClearsTheWarning) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  gui.bridge().data_store().update_channel("MagVar", 2.5, MAGVAR_CHANNEL);
  ASSERT_TRUE(gui.bridge().data_store().get_received_magvar().has_value());
  // Refreshed by a direct call, so the result does not depend on the timer.
  gui.window()->units_panel().update_status_panel();
  EXPECT_EQ(panel.bearings_warning->text(), "");
}

TEST(MainWindow, AMagvarThatIsNotANumberKeepsTheWarning) {
  TempProgramData data;
  Application gui(data.config_dir());
  // Sent in as packet text rather than through update_channel(), so the value takes the way of a
  // received sentence; the warning has to stay whichever step refuses it.
  gui.bridge().interpreter().parse_expedition_packet("#7,93,nan");
  gui.window()->units_panel().update_status_panel();
  EXPECT_EQ(test::MainWindowView(gui.window()).bearings_warning->text(), "No magvar");
}

TEST(MainWindow, ChoosingTheProtocolSwitchesTxPort) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  QComboBox* combo = panel.protocol;
  combo->setCurrentIndex(combo->findText("UDP"));
  // Qt emits activated() only when a user picks an entry, not for setCurrentIndex(), so the test
  // emits it by hand to reach the handler.
  emit combo->activated(combo->currentIndex());
  EXPECT_TRUE(panel.tx_port->isEnabled());
  EXPECT_EQ(gui.values().network.exp_protocol_var.get(), "UDP");
  combo->setCurrentIndex(combo->findText("TCP"));
  emit combo->activated(combo->currentIndex());
  EXPECT_FALSE(panel.tx_port->isEnabled());
}

// ordered_json keeps the keys in the order of the file, where plain json would sort them and hide
// a change of order. A file that is not valid JSON makes parse() throw, which fails the calling
// test.
nlohmann::ordered_json saved_config(const TempProgramData& data) {
  return nlohmann::ordered_json::parse(data.read_config());
}

TEST(MainWindow, ClosingSavesTheFourteenKeysInOrder) {
  TempProgramData data;
  {
    Application gui(data.config_dir());
    const test::MainWindowView panel(gui.window());
    panel.exp_ip->setText("192.168.1.20");
    panel.rx_port->setText(" 5010x ");  // only text until Start: saved as typed
    panel.api_port->setText("6001");
    panel.auto_start->setChecked(true);
    gui.values().units.boatlength_var.set("12.5");
    gui.values().units.convert_bearings_var.set(true);
    // Channel 5 is given before channel 1 on purpose; the saved table is expected in number order.
    gui.bridge().data_store().set_all_channel_precisions({{5, 2}, {1, 0}});
    gui.on_close();
    // on_close() itself must cancel the refresh, before the posted events run and the window goes.
    EXPECT_FALSE(test::units_refresh_pending(gui.window()));
    pump_posted();
    EXPECT_EQ(gui.window(), nullptr);
  }
  const auto config = saved_config(data);
  std::vector<std::string> keys;
  for (const auto& item : config.items()) keys.push_back(item.key());
  // Comparing the whole list catches a missing key, an extra key and a wrong order at once.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "expedition_ip", "expedition_port", "expedition_protocol",
                      "expedition_tx_port", "api_ip", "api_port", "auto_start",
                      "use_boatlengths", "boatlength_m", "convert_bearings", "use_manual_magvar",
                      "manual_magvar", "convert_depth_feet", "channel_precision"}));
  EXPECT_EQ(config["expedition_ip"], "192.168.1.20");
  EXPECT_EQ(config["expedition_port"], " 5010x ");
  EXPECT_EQ(config["expedition_protocol"], "TCP");
  // Saved although the field is disabled under TCP, so a port set for UDP is not lost by working
  // with TCP.
  EXPECT_EQ(config["expedition_tx_port"], "5011");
  EXPECT_EQ(config["api_ip"], "0.0.0.0");
  EXPECT_EQ(config["api_port"], "6001");
  EXPECT_EQ(config["auto_start"], true);
  EXPECT_EQ(config["use_boatlengths"], false);
  EXPECT_EQ(config["boatlength_m"], "12.5");
  EXPECT_EQ(config["convert_bearings"], true);
  EXPECT_EQ(config["use_manual_magvar"], false);
  EXPECT_EQ(config["manual_magvar"], "0.0");
  EXPECT_EQ(config["convert_depth_feet"], false);
  // JSON object keys are strings, so channel 5 with 2 decimals is stored as "5": 2.
  EXPECT_EQ(config["channel_precision"], nlohmann::ordered_json::parse(R"({"1": 0, "5": 2})"));
}

TEST(MainWindow, TextThatIsNotANumberGivesTheStoreTheFallBackAndIsSavedBack) {
  TempProgramData data;
  data.write_config(R"({"use_boatlengths": true, "boatlength_m": "abc",
      "manual_magvar": "east", "channel_precision": {"5": 2, "7": 3}})");
  {
    Application gui(data.config_dir());
    EXPECT_EQ(gui.values().units.boatlength_var.get(), "abc");
    EXPECT_EQ(gui.values().units.manual_magvar_var.get(), "east");
    // Channel 7 asks for 3 decimals, outside the range of 0 to 2, and is dropped rather than
    // clamped to 2. Channel 5 stays, so one bad entry does not cost the table.
    EXPECT_EQ(gui.bridge().data_store().get_all_channel_precisions(),
              (std::map<ChannelNumber, int>{{5, 2}}));
    gui.on_close();
  }
  const auto config = saved_config(data);
  // The text comes back unchanged even though it is no number; closing does not replace it with a
  // default.
  EXPECT_EQ(config["boatlength_m"], "abc");
  EXPECT_EQ(config["manual_magvar"], "east");
  EXPECT_EQ(config["use_boatlengths"], true);
  EXPECT_EQ(config["channel_precision"], nlohmann::ordered_json::parse(R"({"5": 2})"));
}

// Wrong types and odd values: the window opens with what can be used.
TEST(MainWindow, OddSettingsFileOpensTheWindow) {
  // The cases go from valid objects whose values have the wrong type, through a root that is an
  // array, to text that does not parse as JSON.
  const char* files[] = {
      R"({"expedition_port": 5010, "api_port": 5001.5, "auto_start": "yes",
          "expedition_protocol": "udp", "expedition_ip": null, "boatlength_m": 20,
          "channel_precision": ["5", 2], "convert_bearings": 1})",
      R"({"channel_precision": {"x": 1, "12": "2", "13": 1.5, "14": -1, " 15 ": 1},
          "expedition_protocol": 7, "api_ip": {"a": 1}, "manual_magvar": "nan"})",
      R"([1, 2, 3])",
      R"({"expedition_ip": "10.0.0.)",
      "\xff\xfe not json",
      "",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    TempProgramData data;
    data.write_config(file);
    Application gui(data.config_dir());
    const test::MainWindowView panel(gui.window());
    const QString protocol = panel.protocol->currentText();
    EXPECT_TRUE(protocol == "TCP" || protocol == "UDP");
    // Which protocol an odd value leads to is left open here; what matters is that the drop-down,
    // the bound value and the Tx port field agree.
    EXPECT_EQ(gui.values().network.exp_protocol_var.get(), protocol);
    EXPECT_EQ(panel.tx_port->isEnabled(), protocol == "UDP");
    EXPECT_EQ(panel.status->text(), "Stopped");
    for (const auto& [channel, decimals] : gui.bridge().data_store().get_all_channel_precisions()) {
      EXPECT_TRUE(decimals >= 0 && decimals <= 2) << channel;
    }
    gui.on_close();
    // What is saved reads back as a settings file of the right shape.
    const auto config = saved_config(data);
    EXPECT_EQ(config.size(), 14u);
    // The first case stores this port as the number 5010; saving turns it into text, the type the
    // field works with.
    EXPECT_TRUE(config["expedition_port"].is_string());
    EXPECT_TRUE(config["auto_start"].is_boolean());
    EXPECT_TRUE(config["channel_precision"].is_object());
  }
}

// Once, one number too large for a double reset all 14 settings, and the close wrote the
// defaults over the operator's file.
TEST(MainWindow, ANumberTooLargeCostsOnlyItsOwnSetting) {
  TempProgramData data;
  // 1e999 is correct JSON grammar but far above the largest double, about 1.8e308, and nlohmann's
  // parser reports such a number as an error. The setting has to survive as the text "1e999".
  data.write_config(R"({"api_port": "6000", "boatlength_m": 1e999, "use_boatlengths": true})");
  {
    Application gui(data.config_dir());
    EXPECT_EQ(test::MainWindowView(gui.window()).api_port->text(), "6000");
    EXPECT_EQ(gui.values().units.boatlength_var.get(), "1e999");
    EXPECT_TRUE(gui.values().units.use_boatlengths_var.get());
    gui.on_close();
  }
  const auto config = saved_config(data);
  EXPECT_EQ(config["api_port"], "6000");
  EXPECT_EQ(config["boatlength_m"], "1e999");
  EXPECT_EQ(config["use_boatlengths"], true);
  // No copy is made, because a file with one oversized number still counts as readable.
  EXPECT_FALSE(std::filesystem::exists(get_unreadable_config_path(data.config_dir())));
}

// A file that cannot be read at all is copied to config.json.unreadable before the close
// writes over it, and the Rx console says so when it opens.
TEST(MainWindow, AnUnreadableSettingsFileIsKeptBeforeTheFirstSave) {
  TempProgramData data;
  const std::string original = "{\"api_port\": \"6000\", oops}";
  data.write_config(original);
  {
    Application gui(data.config_dir());
    // The port 6000 stands before the syntax error, yet nothing is salvaged from a broken file:
    // every setting takes its default.
    EXPECT_EQ(test::MainWindowView(gui.window()).api_port->text(), "5001");
    // The copy must exist as soon as construction is done, not only at the close, which overwrites
    // the original.
    EXPECT_EQ(test::read_text_file(get_unreadable_config_path(data.config_dir())), original);
    test::open_rx_console(gui);
    test::open_rx_console(gui);  // shown once
    EXPECT_EQ(console_messages(test::rx_console()),
              QStringList{"ERROR: config.json could not be read; the default settings are used "
                          "and the file was kept as config.json.unreadable"});
    gui.on_close();
  }
  EXPECT_EQ(saved_config(data)["api_port"], "5001");
  EXPECT_EQ(test::read_text_file(get_unreadable_config_path(data.config_dir())), original);
}

// A channel table that cannot be read at start-up is said in the Rx console when it opens:
// the first reload runs before there is a console to log it.
TEST(MainWindow, AnUnreadableChannelTableIsSaidWhenTheRxConsoleOpens) {
  TempProgramData data;
  // This test writes no settings file, so the folder may not exist yet.
  std::filesystem::create_directories(data.config_dir());
  test::write_text_file(data.config_dir() / "channels.xml", "<channels><channel id=");
  Application gui(data.config_dir());
  test::open_rx_console(gui);
  const QStringList lines = console_messages(test::rx_console());
  // Fatal, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(lines.size(), 1) << lines.join("|").toStdString();
  EXPECT_TRUE(lines.front().startsWith("ERROR")) << lines.front().toStdString();
  EXPECT_TRUE(lines.front().contains("channels.xml")) << lines.front().toStdString();
  gui.on_close();
}

// What a save killed halfway left in the configuration folder goes at start-up.
TEST(MainWindow, StartUpRemovesStaleTemporaryFilesOfOurOwnSaves) {
  TempProgramData data;
  data.write_config(R"({"api_port": "6000"})");
  const auto folder = data.config_dir();
  // Three files separate the two conditions for removal: this one has the name of our own saves
  // and is old, the next has such a name but is new, and the third is old but has a foreign name.
  // Only the first may go.
  const auto stale = folder / ".config.json.tmp-4242-1-99-0";
  // A recent temporary file could belong to a save that is still running, so its age protects it.
  const auto fresh = folder / ".channels.xml.tmp-4242-2-99-0";
  const auto other = folder / "notes.tmp-1-2-3-4";
  for (const auto& path : {stale, fresh, other}) test::write_text_file(path, "half");
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
  // Set after the files are written, since writing gives them the current time; five minutes back
  // counts as stale.
  std::filesystem::last_write_time(stale, old);
  std::filesystem::last_write_time(other, old);
  Application gui(data.config_dir());
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(fresh));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(test::MainWindowView(gui.window()).api_port->text(), "6000");
}

// When not even a copy can be kept, the close does not write over the file.
TEST(MainWindow, AnUnreadableSettingsFileThatCannotBeCopiedIsNotSavedOver) {
  TempProgramData data;
  const std::string original = "not json";
  data.write_config(original);
  // A folder stands where the copy would go. A file cannot be copied over it, and because it is
  // not empty a plain remove would fail too.
  std::filesystem::create_directories(get_unreadable_config_path(data.config_dir()) / "in the way");
  {
    Application gui(data.config_dir());
    test::open_rx_console(gui);
    EXPECT_EQ(console_messages(test::rx_console()),
              QStringList{"ERROR: config.json could not be read or copied; the default settings "
                          "are used and will not be saved over it"});
    gui.on_close();
  }
  EXPECT_EQ(data.read_config(), original);
}

TEST(MainWindow, NumbersStoredForTextKeysAreShownAsText) {
  TempProgramData data;
  data.write_config(R"({"expedition_port": 5010, "api_port": 6001, "auto_start": "yes"})");
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  EXPECT_EQ(panel.rx_port->text(), "5010");
  EXPECT_EQ(panel.api_port->text(), "6001");
  // The text "yes" is not a boolean, so the box keeps its default of off.
  EXPECT_FALSE(panel.auto_start->isChecked());
}

// The drop-down shows what the link would use: "udp" in any case is UDP, anything else TCP;
// and that is what is saved back.
TEST(MainWindow, TheSavedProtocolIsMatchedToTheDropDownInAnyCase) {
  // Case is ignored but spaces are not trimmed: "Udp" selects UDP, while " udp" falls back to TCP.
  const std::pair<const char*, const char*> cases[] = {
      {"udp", "UDP"}, {"Udp", "UDP"}, {"UDP", "UDP"}, {"tcp", "TCP"},
      {"TCP", "TCP"}, {" udp", "TCP"}, {"bogus", "TCP"}, {"", "TCP"},
  };
  for (const auto& [saved, shown] : cases) {
    SCOPED_TRACE(saved);
    TempProgramData data;
    // The value is pasted into the JSON without escaping, so a new case must not contain quotes or
    // backslashes.
    data.write_config(std::string(R"({"expedition_protocol": ")") + saved + R"("})");
    Application gui(data.config_dir());
    const test::MainWindowView panel(gui.window());
    EXPECT_EQ(panel.protocol->currentText(), shown);
    EXPECT_EQ(gui.values().network.exp_protocol_var.get(), shown);
    // Converted to std::string so that the characters are compared and not two pointers.
    EXPECT_EQ(panel.tx_port->isEnabled(), std::string(shown) == "UDP");
    gui.on_close();
    EXPECT_EQ(saved_config(data)["expedition_protocol"], shown);
  }
}

TEST(MainWindow, CloseRequestOfTheWindowManagerRunsTheCloseStep) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  // Must come before the close request, which otherwise would not be routed to the step that saves
  // the settings.
  gui.install_close_handler();
  panel.api_port->setText("7001");
  gui.window()->show();
  // QPointer turns null when the widget is destroyed, so the wait below can poll it without
  // touching freed memory.
  QPointer<QWidget> root = gui.window();
  EXPECT_TRUE(root->close() || true);
  ASSERT_TRUE(test::pump_until([&] { return root.isNull(); }));
  EXPECT_EQ(gui.window(), nullptr);
  EXPECT_EQ(saved_config(data)["api_port"], "7001");
  // The entry points still accept work, and drop it.
  gui.log("after close");
  gui.update_stats();
  // Runs whatever the two calls posted, with no window left to receive it.
  pump_posted();
}

TEST(MainWindow, AFailedSaveIsSilent) {
  TempProgramData data;
  // A folder where config.json should be: the write cannot succeed.
  std::filesystem::create_directories(data.config_path());
  Application gui(data.config_dir());
  gui.on_close();
  pump_posted();
  // The failed write must not keep the window from closing.
  EXPECT_EQ(gui.window(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(data.config_path()));
}

// The window drawn offscreen; with KV3_SCREENSHOT_DIR set, also written there as PNG files
// for a person to look at.
TEST(MainWindow, DrawsOffscreen) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  gui.window()->show();
  pump_posted();
  const QPixmap shot = gui.window()->grab();
  // grab() returns device pixels, so it equals the logical window size at a device pixel ratio of
  // 1.
  EXPECT_EQ(shot.size(), gui.window()->size());
  if (const char* dir = std::getenv("KV3_SCREENSHOT_DIR")) {
    shot.save(QString::fromLocal8Bit(dir) + "/main_window.png");
    // Opened before the lines below are logged, so that they appear in the picture.
    test::open_rx_console(gui);
    gui.log("Connecting to Expedition at 127.0.0.1:5010");
    gui.on_packet("INFO", "Connected to Expedition at 127.0.0.1:5010");
    gui.on_packet("127.0.0.1", "#0,1,5.43,2,12.1*3A");
    pump_posted();
    test::rx_console()->grab().save(QString::fromLocal8Bit(dir) + "/rx_console.png");
    panel.protocol->setCurrentText("UDP");
    // The server is really started further down, so each port is a free one and does not collide
    // with a running program; the fields must be filled before start_server().
    panel.rx_port->setText(QString::number(test::free_port()));
    panel.tx_port->setText(QString::number(test::free_port()));
    panel.api_ip->setText("127.0.0.1");
    panel.api_port->setText(QString::number(test::free_port()));
    gui.window()->network_panel().start_server();
    pump_posted();
    gui.window()->grab().save(QString::fromLocal8Bit(dir) + "/main_window_running.png");
  }
}

}  // namespace
}  // namespace kv3
