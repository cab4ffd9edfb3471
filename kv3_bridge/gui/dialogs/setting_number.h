#pragma once
// Reading a typed unit setting (boat length, manual MagVar) as the number pushed to the
// channel store. Any thread (pure function).

#include <QString>

namespace kv3 {

// The text as a decimal number (blanks around it allowed); `fallback` when it is not a
// usable number. Infinities and NaN are refused too: they would turn every converted value
// into garbage.
double setting_number(const QString& text, double fallback);

}  // namespace kv3
