#pragma once
// Finds a window's button, check box or label by the text it shows, as an operator finds it;
// a missing one fails the test.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace kv3::test {

template <typename Widget>
Widget* child_with_text(QWidget* window, const QString& text, const char* kind) {
  for (auto* child : window->findChildren<Widget*>()) {
    if (child->text() == text) return child;
  }
  ADD_FAILURE() << "no " << kind << " " << text.toStdString();
  return nullptr;
}

inline QPushButton* button(QWidget* window, const QString& text) {
  return child_with_text<QPushButton>(window, text, "button");
}

inline QCheckBox* check_box(QWidget* window, const QString& text) {
  return child_with_text<QCheckBox>(window, text, "check box");
}

inline QLabel* label_with_text(QWidget* window, const QString& text) {
  return child_with_text<QLabel>(window, text, "label");
}

}  // namespace kv3::test
