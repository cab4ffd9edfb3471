#include "gui/consoles/console_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/consoles/fixed_font.h"

namespace kv3 {

QFont ConsoleWindow::console_font() { return fixed_pitch_font(QStringLiteral("Consolas"), 9); }

ConsoleWindow::ConsoleWindow(const QString& title, const QString& text_colour,
                             const QString& icon_path, Actions actions)
    : QWidget(nullptr, Qt::Window), actions_(std::move(actions)) {
  setWindowTitle(title);
  if (!icon_path.isEmpty()) setWindowIcon(QIcon(icon_path));
  resize(700, 400);
  setMinimumSize(400, 200);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(5, 5, 5, 5);
  buttons->setSpacing(5);
  clear_btn_ = new QPushButton(QStringLiteral("Clear"), this);
  pause_btn_ = new QPushButton(QStringLiteral("Pause"), this);
  buttons->addWidget(clear_btn_);
  buttons->addWidget(pause_btn_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  auto* text_row = new QVBoxLayout;
  text_row->setContentsMargins(5, 0, 5, 5);
  text_area_ = new QPlainTextEdit(this);
  // No undo history: it would keep every line ever appended or trimmed for as long as the
  // console is open.
  text_area_->setUndoRedoEnabled(false);
  text_area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A sentence has no spaces: wrapping at words would leave the time stamp alone on its
  // row and the data below it. Rows fill the width, as in a terminal.
  text_area_->setWordWrapMode(QTextOption::WrapAnywhere);
  text_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_area_->setFont(console_font());
  text_area_->setStyleSheet(
      QStringLiteral("QPlainTextEdit { background-color: black; color: %1; }").arg(text_colour));
  text_row->addWidget(text_area_);
  layout->addLayout(text_row, 1);

  connect(clear_btn_, &QPushButton::clicked, this, [this] {
    if (actions_.clear) actions_.clear();
  });
  connect(pause_btn_, &QPushButton::clicked, this, [this] {
    if (actions_.toggle_pause) actions_.toggle_pause();
  });
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
  // The close step destroys this window later, once the event has been handled.
  event->accept();
  if (actions_.close_step) actions_.close_step();
}

}  // namespace kv3
