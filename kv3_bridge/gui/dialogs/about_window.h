#pragma once
// The About window: logo, name and version, description, rights text, and buttons for the
// EULA and for closing. Modal over the main window and centred on it. GUI thread only.

#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>

namespace kv3 {

// Every `step`-th pixel of every `step`-th row, starting at the top-left (512 px -> 128 px).
QImage subsample_image(const QImage& image, int step);

// The top-left that puts a window of `size` centred over `main` (halves truncated).
QPoint centred_over(const QRect& main, const QSize& size);

class AboutWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 450;
  static constexpr int HEIGHT = 480;

  // `icon_photo` may be null (no PNG): the sailboat character stands in. `open_eula`
  // runs on "EULA".
  AboutWindow(QWidget* main_window, const QString& version, const QImage& icon_photo,
              const QString& icon_path, std::function<void()> open_eula);

  // Moves the window centred over its main window (after the pending layout).
  void centre_over_main_window();

  QLabel* logo() const { return logo_; }
  static QString rights_text();  // with the year of this moment

 private:
  QLabel* build_logo(const QImage& icon_photo);
  QWidget* build_buttons();

  QLabel* logo_ = nullptr;
  std::function<void()> open_eula_;
};

// show_about: opens the About window centred over `main_window` with the focus in it.
AboutWindow* show_about_window(QWidget* main_window, const QString& version,
                               const QImage& icon_photo, const QString& icon_path,
                               std::function<void()> open_eula);

}  // namespace kv3
