// Menu > "Open Watch Preview": enabled once an API server serves, it opens the preview page
// of the server that serves the KV3 Port, on this PC's loopback address. The browser is a
// recorder.

#include <QTest>

#include <string>
#include <vector>

#include "gui/main_window/main_window.h"
#include "gui/platform/url_opener.h"
#include "gui_test_support.h"
#include "main_window_view.h"

namespace kv3 {
namespace {

using test::free_port;
using test::MessageBoxRecorder;
using test::pump_posted;
using test::TempProgramData;

class UrlRecorder final : public UrlOpener {
 public:
  UrlRecorder() { set_url_opener(this); }
  ~UrlRecorder() override { set_url_opener(nullptr); }
  bool open(const QUrl& url) override {
    urls.push_back(url.toString());
    return succeed;
  }
  std::vector<QString> urls;
  bool succeed = true;
};

class WatchPreviewEntry : public ::testing::Test {
 protected:
  void start(const QString& api_ip, int api_port) { start_on(gui_, api_ip, api_port); }
  static void start_on(ExpeditionServerGUI& gui, const QString& api_ip, int api_port) {
    test::MainWindowView view(gui.root());
    view.exp_ip->setText(QStringLiteral("127.0.0.1"));
    view.rx_port->setText(QString::number(free_port()));  // nothing listens: the link retries
    view.api_ip->setText(api_ip);
    view.api_port->setText(QString::number(api_port));
    gui.start_server();
    pump_posted();
  }
  void set_api_port(int port) {
    test::MainWindowView(gui_.root()).api_port->setText(QString::number(port));
  }

  TempProgramData programdata_;
  MessageBoxRecorder boxes_;
  UrlRecorder browser_;
  ExpeditionServerGUI gui_{programdata_.config_dir()};
};

TEST_F(WatchPreviewEntry, IsDisabledUntilAnApiServerServesAndStaysEnabledAfterStop) {
  ASSERT_TRUE(gui_.preview_action());
  EXPECT_EQ(gui_.preview_action()->text(), "Open Watch Preview");
  EXPECT_FALSE(gui_.preview_action()->isEnabled());
  EXPECT_TRUE(gui_.watch_preview_url().isEmpty());

  const int port = free_port();
  start(QStringLiteral("127.0.0.1"), port);
  ASSERT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_TRUE(gui_.preview_action()->isEnabled());

  gui_.stop_server();  // the API server goes on serving
  EXPECT_TRUE(gui_.preview_action()->isEnabled());
  gui_.preview_action()->trigger();
  EXPECT_EQ(browser_.urls,
            std::vector<QString>{QStringLiteral("http://127.0.0.1:%1/preview").arg(port)});
  EXPECT_TRUE(boxes_.boxes.empty());
}

TEST_F(WatchPreviewEntry, AServerOnEveryAddressIsOpenedOnLoopbackAndTheKv3PortChoosesAmongServers) {
  const int first = free_port();
  start(QStringLiteral("0.0.0.0"), first);
  gui_.stop_server();
  const int second = free_port();
  start(QStringLiteral("127.0.0.1"), second);
  ASSERT_EQ(gui_.bridge().api_servers().size(), 2u);
  EXPECT_EQ(gui_.watch_preview_url(), QStringLiteral("http://127.0.0.1:%1/preview").arg(second));

  gui_.stop_server();
  set_api_port(first);
  EXPECT_EQ(gui_.watch_preview_url(), QStringLiteral("http://127.0.0.1:%1/preview").arg(first));
}

TEST_F(WatchPreviewEntry, AServerOnOneOtherAddressIsOpenedOnThatAddress) {
  const int port = free_port();
  start(QStringLiteral("127.0.0.2"), port);  // a loopback address, but not 127.0.0.1
  ASSERT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_EQ(gui_.watch_preview_url(), QStringLiteral("http://127.0.0.2:%1/preview").arg(port));
}

TEST_F(WatchPreviewEntry, AServerThatCouldNotStartLeavesItDisabled) {
  const int port = free_port();
  TempProgramData other_programdata;
  ExpeditionServerGUI other(other_programdata.config_dir());  // another program on that port
  start_on(other, QStringLiteral("127.0.0.1"), port);
  ASSERT_EQ(other.bridge().api_servers().size(), 1u);

  start(QStringLiteral("127.0.0.1"), port);
  EXPECT_EQ(gui_.bridge().api_servers().size(), 0u);
  EXPECT_FALSE(gui_.preview_action()->isEnabled());
}

TEST_F(WatchPreviewEntry, WithoutABrowserTheOperatorIsToldTheAddress) {
  const int port = free_port();
  start(QStringLiteral("127.0.0.1"), port);
  browser_.succeed = false;
  gui_.open_watch_preview();
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::warning);
  EXPECT_EQ(boxes_.boxes[0].title, "Watch Preview");
  EXPECT_TRUE(boxes_.boxes[0].text.contains(QStringLiteral("http://127.0.0.1:%1/preview").arg(port)));
}

}  // namespace
}  // namespace kv3
