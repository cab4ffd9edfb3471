#pragma once
// Appending to a console's text area: the line goes at the end, the end is scrolled into
// view, and a text that has grown past 1000 lines loses its oldest 99. GUI thread only.

#include <QString>

class QPlainTextEdit;

namespace kv3 {

inline constexpr int CONSOLE_MAX_LINES = 1000;
inline constexpr int CONSOLE_TRIM_LINES = 99;

// `line` already ends in a line break. Counts lines as the text's line breaks plus one.
void append_console_line(QPlainTextEdit* text_area, const QString& line);

}  // namespace kv3
