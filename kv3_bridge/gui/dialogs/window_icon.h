#pragma once
// Small helpers the secondary windows share: the window icon, raising an open window and
// widths in characters.
// GUI thread only.

#include <QFontMetrics>
#include <QIcon>
#include <QString>
#include <QWidget>

namespace kv3 {

// Sets the icon at `icon_path` on `window`; an empty path (no icon found) leaves it.
inline void apply_window_icon(QWidget* window, const QString& icon_path) {
  if (!icon_path.isEmpty()) window->setWindowIcon(QIcon(icon_path));
}

// Raises a window that is already open and gives it the focus (single-instance windows).
inline void bring_window_forward(QWidget* window) {
  window->raise();
  window->activateWindow();
  window->setFocus(Qt::ActiveWindowFocusReason);
}

// The width of `chars` average characters of the widget's font, plus room for a frame.
inline int width_in_chars(const QWidget* widget, int chars, int frame = 10) {
  return chars * QFontMetrics(widget->font()).averageCharWidth() + frame;
}

}  // namespace kv3
