// "Watch and Phone Address": the URLs it shows for each of this PC's addresses, the QR code a
// phone's camera reads (decoded from a screenshot by zbarimg, a real decoder), and its texts
// following Start and Stop, on its own and from the main window's menu.

#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include "browser/child_process.h"
#endif
#include "gui/dialogs/address_window.h"
#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::pump_posted;

// The texts of every QR code zbarimg finds in the image, sorted.
std::vector<std::string> decoded_codes(const QImage& image) {
#ifdef _WIN32
  (void)image;
  return {};
#else
  test::TempDir dir;
  const std::string file = (dir.path() / "screenshot.png").string();
  EXPECT_TRUE(image.save(QString::fromStdString(file)));
  std::vector<std::string> codes;
  // Raw output is the bare text without a symbology prefix. All symbologies are switched off and
  // QR alone switched on again, so nothing else in the screenshot can be read as a bar code. The
  // quotes keep a path with spaces in one piece.
  FILE* pipe = popen(("zbarimg --raw -q -Sdisable -Sqrcode.enable '" + file + "'").c_str(), "r");
  if (!pipe) return codes;
  char buffer[1024];
  // One read takes at most 1023 characters, far more than the URLs here, so a code's text arrives
  // whole. The line ending is stripped before comparing, and blank lines are not codes.
  while (fgets(buffer, sizeof(buffer), pipe)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) codes.push_back(line);
  }
  pclose(pipe);
  std::sort(codes.begin(), codes.end());
  return codes;
#endif
}

// The cases that read a screenshot's codes with zbarimg.
class AddressWindowScreenshot : public testing::Test {
 protected:
  // A skip raised during set-up keeps the test body from running, so a machine without the decoder
  // reports skipped cases instead of empty results that fail the comparison.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "zbarimg runs on Linux only";
#else
    if (test::find_program("zbarimg").empty()) {
      GTEST_SKIP() << "zbarimg (zbar-tools) is not installed; tools/run-tests.sh installs it";
    }
#endif
  }
};

// Visibility is asked relative to the window, so a label counts if it would show once the window
// does. That lets tests read texts from a window they never show, while labels hidden inside it
// are left out. A label holding only a picture gives an empty string, so such labels can be
// counted but not compared.
std::vector<QString> texts_of(QWidget* window, const char* name) {
  std::vector<QString> texts;
  for (QLabel* label : window->findChildren<QLabel*>(QLatin1String(name))) {
    if (label->isVisibleTo(window)) texts.push_back(label->text());
  }
  return texts;
}

// The remaining fields keep their defaults, which the tests rely on to mean no Signal K and no
// local name.
AddressInfo serving(QStringList addresses, int port = 5001) {
  AddressInfo info;
  info.addresses = std::move(addresses);
  info.port = port;
  info.serving = true;
  return info;
}

TEST(QrCodeImage, IsDarkOnLightWithAFourModuleQuietZone) {
  const QImage image = qr_code_image(QStringLiteral("http://192.168.1.20:5001/preview"), 6);
  ASSERT_FALSE(image.isNull());
  // Version 3 (29 modules) for this text at medium correction, plus 4 on each side.
  EXPECT_EQ(image.width(), (29 + 8) * 6);
  EXPECT_EQ(image.height(), image.width());
  // The image is square, so one index walks all four sides at once. At 6 pixels a module the quiet
  // zone is 4 * 6 = 24 pixels deep, and every pixel of it must be white: a reader needs that
  // margin to find the code against a dark surround.
  for (int i = 0; i < image.width(); ++i) {
    for (int edge = 0; edge < 4 * 6; ++edge) {
      ASSERT_EQ(image.pixel(i, edge), qRgb(255, 255, 255)) << i << "," << edge;
      ASSERT_EQ(image.pixel(edge, i), qRgb(255, 255, 255)) << edge << "," << i;
      ASSERT_EQ(image.pixel(i, image.height() - 1 - edge), qRgb(255, 255, 255));
      ASSERT_EQ(image.pixel(image.width() - 1 - edge, i), qRgb(255, 255, 255));
    }
  }
  // The finder pattern's dark corner module comes right after the quiet zone.
  EXPECT_EQ(image.pixel(4 * 6, 4 * 6), qRgb(0, 0, 0));
  // Lower-case text needs byte mode, where even the largest code at the weakest correction holds
  // 2953 bytes. 3000 cannot fit, and the result is a null image rather than a cut-off URL.
  EXPECT_TRUE(qr_code_image(QString(3000, QLatin1Char('x'))).isNull());  // too long for any
}

TEST_F(AddressWindowScreenshot, ItsQrCodeOpensExactlyThePreviewUrl) {
  AddressWindow window;
  window.update_addresses(serving({QStringLiteral("192.168.1.20")}));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Grabbing paints the widget itself, so windows lying over it on the desktop cannot hide the
  // code. Comparing the whole list also proves that there is exactly one code.
  EXPECT_EQ(decoded_codes(window.grab().toImage()),
            std::vector<std::string>{"http://192.168.1.20:5001/preview"});
}

