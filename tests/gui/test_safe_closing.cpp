// Ending the program while sentences arrive and the watch polls: the operator's close,
// SIGINT and SIGTERM all save the settings and end without a crash or a hang. Run under
// AddressSanitizer and ThreadSanitizer too.

#include <QGuiApplication>
#include <QTimer>

#include <csignal>

#include <nlohmann/json.hpp>

#include "gui/main_window/application.h"
#include "gui/platform/signal_closer.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "traffic.h"

namespace kv3 {
namespace {

using test::console_messages;
using test::pump_until;
using test::TempProgramData;

enum class Ending { operator_close, sigint, sigterm, close_step_directly };

const char* name_of(Ending ending) {
  switch (ending) {
    case Ending::operator_close: return "operator close";
    case Ending::sigint: return "SIGINT";
    case Ending::sigterm: return "SIGTERM";
    case Ending::close_step_directly: return "on_close";
  }
  return "";
}

void end_program(Application& gui, Ending ending) {
  switch (ending) {
    case Ending::operator_close: gui.window()->close(); break;
    case Ending::sigint: std::raise(SIGINT); break;
    case Ending::sigterm: std::raise(SIGTERM); break;
    case Ending::close_step_directly: gui.on_close(); break;
  }
}

// Whether SIGINT and SIGTERM close the window on this platform (not on Windows, where raising
// them would end the test program at once).
bool signals_close_the_window() {
  const SignalCloser probe([] {});
  return probe.is_active();
}

bool is_signal(Ending ending) { return ending == Ending::sigint || ending == Ending::sigterm; }

std::string saved_api_port(const TempProgramData& data) {
  const auto text = data.read_config();
  if (text.empty()) return {};
  return nlohmann::json::parse(text).value("api_port", "");
}

TEST(SafeClosing, SignalsCloseTheWindowAsTheOperatorDoes) {
  if (!signals_close_the_window()) GTEST_SKIP() << "no close signals on this platform";
  for (Ending ending : {Ending::sigint, Ending::sigterm}) {
    SCOPED_TRACE(name_of(ending));
    TempProgramData data;
    Application gui(data.config_dir());
    const test::MainWindowView panel(gui.window());
    gui.install_close_handler();
    panel.api_port->setText("6123");
    QPointer<QWidget> root = gui.window();
    end_program(gui, ending);
    ASSERT_TRUE(pump_until([&] { return root.isNull(); }));
    EXPECT_EQ(saved_api_port(data), "6123");
  }
  // The handlers are gone with the window: the default action is back.
  EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), SIG_DFL);
}

TEST(SafeClosing, ASessionEndSavesTheSettingsAndLeavesTheWindowOpen) {
  TempProgramData data;
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  gui.install_close_handler();
  panel.api_port->setText("6124");
  gui.save_for_session_end();
  EXPECT_EQ(saved_api_port(data), "6124");
  EXPECT_NE(gui.window(), nullptr);  // not closed: the session end may yet be cancelled
#ifndef QT_NO_SESSIONMANAGER
  // The session manager's request reaches it (a Windows logoff sends no signal).
  EXPECT_TRUE(QObject::disconnect(qApp, &QGuiApplication::commitDataRequest, gui.window(), nullptr));
#endif
}

TEST(SafeClosing, ARepeatedSignalWhileClosingIsHarmless) {
  if (!signals_close_the_window()) GTEST_SKIP() << "no close signals on this platform";
  TempProgramData data;
  Application gui(data.config_dir());
  gui.install_close_handler();
  QPointer<QWidget> root = gui.window();
  std::raise(SIGTERM);
  std::raise(SIGINT);
  ASSERT_TRUE(pump_until([&] { return root.isNull(); }));
  EXPECT_EQ(saved_api_port(data), "5001");
}

