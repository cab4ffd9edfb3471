#include "gui/dialogs/message_boxes.h"

#include <QMessageBox>

namespace kv3 {
namespace {

// The real boxes: standard Qt message boxes, modal to their parent.
class QtMessageBoxes final : public MessageBoxes {
 public:
  bool show(const MessageBoxRequest& r) override {
    switch (r.kind) {
      case BoxKind::information:
        QMessageBox::information(r.parent, r.title, r.text);
        return true;
      case BoxKind::warning:
        QMessageBox::warning(r.parent, r.title, r.text);
        return true;
      case BoxKind::error:
        QMessageBox::critical(r.parent, r.title, r.text);
        return true;
      case BoxKind::question:
        // Every question guards a change (the channel table, the firewall): Enter or a
        // stray click on the default must not make it.
        return QMessageBox::question(r.parent, r.title, r.text,
                                     QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No) == QMessageBox::Yes;
    }
    return false;
  }
};

QtMessageBoxes& qt_boxes() {
  static QtMessageBoxes boxes;
  return boxes;
}

MessageBoxes* installed = nullptr;

bool show_box(BoxKind kind, QWidget* parent, const QString& title, const QString& text) {
  return message_boxes().show({kind, parent, title, text});
}

}  // namespace

MessageBoxes& message_boxes() { return installed ? *installed : qt_boxes(); }
void set_message_boxes(MessageBoxes* boxes) { installed = boxes; }

void show_information(QWidget* parent, const QString& title, const QString& text) {
  show_box(BoxKind::information, parent, title, text);
}
void show_warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(BoxKind::warning, parent, title, text);
}
void show_error(QWidget* parent, const QString& title, const QString& text) {
  show_box(BoxKind::error, parent, title, text);
}
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return show_box(BoxKind::question, parent, title, text);
}

}  // namespace kv3
