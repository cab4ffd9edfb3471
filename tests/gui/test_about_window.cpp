// The About window: the shrunk logo or the sailboat, the texts, centring over the main
// window, and its buttons and Escape.

#include <gtest/gtest.h>

#include <QDate>
#include <QPushButton>
#include <QTest>

#include "dialog_test_support.h"
#include "gui/dialogs/about_window.h"
#include "kv3_version.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

using test::button;
using test::label_with_text;

// Red follows x and green follows y, so within 256 pixels each way a pixel's colour tells its
// position, and sampling the wrong column or row shows. The pattern repeats after 256: in a 512
// image, (256, 0) looks like (0, 0).
QImage gradient(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x)
      image.setPixel(x, y, qRgba(x % 256, y % 256, (x + y) % 256, 255));
  }
  return image;
}

// A 512 source shrinks to 512 / 4 = 128 a side. The last checked pixel (127, 127) must come from
// (508, 508) unblended, as averaging would give colours the source pixel doesn't have.
TEST(AboutLogo, KeepsEveryFourthPixelOfEveryFourthRow) {
  const QImage source = gradient(512);
  const QImage logo = subsample_image(source, 4);
  ASSERT_EQ(logo.size(), QSize(128, 128));
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {37, 90}, {127, 127}}) {
    EXPECT_EQ(logo.pixel(x, y), source.pixel(4 * x, 4 * y)) << x << "," << y;
  }
  // A leftover column still counts: 513 has the sampled columns 0, 4, ... 512, which is 129, not
  // 513 / 4 = 128. A null image stays null.
  EXPECT_EQ(subsample_image(gradient(513), 4).size(), QSize(129, 129));
  EXPECT_TRUE(subsample_image(QImage(), 4).isNull());
}

TEST(AboutCentring, HalvesAreTruncated) {
  struct Case {
    QRect main;
    QPoint expected;
  };
  // Each size is halved on its own before subtracting. In the third case 325 / 2 = 162 and 450 / 2
  // = 225, so x is -500 + 162 - 225 = -563; halving the difference, -125 / 2 = -62, would give
  // -562. Results may be negative: they are not clamped to the screen.
  for (const Case& c : std::vector<Case>{{{0, 0, 900, 960}, {225, 240}},
                                         {{100, 50, 801, 601}, {275, 110}},
                                         {{-500, 20, 325, 445}, {-563, 2}},
                                         {{1920, 0, 325, 445}, {1857, -18}}}) {
    EXPECT_EQ(centred_over(c.main, QSize(450, 480)), c.expected);
  }
}

class AboutWindowTest : public ::testing::Test {
 protected:
  // The callback captures the fixture, so a press of EULA is seen as a count. The pointer kept
  // here turns null by itself when the window is deleted, which the closing tests wait for.
  AboutWindow* show(const QImage& photo) {
    about_ = show_about_window(&main_window_, VERSION, photo, QString(), [this] { ++eula_opened_; });
    return about_;
  }

  QWidget main_window_;
  QPointer<AboutWindow> about_;
  int eula_opened_ = 0;
};

TEST_F(AboutWindowTest, FixedWhiteModalAndCentredOverTheMainWindow) {
  main_window_.setGeometry(300, 200, 701, 545);
  main_window_.show();
  show(gradient(512));
  EXPECT_EQ(about_->windowTitle(), "About Kestrova3 Bridge");
  EXPECT_EQ(about_->size(), QSize(450, 480));
  EXPECT_EQ(about_->minimumSize(), about_->maximumSize());
  EXPECT_EQ(about_->windowModality(), Qt::WindowModal);
  EXPECT_EQ(about_->parentWidget(), &main_window_);
  EXPECT_EQ(about_->palette().color(QPalette::Window), QColor(Qt::white));
  // 701 / 2 = 350 and 545 / 2 = 272 after truncation. The position is read back from the window
  // instead of repeating 300 and 200, so the check holds wherever the platform put it.
  EXPECT_EQ(about_->pos(), QPoint(main_window_.x() + 350 - 225, main_window_.y() + 272 - 240));

  main_window_.move(40, 30);  // wherever the main window stands
  QPointer<AboutWindow> second = show(gradient(512));
  EXPECT_EQ(second->pos(), QPoint(main_window_.x() + 350 - 225, main_window_.y() + 272 - 240));
}

TEST_F(AboutWindowTest, ShowsTheShrunkLogoAndTheTexts) {
  show(gradient(512));
  ASSERT_FALSE(about_->logo()->pixmap().isNull());
  EXPECT_EQ(about_->logo()->pixmap().size(), QSize(128, 128));
  QLabel* title = label_with_text(about_, QString("Kestrova3 Bridge v") + VERSION);
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->font().bold());
  EXPECT_EQ(title->font().pointSize(), 16);
  QLabel* description = label_with_text(
      about_, "Bridges Expedition TCP/UDP data to the Kestrova2 and 3 app on Apple Watches.");
  ASSERT_NE(description, nullptr);
  EXPECT_TRUE(description->wordWrap());
  const QString rights =
      QStringLiteral("© %1 Norrow Marine. All rights reserved.").arg(QDate::currentDate().year());
  EXPECT_EQ(AboutWindow::rights_text(), rights);
  EXPECT_NE(label_with_text(about_, rights), nullptr);
}

TEST_F(AboutWindowTest, WithoutTheImageTheSailboatStandsIn) {
  show(QImage());
  EXPECT_TRUE(about_->logo()->pixmap().isNull());
  EXPECT_EQ(about_->logo()->text(), QString::fromUtf8("\u26F5"));
  EXPECT_EQ(about_->logo()->font().pointSize(), 48);
  EXPECT_TRUE(about_->logo()->styleSheet().contains("#1e5a8a"));
}

TEST_F(AboutWindowTest, EulaKeepsTheWindowOpenAndCloseClosesIt) {
  show(QImage());
  button(about_, "EULA")->click();
  EXPECT_EQ(eula_opened_, 1);
  EXPECT_TRUE(about_->isVisible());
  button(about_, "Close")->click();
  // The deletion may need the event loop, so the test runs it for up to a second instead of
  // checking straight after the click.
  EXPECT_TRUE(QTest::qWaitFor([&] { return about_.isNull(); }, 1000));
}

TEST_F(AboutWindowTest, EscapeClosesItAndTheFocusIsInItWhenItOpens) {
  main_window_.show();
  show(QImage());
  ASSERT_TRUE(QTest::qWaitForWindowActive(about_));
  EXPECT_EQ(QApplication::activeWindow(), about_.data());
  QTest::keyClick(about_, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return about_.isNull(); }, 1000));
}

}  // namespace
}  // namespace kv3
