#include "gui/consoles/console_text.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kv3 {
namespace {

// The number of lines (blocks) the text holds after appending `lines` one at a time to a
// text of `blocks` lines, each append followed by the trim: past CONSOLE_MAX_LINES, the
// oldest CONSOLE_TRIM_LINES go.
int lines_after(int blocks, const std::vector<QString>& lines) {
  for (const QString& line : lines) {
    blocks += static_cast<int>(line.count(QLatin1Char('\n')));
    if (blocks > CONSOLE_MAX_LINES) blocks -= CONSOLE_TRIM_LINES;
  }
  return blocks;
}

// Keeps the newest `blocks` lines. Trimming always cuts from the start, so the text one
// append at a time would leave is the end of the whole text: it is cut there in one step.
// The cut is made by position: the document's own block limit would walk the removed
// lines block by block and lay each out first (for the long lines of the Tx console, 25
// times slower), for no saving of memory once undo is off.
void keep_last_lines(QTextDocument* document, int blocks) {
  const int remove = document->blockCount() - blocks;
  if (remove <= 0) return;
  QTextCursor cursor(document);
  cursor.setPosition(document->findBlockByNumber(remove).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

}  // namespace

void append_console_line(QPlainTextEdit* text_area, const QString& line) {
  append_console_lines(text_area, {line});
}

void append_console_lines(QPlainTextEdit* text_area, const std::vector<QString>& lines) {
  if (lines.empty()) return;
  QTextDocument* document = text_area->document();
  const int keep = lines_after(document->blockCount(), lines);
  QString text;
  qsizetype length = 0;
  for (const QString& line : lines) length += line.size();
  text.reserve(length);
  for (const QString& line : lines) text += line;
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  keep_last_lines(document, keep);
  // Always follow the newest line, also when the operator had scrolled back.
  QScrollBar* bar = text_area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace kv3
