#pragma once
// Finds a window's button, check box or label by the text it shows, as an operator finds it,
// or a field or value label by its object name; a missing one fails the test.

#include <QAction>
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

// The child of type Widget called `name` (QObject::objectName).
template <typename Widget>
Widget* named(QWidget* window, const char* name) {
  if (window == nullptr) {
    ADD_FAILURE() << "no window to look for " << name << " in";
    return nullptr;
  }
  Widget* child = window->findChild<Widget*>(QString::fromLatin1(name));
  if (child == nullptr) ADD_FAILURE() << "no widget named " << name;
  return child;
}

inline QPushButton* button(QWidget* window, const QString& text) {
  return child_with_text<QPushButton>(window, text, "button");
}

inline QCheckBox* check_box(QWidget* window, const QString& text) {
  return child_with_text<QCheckBox>(window, text, "check box");
}

// A menu entry (or any other action) of the window by its text.
inline QAction* action(QWidget* window, const QString& text) {
  return child_with_text<QAction>(window, text, "menu entry");
}

inline QLabel* label_with_text(QWidget* window, const QString& text) {
  return child_with_text<QLabel>(window, text, "label");
}

}  // namespace kv3::test
