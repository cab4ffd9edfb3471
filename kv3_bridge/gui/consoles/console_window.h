#pragma once
// One data console window (Rx or Tx): a "Clear" and a "Pause" button over a black text
// area that follows the newest line. The main window owns it and keeps its state; this
// class only builds the widgets and reports the buttons and the close request.
// GUI thread only.

#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QPushButton;

namespace kv3 {

class ConsoleWindow : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> clear;
    std::function<void()> toggle_pause;
    std::function<void()> close_step;  // the window manager's close request
  };

  // A top-level window without a parent widget, so it is neither modal nor kept above the
  // main window; the main window destroys it when it goes.
  ConsoleWindow(const QString& title, const QString& text_colour, const QString& icon_path,
                Actions actions);

  QPlainTextEdit* text_area() const { return text_area_; }
  QPushButton* clear_button() const { return clear_btn_; }
  QPushButton* pause_button() const { return pause_btn_; }

  // The console font: Consolas 9 pt, or a fixed-pitch face at 9 pt without it.
  static QFont console_font();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Actions actions_;
  QPlainTextEdit* text_area_ = nullptr;
  QPushButton* clear_btn_ = nullptr;
  QPushButton* pause_btn_ = nullptr;
};

}  // namespace kv3
