#pragma once
// Shared pieces of the window tests: one QApplication for the test program (offscreen),
// and a message-box recorder that answers instead of a modal box.

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/dialogs/message_boxes.h"

namespace kv3::test {

// Qt's offscreen platform asks for the font families "Sans Serif" and "monospace". On Linux
// fontconfig resolves those names; on Windows nothing does, and every font would fall back to
// the first family in Qt's font folder. There they name what fontconfig picks on Linux (the
// Windows test run gives Qt the DejaVu folder, QT_QPA_FONTDIR).
inline void resolve_generic_font_families() {
  if (QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).fixedPitch()) return;
  QFont::insertSubstitution(QStringLiteral("Sans Serif"), QStringLiteral("DejaVu Sans"));
  QFont::insertSubstitution(QStringLiteral("monospace"), QStringLiteral("DejaVu Sans Mono"));
}

// Creates the QApplication before the first test and destroys it after the last one.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (QApplication::instance() == nullptr) {
      app_ = std::make_unique<QApplication>(argc_, argv_);
      resolve_generic_font_families();
    }
  }
  void TearDown() override {
    QApplication::closeAllWindows();
    app_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "kv3_gui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const qt_application_environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Records every box; questions get `answer`, and `on_show` (when set) runs inside the box,
// as code the operator's click would let run. Installed for its lifetime.
class MessageBoxRecorder final : public MessageBoxes {
 public:
  explicit MessageBoxRecorder(bool answer = true) : answer(answer) { set_message_boxes(this); }
  ~MessageBoxRecorder() override { set_message_boxes(nullptr); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  bool show(const MessageBoxRequest& request) override {
    boxes.push_back(request);
    if (on_show) on_show(request);
    return request.kind == BoxKind::question ? answer : true;
  }

  bool answer;
  std::vector<MessageBoxRequest> boxes;
  std::function<void(const MessageBoxRequest&)> on_show;
};

}  // namespace kv3::test
