#pragma once
// The titled group boxes the main window's panels and the Settings window are made of.
// GUI thread only.

#include <QGroupBox>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace kv3 {

// Titles `frame` `title` and gives it a vertical layout with `margin` pixels all round and
// no spacing between its items (a panel that is a group box itself).
inline QVBoxLayout* make_titled_frame(QGroupBox* frame, const QString& title, int margin) {
  frame->setTitle(title);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(0);
  return layout;
}

// A group box titled `title`, laid out as make_titled_frame() does.
inline QGroupBox* titled_frame(const QString& title, int margin, QWidget* parent = nullptr) {
  auto* frame = new QGroupBox(parent);
  make_titled_frame(frame, title, margin);
  return frame;
}

// The vertical layout of a frame made by titled_frame().
inline QVBoxLayout* frame_layout(QGroupBox* frame) {
  return static_cast<QVBoxLayout*>(frame->layout());
}

}  // namespace kv3
