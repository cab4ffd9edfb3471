#pragma once
// The channel editor's colour swatch: a label painted for a channel's colour code that
// advances the code on a left click. GUI thread only.

#include <QLabel>

#include <functional>

#include "gui/main_window/bound_value.h"

namespace kv3 {

// The two colours a swatch is painted with, as CSS colour names or codes.
struct SwatchColours {
  const char* background;
  const char* text;
};

// The swatch colours of a code; codes outside the cycle get the grey of "-".
SwatchColours swatch_colours(const QString& code);

// The code after `code` in the click order "-", "R", "G", "Y"; any other code gives "R".
QString next_colour_code(const QString& code);

// Paints the swatch for `code` and shows the code itself.
void set_colour_swatch(QLabel* swatch, const QString& code);

// Advances the row's code one step and repaints the swatch.
void cycle_colour(QLabel* swatch, BoundText& colour_var);

class ColourSwatch : public QLabel {
  Q_OBJECT

 public:
  ColourSwatch(BoundText& colour_var, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  BoundText& colour_var_;
};

}  // namespace kv3
