/*
 * Shows plain text in a read-only window that looks after its own lifetime, and fills such windows
 * from resource files. The help and EULA openers supply path and wording to one loader, which
 * either passes the text on to a new window or reports the failure in an error box and returns
 * null. Windows share no state, so each call that succeeds opens another one.
 */
#include "gui/dialogs/text_window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "files/paths.h"
#include "gui/consoles/fixed_font.h"
#include "gui/dialogs/message_boxes.h"
#include "gui/dialogs/resource_text.h"
#include "gui/dialogs/window_icon.h"

namespace kv3 {

TextWindow::TextWindow(QWidget* owner, const QString& title, const QString& content,
                       const QString& icon_path)
    : QWidget(nullptr, Qt::Window) {
  // Closing deletes the object, so a window must be created with new, and a pointer kept by a
  // caller dangles once the operator closes it.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_QuitOnClose, false);  // an open Help window never keeps the program up
  // With no Qt parent, nothing else would delete the window along with its owner. Passing this as
  // context drops the connection if the window goes first, so it is not deleted twice.
  if (owner) connect(owner, &QObject::destroyed, this, [this] { delete this; });
  setWindowTitle(title);
  resize(600, 500);
  setMinimumSize(400, 300);
  apply_window_icon(this, icon_path);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  text_ = new QPlainTextEdit;
  text_->setFont(fixed_pitch_font(QStringLiteral("Consolas"), 10));
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->document()->setDocumentMargin(10);
  text_->setPlainText(content);
  text_->setReadOnly(true);
  layout->addWidget(text_, 1);

  auto* close = new QPushButton(QStringLiteral("Close"));
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  auto* row = new QHBoxLayout;
  // Equal stretches on both sides keep the button centred at its natural width.
  row->addStretch(1);
  row->addWidget(close);
  row->addStretch(1);
  layout->addLayout(row);
}

TextWindow* show_text_window(QWidget* owner, const QString& title, const QString& content,
                             const QString& icon_path) {
  auto* window = new TextWindow(owner, title, content, icon_path);
  window->show();
  return window;
}

TextWindow* show_text_file(QWidget* owner, const std::filesystem::path& path,
                           const QString& file_name, const QString& title, const QString& what,
                           const QString& icon_path) {
  // Only %1 is filled here. With "EULA" it becomes "Could not read EULA file: %2", and the later
  // arg call puts the error text into %2.
  const QString read_error = QStringLiteral("Could not read %1 file: %2").arg(what);
  try {
    const ResourceTextResult text = read_text_for_display(path);
    if (const auto* error = std::get_if<ResourceTextError>(&text)) {
      show_error(owner, QStringLiteral("Error"),
                 error->missing ? QStringLiteral("%1 file not found.").arg(file_name)
                                : read_error.arg(error->message));
      return nullptr;
    }
    return show_text_window(owner, title, std::get<QString>(text), icon_path);
  } catch (const std::exception& e) {
    // Exceptions from reading or from building the window end in the same box as a returned read
    // error.
    show_error(owner, QStringLiteral("Error"), read_error.arg(QString::fromUtf8(e.what())));
    return nullptr;
  }
}

TextWindow* open_help_file(QWidget* owner, const QString& icon_path) {
  return show_text_file(owner, get_resource_path("Help.txt"), QStringLiteral("Help.txt"),
                        QStringLiteral("Help"), QStringLiteral("Help"), icon_path);
}

TextWindow* open_eula_file(QWidget* owner, const QString& icon_path) {
  return show_text_file(owner, get_resource_path("EULA.txt"), QStringLiteral("EULA.txt"),
                        QStringLiteral("End User License Agreement"), QStringLiteral("EULA"),
                        icon_path);
}

}  // namespace kv3