TEST(SafeClosing, EndingUnderTrafficNeverCrashesOrHangs) {
  for (Ending ending : {Ending::operator_close, Ending::sigint, Ending::sigterm,
                        Ending::close_step_directly}) {
    if (is_signal(ending) && !signals_close_the_window()) continue;
    SCOPED_TRACE(name_of(ending));
    TempProgramData data;
    test::FakeExpedition expedition(400.0);
    ASSERT_TRUE(expedition.started());
    const int api_port = test::free_port();
    std::unique_ptr<test::FakeWatches> watches;
    {
      Application gui(data.config_dir());
      const test::MainWindowView panel(gui.window());
      gui.install_close_handler();
      panel.rx_port->setText(QString::number(expedition.port()));
      panel.api_ip->setText("127.0.0.1");
      panel.api_port->setText(QString::number(api_port));
      test::open_rx_console(gui);
      test::open_tx_console(gui);
      gui.window()->network_panel().start_server();
      ASSERT_TRUE(gui.bridge().is_running());
      watches = std::make_unique<test::FakeWatches>(api_port, 3, std::chrono::microseconds(0));
      // Sentences reach the store and requests reach the Tx console.
      ASSERT_TRUE(pump_until([&] {
        return panel.expedition_channels->text().toInt() > 5 && watches->answered() > 20 &&
               console_messages(test::tx_console()).size() > 20;
      }));
      QPointer<QWidget> root = gui.window();
      end_program(gui, ending);
      ASSERT_TRUE(pump_until([&] { return root.isNull(); }));
      EXPECT_EQ(saved_api_port(data), std::to_string(api_port));
      // The object goes while the watches still poll and Expedition still sends.
    }
    watches->stop();
    expedition.stop();
  }
}

TEST(SafeClosing, StopAndStartUnderTrafficKeepsTheLinkWhole) {
  TempProgramData data;
  test::FakeExpedition expedition(400.0);
  ASSERT_TRUE(expedition.started());
  const int api_port = test::free_port();
  Application gui(data.config_dir());
  const test::MainWindowView panel(gui.window());
  panel.rx_port->setText(QString::number(expedition.port()));
  panel.api_ip->setText("127.0.0.1");
  panel.api_port->setText(QString::number(api_port));
  test::open_rx_console(gui);
  test::FakeWatches watches(api_port, 2, std::chrono::microseconds(0));
  for (int i = 0; i < 5; ++i) {
    gui.window()->network_panel().start_server();
    ASSERT_TRUE(gui.bridge().is_running());
    const long long before = expedition.sent();
    ASSERT_TRUE(pump_until([&] { return expedition.sent() > before + 20; }));
    gui.window()->network_panel().stop_server();
  }
  gui.window()->network_panel().start_server();
  const long long answered = watches.answered();
  ASSERT_TRUE(pump_until([&] { return watches.answered() > answered + 10; }));
  EXPECT_EQ(gui.bridge().api_servers().size(), 1u);
  gui.on_close();
}

TEST(SafeClosing, RunReturnsWhenTheWindowIsClosedAndAutoStartRuns) {
  TempProgramData data;
  const int api_port = test::free_port();
  data.write_config(R"({"auto_start": true, "api_ip": "127.0.0.1", "api_port": ")" +
                    std::to_string(api_port) + R"(", "expedition_port": ")" +
                    std::to_string(test::free_port()) + R"("})");
  Application gui(data.config_dir());
  bool was_running = false;
  // Started by Auto Start about 100 ms after the loop began; then the operator closes.
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (!gui.window()) return;
    if (gui.bridge().is_running()) {
      was_running = true;
      gui.window()->close();
    }
  });
  probe.start(10);
  QTimer guard;  // a hang would fail the test, not block it
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (gui.window()) gui.window()->close();
  });
  guard.start(15000);
  EXPECT_EQ(gui.run(), 0);
  EXPECT_TRUE(was_running);
  EXPECT_EQ(gui.window(), nullptr);
  EXPECT_EQ(saved_api_port(data), std::to_string(api_port));
  EXPECT_EQ(gui.bridge().api_servers().size(), 1u);
}

}  // namespace
}  // namespace kv3
