#include "gui/console_text.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace kv3 {
namespace {

void trim_oldest_lines(QTextDocument* document) {
  // A block is one line: the document holds one more block than line breaks.
  if (document->blockCount() <= CONSOLE_MAX_LINES) return;
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::Start);
  cursor.setPosition(document->findBlockByNumber(CONSOLE_TRIM_LINES).position(),
                     QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

}  // namespace

void append_console_line(QPlainTextEdit* text_area, const QString& line) {
  QTextDocument* document = text_area->document();
  QTextCursor cursor(document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(line);
  trim_oldest_lines(document);
  // Always follow the newest line, also when the operator had scrolled back.
  QScrollBar* bar = text_area->verticalScrollBar();
  bar->setValue(bar->maximum());
}

}  // namespace kv3
