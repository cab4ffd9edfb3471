/*
 * A left click moves the code held in the bound text one step round a fixed cycle, then repaints
 * the label from that same text, so the bound text is the state and the label mirrors it. The
 * swatch keeps only a reference to that text, which must outlive it. Painting happens once on
 * construction and again after each click handled here.
 */
#include "gui/dialogs/colour_swatch.h"

#include <QMouseEvent>
#include <QPalette>

#include <array>

#include "gui/dialogs/window_icon.h"

namespace kv3 {
namespace {

const std::array<QString, 4> COLOUR_CYCLE = {QStringLiteral("-"), QStringLiteral("R"),
                                             QStringLiteral("G"), QStringLiteral("Y")};

}  // namespace

SwatchColours swatch_colours(const QString& code) {
  if (code == QLatin1String("R")) return {"#e74c3c", "white"};
  if (code == QLatin1String("G")) return {"#27ae60", "white"};
  if (code == QLatin1String("Y")) return {"#f1c40f", "black"};
  return {"#d9d9d9", "black"};
}

QString next_colour_code(const QString& code) {
  // A code outside the cycle keeps position 0 and so counts as "-". "X" gives index 1, "R"; "Y" at
  // index 3 wraps through (3 + 1) % 4 to "-".
  std::size_t position = 0;
  for (std::size_t i = 0; i < COLOUR_CYCLE.size(); ++i) {
    if (COLOUR_CYCLE[i] == code) position = i;
  }
  return COLOUR_CYCLE[(position + 1) % COLOUR_CYCLE.size()];
}

void set_colour_swatch(QLabel* swatch, const QString& code) {
  const SwatchColours colours = swatch_colours(code);
  // A palette rather than a style sheet: hundreds of swatches open at once.
  QPalette palette = swatch->palette();
  palette.setColor(QPalette::Window, QColor(colours.background));
  palette.setColor(QPalette::WindowText, QColor(colours.text));
  swatch->setPalette(palette);
  swatch->setText(code);
}

void cycle_colour(QLabel* swatch, BoundText& colour_var) {
  colour_var.set(next_colour_code(colour_var.get()));
  set_colour_swatch(swatch, colour_var.get());
}

ColourSwatch::ColourSwatch(BoundText& colour_var, QWidget* parent)
    : QLabel(parent), colour_var_(colour_var) {
  // The label fills its background from the palette only with this set; otherwise the swatch
  // colour would not show.
  setAutoFillBackground(true);
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(2);
  setAlignment(Qt::AlignCenter);
  setCursor(Qt::PointingHandCursor);
  setMinimumWidth(width_in_chars(this, 4, 4));
  set_colour_swatch(this, colour_var_.get());
}

void ColourSwatch::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    cycle_colour(this, colour_var_);
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

}  // namespace kv3