TEST_F(AddressWindowScreenshot, ShowsEachAddressWithItsOwnUrlsAndCode) {
  AddressWindow window;
  window.update_addresses(serving({QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.5")},
                                  6001));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(texts_of(&window, "watch_url"),
            (std::vector<QString>{"http://192.168.1.20:6001/watch", "http://10.0.0.5:6001/watch"}));
  EXPECT_EQ(texts_of(&window, "preview_url"),
            (std::vector<QString>{"http://192.168.1.20:6001/preview",
                                  "http://10.0.0.5:6001/preview"}));
  // Both codes must be readable in a single picture, so neither may be clipped or crowd the
  // other's quiet zone.
  EXPECT_EQ(decoded_codes(window.grab().toImage()),
            (std::vector<std::string>{"http://10.0.0.5:6001/preview",
                                      "http://192.168.1.20:6001/preview"}));
  // The watch's address is large and can be selected for copying.
  QLabel* watch = window.findChild<QLabel*>(QStringLiteral("watch_url"));
  EXPECT_GT(watch->font().pointSizeF(), window.font().pointSizeF() * 1.5);
  EXPECT_TRUE(watch->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(AddressWindow, SignalKAndTheLocalNameOnlyWhenThereAreSome) {
  AddressWindow window;
  AddressInfo info = serving({QStringLiteral("192.168.1.20")});
  window.update_addresses(info);
  EXPECT_TRUE(texts_of(&window, "signalk_url").empty());
  EXPECT_TRUE(texts_of(&window, "local_name").empty());
  EXPECT_TRUE(texts_of(&window, "local_url").empty());

  // The same window is updated a second time, so the extra rows have to appear in a window already
  // built, not just in a new one. The local URL takes the same port as the numeric ones.
  info.signalk = true;
  info.local_name = QStringLiteral("navpc.local");
  window.update_addresses(info);
  EXPECT_EQ(texts_of(&window, "signalk_url"),
            std::vector<QString>{"http://192.168.1.20:5001/signalk"});
  EXPECT_EQ(texts_of(&window, "local_name"),
            std::vector<QString>{"Announced on the network as navpc.local:"});
  EXPECT_EQ(texts_of(&window, "local_url"), std::vector<QString>{"http://navpc.local:5001/watch"});
}

TEST(AddressWindow, TextsFollowStartAndStop) {
  AddressWindow window;
  AddressInfo info = serving({QStringLiteral("192.168.1.20")});
  // The address is known throughout and only the serving flag changes, so it is the flag that
  // removes the URLs and the code. An address alone must not offer a URL that nothing answers.
  info.serving = false;
  window.update_addresses(info);
  EXPECT_EQ(texts_of(&window, "address_state"),
            std::vector<QString>{
                "The watch API is not serving: press Start in the main window."});
  EXPECT_TRUE(texts_of(&window, "watch_url").empty());
  EXPECT_TRUE(texts_of(&window, "preview_qr").empty());

  info.serving = true;
  window.update_addresses(info);
  EXPECT_EQ(texts_of(&window, "watch_url"), std::vector<QString>{"http://192.168.1.20:5001/watch"});
  // The code is a picture without text, so its presence is checked by the number of labels.
  EXPECT_EQ(texts_of(&window, "preview_qr").size(), 1u);

  info.serving = false;
  window.update_addresses(info);
  EXPECT_TRUE(texts_of(&window, "watch_url").empty());
}

TEST(AddressWindow, SaysSoWhenThisPcHasNoNetworkAddress) {
  AddressWindow window;
  // Serving with an empty list is a case apart from being stopped: the window must explain the
  // missing addresses instead of staying blank.
  window.update_addresses(serving({}));
  EXPECT_TRUE(texts_of(&window, "watch_url").empty());
  EXPECT_NE(test::label_with_text(
                &window, QStringLiteral("No network adapters found: the watch cannot reach this PC.")),
            nullptr);
}

// From the main window: the menu entry opens one window, which follows Start and Stop.
TEST(AddressWindowFromMenu, OpensOnceAndFollowsStartAndStop) {
  // The temporary folder and the box recorder are declared before the application, so they are
  // destroyed after it and are still there while it shuts down.
  test::TempProgramData programdata;
  test::MessageBoxRecorder boxes;
  Application gui(programdata.config_dir());
  QAction* entry = test::menu_entry(gui.window(), QStringLiteral("Watch and Phone Address..."));
  ASSERT_TRUE(entry);
  entry->trigger();
  // The children are searched anew on every call, so a second window opened by the second trigger
  // would be counted.
  const auto open_windows = [&] { return gui.window()->findChildren<AddressWindow*>(); };
  ASSERT_EQ(open_windows().size(), 1);
  AddressWindow* window = open_windows().front();
  EXPECT_EQ(window->windowTitle(), "Watch and Phone Address");
  EXPECT_FALSE(window->info().serving);
  entry->trigger();
  EXPECT_EQ(open_windows().size(), 1);  // one at a time

  test::MainWindowView view(gui.window());
  // Loopback addresses and free ports let the server really start without meeting another
  // program's ports or needing a network adapter.
  view.exp_ip->setText(QStringLiteral("127.0.0.1"));
  view.rx_port->setText(QString::number(test::free_port()));
  view.api_ip->setText(QStringLiteral("127.0.0.1"));
  const int port = test::free_port();
  view.api_port->setText(QString::number(port));
  gui.window()->network_panel().start_server();
  // The window is read only after the posted events have run, since the news of a start or stop
  // may reach it through the event loop. The same holds after the stop below.
  pump_posted();
  EXPECT_TRUE(window->info().serving);
  EXPECT_EQ(texts_of(window, "watch_url"),
            std::vector<QString>{QStringLiteral("http://127.0.0.1:%1/watch").arg(port)});
  EXPECT_TRUE(window->info().local_name.isEmpty());  // a loopback API is not announced

  gui.window()->network_panel().stop_server();
  pump_posted();
  EXPECT_FALSE(window->info().serving);
  EXPECT_TRUE(texts_of(window, "watch_url").empty());
}

}  // namespace
}  // namespace kv3
