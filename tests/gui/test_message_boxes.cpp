// The real message boxes (no recorder): a question answers "no" to Enter, so a destructive
// action never runs by a stray key press; the reset of the channel table is the case an
// operator meets.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "gui/dialogs/message_boxes.h"
#include "gui/dialogs/settings_window.h"
#include "store/data_store.h"
#include "widget_lookup.h"

namespace kv3 {
namespace {

// Presses Enter on every message box that comes up while it lives, as an operator who does
// not read them would, and keeps the text of each box's default button.
class EnterOnEveryBox {
 public:
  EnterOnEveryBox() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start(5);
  }
  QStringList defaults;

 private:
  void poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    if (box == last_) {
      box->reject();  // Enter did not answer it: end it rather than hang
      return;
    }
    last_ = box;
    QPushButton* button = box->defaultButton();
    defaults << (button ? button->text().remove(QLatin1Char('&')) : QStringLiteral("(none)"));
    QTest::keyClick(box, Qt::Key_Return);
  }

  QTimer timer_;
  QPointer<QMessageBox> last_;
};

TEST(MessageBoxes, AQuestionAnswersNoToEnter) {
  set_message_boxes(nullptr);
  QWidget owner;
  owner.show();
  EnterOnEveryBox enter;
  EXPECT_FALSE(ask_yes_no(&owner, QStringLiteral("Question"), QStringLiteral("Go on?")));
  EXPECT_EQ(enter.defaults, QStringList{"No"});
}

TEST(MessageBoxes, EnterOnTheResetQuestionKeepsTheChannelTable) {
  set_message_boxes(nullptr);
  UnitSettingsValues values;
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  QWidget main_window;
  main_window.show();
  auto* settings = new SettingsWindow(&main_window, values, store, QString(), ChannelFileOps{});
  int resets = 0;
  settings->set_reset_action([&] {
    ++resets;
    return true;
  });
  settings->show();
  EnterOnEveryBox enter;
  test::button(settings, QStringLiteral("Reset to Defaults..."))->click();
  EXPECT_EQ(resets, 0);
  // Only the question: no report of a reset followed.
  EXPECT_EQ(enter.defaults, QStringList{"No"});
  settings->close();
}

}  // namespace
}  // namespace kv3
