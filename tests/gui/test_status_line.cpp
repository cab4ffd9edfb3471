// The state line after the status and the status tooltip: "Running" stays green, and what
// the running bridge is doing follows the link's reports and the store's "connected".
// Real sockets on 127.0.0.1: a fake Expedition, a port held by another server.

#include <algorithm>
#include <QPalette>
#include <QTest>

#include "api/api_server.h"
#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "traffic.h"

namespace kv3 {
namespace {

using test::console_messages;
using test::free_port;
using test::pump_until;
using test::TempProgramData;

TEST(StatusLine, TextForEachState) {
  const struct {
    RunState state;
    const char* text;
  } cases[] = {
      {{false, true, true, true, ""}, ""},
      {{true, true, false, false, ""}, "\u00b7 waiting for Expedition"},
      {{true, true, false, true, ""}, "\u00b7 waiting for Expedition"},  // the store's old data
      {{true, true, true, true, ""}, "\u00b7 receiving"},
      {{true, true, true, false, ""}, "\u00b7 no data for 5 s"},
      {{true, false, true, true, ""}, "\u00b7 watch API not serving"},
      {{true, false, false, false, ""}, "\u00b7 watch API not serving"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_line_text(c.state), QString::fromUtf8(c.text))
        << c.state.running << c.state.api_serving << c.state.sentence_seen
        << c.state.store_connected;
  }
}

class StatusLineTest : public ::testing::Test {
 protected:
  void start(int exp_port, int api_port) {
    panel_.rx_port->setText(QString::number(exp_port));
    panel_.api_ip->setText("127.0.0.1");
    panel_.api_port->setText(QString::number(api_port));
    gui_.window()->network_panel().start_server();
    ASSERT_TRUE(gui_.bridge().is_running());
  }
  QString state() const { return state_label_->text(); }
  QString tooltip() const { return panel_.status->toolTip(); }
  void expect_running_in_green() const {
    EXPECT_EQ(panel_.status->text(), "Running");
    EXPECT_EQ(panel_.status->palette().color(QPalette::WindowText), QColor("green"));
  }

  TempProgramData data_;
  Application gui_{data_.config_dir()};
  const test::MainWindowView panel_{gui_.window()};
  QPointer<QLabel> state_label_{test::named<QLabel>(gui_.window(), "status_state")};
};

TEST_F(StatusLineTest, StoppedShowsNoState) {
  EXPECT_EQ(state(), "");
  EXPECT_EQ(tooltip(), "Stopped: Start connects to Expedition and serves the watch.");
}

TEST_F(StatusLineTest, WaitingWhileExpeditionCannotBeReached) {
  const int nobody = free_port();  // nothing listens there
  start(nobody, free_port());
  expect_running_in_green();
  EXPECT_EQ(state(), "\u00b7 waiting for Expedition");
  // The link's reason reaches the tooltip without opening the Rx console.
  const QString refused = "[ERROR] Connection refused to 127.0.0.1:" + QString::number(nobody);
  ASSERT_TRUE(pump_until([&] { return tooltip().contains(refused); })) << tooltip().toStdString();
  EXPECT_TRUE(tooltip().startsWith("Waiting for Expedition: no sentence has arrived since Start."));
  EXPECT_EQ(state(), "\u00b7 waiting for Expedition");
  EXPECT_EQ(state_label_->toolTip(), tooltip());
}

TEST_F(StatusLineTest, ReceivingThenNoDataWhenExpeditionFallsSilent) {
  test::FakeExpedition expedition(50.0);
  ASSERT_TRUE(expedition.started());
  const int api_port = free_port();
  start(expedition.port(), api_port);
  ASSERT_TRUE(pump_until([&] { return state() == "\u00b7 receiving"; }));
  expect_running_in_green();
  EXPECT_TRUE(tooltip().contains("Receiving: Expedition's data is arriving."));
  EXPECT_TRUE(tooltip().contains("The watch API is serving on http://127.0.0.1:" +
                                 QString::number(api_port) + "."));
  EXPECT_FALSE(tooltip().contains("Latest link messages:"));  // noise while data arrives
  expedition.stop();
  // The store counts 5 seconds without a value as not connected.
  ASSERT_TRUE(pump_until([&] { return state() == "\u00b7 no data for 5 s"; }));
  expect_running_in_green();
  EXPECT_TRUE(tooltip().contains("Latest link messages:\n")) << tooltip().toStdString();
}

TEST_F(StatusLineTest, ATakenApiPortSaysTheWatchApiIsNotServing) {
  const int api_port = free_port();
  ApiServer other(create_watch_api(gui_.bridge().data_store()), "127.0.0.1", api_port);
  ASSERT_TRUE(other.start());
  test::open_rx_console(gui_);
  start(free_port(), api_port);
  expect_running_in_green();
  EXPECT_EQ(state(), "\u00b7 watch API not serving");
  EXPECT_EQ(state_label_->palette().color(QPalette::WindowText), QColor("red"));
  const QString url = "http://127.0.0.1:" + QString::number(api_port);
  EXPECT_TRUE(tooltip().contains("The watch API is not serving: " + url + " could not be opened"));
  test::pump_posted();
  const QStringList messages = console_messages(test::rx_console());
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const QString& line) {
    return line.startsWith("ERROR: KV3 API could not listen on 127.0.0.1:" +
                           QString::number(api_port) + ": ");
  })) << messages.join("\n").toStdString();
}

