// Menu > "Open Watch Preview": enabled once an API server serves, it opens the preview page
// of the server that serves the KV3 Port, on this PC's loopback address. The browser is a
// recorder.

#include <QTest>

#include <string>
#include <vector>

#include "gui/main_window/application.h"
#include "gui/platform/url_opener.h"
#include "gui_test_support.h"
#include "main_window_view.h"

namespace kv3 {
namespace {

using test::free_port;
using test::MessageBoxRecorder;
using test::pump_posted;
using test::TempProgramData;

// Starts real API servers through the window's network panel, then checks when the menu entry is
// enabled and which address it opens. UrlRecorder makes itself the program's URL opener for its
// lifetime, keeps every URL it is asked to open and answers with `succeed`, so a test can play a
// PC without a browser. The fixture fills in the address fields, starts the bridge and handles
// posted events before a test looks at the menu. API servers outlive stop_server, so stopping and
// starting again collects several in one bridge.
class UrlRecorder final : public UrlOpener {
 public:
  UrlRecorder() { set_url_opener(this); }
  // Unregisters before the object dies, so no opener is left pointing at a destroyed recorder.
  ~UrlRecorder() override { set_url_opener(nullptr); }
  bool open(const QUrl& url) override {
    urls.push_back(url.toString());
    return succeed;
  }
  std::vector<QString> urls;
  bool succeed = true;
};

// The order of the members matters: gui_ needs the config folder of programdata_, and being last
// it is built after the two recorders and destroyed before them.
class WatchPreviewEntry : public ::testing::Test {
 protected:
  void start(const QString& api_ip, int api_port) { start_on(gui_, api_ip, api_port); }
  // Takes the Application as a parameter so that a test can also start a second one beside gui_.
  static void start_on(Application& gui, const QString& api_ip, int api_port) {
    test::MainWindowView view(gui.window());
    view.exp_ip->setText(QStringLiteral("127.0.0.1"));
    view.rx_port->setText(QString::number(free_port()));  // nothing listens: the link retries
    view.api_ip->setText(api_ip);
    view.api_port->setText(QString::number(api_port));
    gui.window()->network_panel().start_server();
    pump_posted();
  }
  // The page the entry opens, as the Bridge chooses it for the typed KV3 Port.
  QString preview_url() {
    // Reads the port field at the moment of the call, so a changed field changes the answer
    // without a new start.
    return QString::fromStdString(gui_.bridge().watch_preview_url(
        test::MainWindowView(gui_.window()).api_port->text().toStdString()));
  }
  // Changes only the typed port; no server is started or stopped.
  void set_api_port(int port) {
    test::MainWindowView(gui_.window()).api_port->setText(QString::number(port));
  }

  TempProgramData programdata_;
  MessageBoxRecorder boxes_;
  UrlRecorder browser_;
  Application gui_{programdata_.config_dir()};
};

TEST_F(WatchPreviewEntry, IsDisabledUntilAnApiServerServesAndStaysEnabledAfterStop) {
  ASSERT_TRUE(test::menu_entry(gui_.window(), "Open Watch Preview"));
  EXPECT_EQ(test::menu_entry(gui_.window(), "Open Watch Preview")->text(), "Open Watch Preview");
  EXPECT_FALSE(test::menu_entry(gui_.window(), "Open Watch Preview")->isEnabled());
  EXPECT_TRUE(preview_url().isEmpty());

  const int port = free_port();
  start(QStringLiteral("127.0.0.1"), port);
  ASSERT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_TRUE(test::menu_entry(gui_.window(), "Open Watch Preview")->isEnabled());

  gui_.window()->network_panel().stop_server();  // the API server goes on serving
  EXPECT_TRUE(test::menu_entry(gui_.window(), "Open Watch Preview")->isEnabled());
  test::menu_entry(gui_.window(), "Open Watch Preview")->trigger();
  // Comparing the whole list also proves that one click opens exactly one page.
  EXPECT_EQ(browser_.urls,
            std::vector<QString>{QStringLiteral("http://127.0.0.1:%1/preview").arg(port)});
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WatchPreviewEntry, AServerOnEveryAddressIsOpenedOnLoopbackAndTheKv3PortChoosesAmongServers) {
  const int first = free_port();
  start(QStringLiteral("0.0.0.0"), first);
  gui_.window()->network_panel().stop_server();
  const int second = free_port();
  // The first server still holds its port, so this start adds a second one on a port of its own.
  start(QStringLiteral("127.0.0.1"), second);
  ASSERT_EQ(gui_.bridge().api_servers().size(), 2u);
  EXPECT_EQ(preview_url(), QStringLiteral("http://127.0.0.1:%1/preview").arg(second));

  gui_.window()->network_panel().stop_server();
  set_api_port(first);
  EXPECT_EQ(preview_url(), QStringLiteral("http://127.0.0.1:%1/preview").arg(first));
}

TEST_F(WatchPreviewEntry, AServerOnOneOtherAddressIsOpenedOnThatAddress) {
  const int port = free_port();
  start(QStringLiteral("127.0.0.2"), port);  // a loopback address, but not 127.0.0.1
  ASSERT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_EQ(preview_url(), QStringLiteral("http://127.0.0.2:%1/preview").arg(port));
}

TEST_F(WatchPreviewEntry, AServerThatCouldNotStartLeavesItDisabled) {
  const int port = free_port();
  TempProgramData other_programdata;
  Application other(other_programdata.config_dir());  // another program on that port
  start_on(other, QStringLiteral("127.0.0.1"), port);
  // Makes sure the port is really taken; otherwise the start below could succeed and the test
  // would prove nothing.
  ASSERT_EQ(other.bridge().api_servers().size(), 1u);

  start(QStringLiteral("127.0.0.1"), port);
  // A server that failed to listen is not kept in the list, and so cannot enable the entry.
  EXPECT_EQ(gui_.bridge().api_servers().size(), 0u);
  EXPECT_FALSE(test::menu_entry(gui_.window(), "Open Watch Preview")->isEnabled());
}

TEST_F(WatchPreviewEntry, WithoutABrowserTheOperatorIsToldTheAddress) {
  const int port = free_port();
  start(QStringLiteral("127.0.0.1"), port);
  // From here the recorder still notes the URL but reports that it could not be opened.
  browser_.succeed = false;
  test::menu_entry(gui_.window(), "Open Watch Preview")->trigger();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::warning);
  EXPECT_EQ(boxes_.boxes[0].title, "Watch Preview");
  EXPECT_TRUE(boxes_.boxes[0].text.contains(QStringLiteral("http://127.0.0.1:%1/preview").arg(port)));
}

}  // namespace
}  // namespace kv3
