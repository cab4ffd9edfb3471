#pragma once
// Every message box of the program goes through here, so tests can see and answer them
// instead of a modal box blocking the test. GUI thread only.

#include <QString>
#include <QWidget>

namespace kv3 {

enum class BoxKind { information, warning, error, question };

struct MessageBoxRequest {
  BoxKind kind = BoxKind::information;
  QWidget* parent = nullptr;
  QString title;
  QString text;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and waits for the operator. For a question, true means "Yes".
  virtual bool show(const MessageBoxRequest& request) = 0;
};

// The boxes in use: real QMessageBoxes unless a test installed its own.
MessageBoxes& message_boxes();
// Test seam: nullptr puts the real boxes back. The caller keeps ownership.
void set_message_boxes(MessageBoxes* boxes);

void show_information(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);
// "No" is the default button: Enter answers no.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

}  // namespace kv3