// The refresh sets the colour only when it changes: it still turns back from red.
TEST_F(StatusLineTest, TheRedStateLineTurnsBackOnceTheWatchApiServes) {
  const int api_port = free_port();
  ApiServer other(create_watch_api(gui_.bridge().data_store()), "127.0.0.1", api_port);
  ASSERT_TRUE(other.start());
  start(free_port(), api_port);
  EXPECT_EQ(state_label_->palette().color(QPalette::WindowText), QColor("red"));
  gui_.window()->network_panel().stop_server();
  start(free_port(), free_port());
  EXPECT_EQ(state(), "\u00b7 waiting for Expedition");
  EXPECT_EQ(state_label_->palette().color(QPalette::WindowText),
            QApplication::palette(state_label_).color(QPalette::WindowText));
}

// The reason was once only in a tooltip: the window says it in words under the status, and
// the window grows by that line while it shows.
TEST_F(StatusLineTest, WhyTheWatchApiIsNotServingIsSaidInTheWindow) {
  const int api_port = free_port();
  EXPECT_TRUE(panel_.api_failure->isHidden());
  const int height_before = gui_.window()->height();
  {
    ApiServer other(create_watch_api(gui_.bridge().data_store()), "127.0.0.1", api_port);
    ASSERT_TRUE(other.start());
    start(free_port(), api_port);
    EXPECT_FALSE(panel_.api_failure->isHidden());
    const QString failure = panel_.api_failure->text();
    EXPECT_TRUE(failure.startsWith("KV3 Port " + QString::number(api_port) +
                                   " could not be opened on 127.0.0.1: "))
        << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(
        ". Another program may use the port, or the address is not one of this PC's."));
    EXPECT_EQ(panel_.api_failure->palette().color(QPalette::WindowText), QColor("red"));
    EXPECT_GT(gui_.window()->height(), height_before);
    if (const char* dir = std::getenv("KV3_SCREENSHOT_DIR")) {
      gui_.window()->show();
      test::pump_posted();
      gui_.window()->grab().save(QString::fromLocal8Bit(dir) + "/main_window_api_failure.png");
    }
    QTest::mouseClick(panel_.stop, Qt::LeftButton);  // the rows moved, and still answer
    EXPECT_FALSE(gui_.bridge().is_running());
  }
  test::pump_posted();  // a shown window takes its new size from the window system
  EXPECT_TRUE(panel_.api_failure->isHidden());
  EXPECT_EQ(gui_.window()->height(), height_before);
}

// This window's own earlier server on another address of the same port: the system refuses
// the new address because of it, and the window says so rather than blame another program.
TEST_F(StatusLineTest, AnEarlierServerOfThisWindowOnAnotherAddressIsNamed) {
  const int api_port = free_port();
  start(free_port(), api_port);  // serves 127.0.0.1 until the program ends
  EXPECT_TRUE(panel_.api_failure->isHidden());
  gui_.window()->network_panel().stop_server();
  panel_.api_ip->setText("0.0.0.0");
  gui_.window()->network_panel().start_server();
  ASSERT_TRUE(gui_.bridge().is_running());
  ASSERT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_EQ(state(), "\u00b7 watch API not serving");
  const QString port = QString::number(api_port);
  EXPECT_EQ(panel_.api_failure->text(),
            "KV3 Port " + port + " is still served on 127.0.0.1 by this program's earlier "
            "Start, which keeps it until the program ends: the watch finds it there. Restart "
            "the program to serve 0.0.0.0:" + port + ".");
  EXPECT_FALSE(panel_.api_failure->isHidden());
}

TEST_F(StatusLineTest, StopClearsTheStateAndAStartBeginsAfresh) {
  test::FakeExpedition expedition(50.0);
  ASSERT_TRUE(expedition.started());
  start(expedition.port(), free_port());
  ASSERT_TRUE(pump_until([&] { return state() == "\u00b7 receiving"; }));
  gui_.window()->network_panel().stop_server();
  EXPECT_EQ(state(), "");
  EXPECT_TRUE(tooltip().startsWith("Stopped"));
  expedition.stop();
  // Nothing arrives for the new Start: it waits, whatever the store still holds.
  start(free_port(), free_port());
  EXPECT_EQ(state(), "\u00b7 waiting for Expedition");
  EXPECT_FALSE(tooltip().contains("[INFO] Connected"));  // the last Start's messages are gone
}

}  // namespace
}  // namespace kv3
