#pragma once
// Small layout pieces the main window's panels share. GUI thread only.

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QString>

namespace kv3 {

inline void set_colour(QLabel* label, const QString& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(colour));
  label->setPalette(palette);
}

// A row without spacing, with `top` and `bottom` pixels above and below.
inline QHBoxLayout* row_layout(int top, int bottom) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, top, 0, bottom);
  row->setSpacing(0);
  return row;
}

// A value label with 5 pixels at its sides, after its name.
inline QLabel* add_value_label(QHBoxLayout* row, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  row->addSpacing(5);
  row->addWidget(label);
  row->addSpacing(5);
  return label;
}

}  // namespace kv3
