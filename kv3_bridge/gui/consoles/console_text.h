#pragma once
// Appending to a console's text area: the lines go at the end, the end is scrolled into
// view, and a text that has grown past 1000 lines loses its oldest 99, each time a line is
// appended. GUI thread only.

#include <QString>

#include <vector>

class QPlainTextEdit;

namespace kv3 {

inline constexpr int CONSOLE_MAX_LINES = 1000;
inline constexpr int CONSOLE_TRIM_LINES = 99;

// `line` already ends in a line break. Counts lines as the text's line breaks plus one.
void append_console_line(QPlainTextEdit* text_area, const QString& line);

// Appends `lines` in one edit and scrolls once, leaving exactly the text that appending
// them one at a time would leave (each append followed by its trim).
void append_console_lines(QPlainTextEdit* text_area, const std::vector<QString>& lines);

}  // namespace kv3
