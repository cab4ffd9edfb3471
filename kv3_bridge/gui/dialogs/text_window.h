#pragma once
// A read-only text window (Help, EULA): the text in a scrollable, word-wrapped area and a
// "Close" button. Not modal and not kept above the main window; any number may be open.
// GUI thread only.

#include <QPlainTextEdit>
#include <QWidget>

#include <filesystem>

namespace kv3 {

class TextWindow : public QWidget {
  Q_OBJECT

 public:
  // `owner` is the main window: the text window is destroyed with it but is not one of its
  // child windows, so it neither stays above it nor is blocked by a modal window over it.
  TextWindow(QWidget* owner, const QString& title, const QString& content,
             const QString& icon_path);

  QPlainTextEdit* text_area() const { return text_; }

 private:
  QPlainTextEdit* text_ = nullptr;
};

// show_text_window: opens and shows one text window.
TextWindow* show_text_window(QWidget* owner, const QString& title, const QString& content,
                             const QString& icon_path);

// Shows the file at `path` (called `file_name`) in a text window titled `title`, or the
// "Error" box: "{file_name} file not found." or "Could not read {what} file: {error}".
TextWindow* show_text_file(QWidget* owner, const std::filesystem::path& path,
                           const QString& file_name, const QString& title, const QString& what,
                           const QString& icon_path);

// open_help_file and open_eula_file: "Help.txt" and "EULA.txt" of the resource directory.
TextWindow* open_help_file(QWidget* owner, const QString& icon_path);
TextWindow* open_eula_file(QWidget* owner, const QString& icon_path);

}  // namespace kv3
