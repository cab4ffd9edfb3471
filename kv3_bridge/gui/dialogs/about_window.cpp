/*
 * Builds a fixed-size dialog from top to bottom in its constructor and shows it centred over its
 * parent. The free helpers style the labels and buttons and do the two pure calculations, thinning
 * a picture and centring a window. The class connects the buttons and the Escape key to closing,
 * or to the EULA callback it was given. The window deletes itself on closing, so a pointer to it
 * is good only until then.
 */
#include "gui/dialogs/about_window.h"

#include <QApplication>
#include <QDate>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "gui/dialogs/window_icon.h"

namespace kv3 {
namespace {

const QString DESCRIPTION = QStringLiteral(
    "Bridges Expedition TCP/UDP data to the Kestrova2 and 3 app on Apple Watches.");

// The label has no parent yet; adding it to the window's layout gives it one, and with that an
// owner.
QLabel* text_label(const QString& text, const QFont& font, const char* colour) {
  auto* label = new QLabel(text);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
  return label;
}

QFont arial(int points, bool bold = false) {
  QFont font(QStringLiteral("Arial"), points);
  font.setStyleHint(QFont::SansSerif);
  font.setBold(bold);
  return font;
}

QPushButton* about_button(const QString& text, const QFont& font) {
  auto* button = new QPushButton(text);
  button->setFont(font);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { background: #f8f9fa; color: #495057; border: 2px outset #dee2e6; }"
      "QPushButton:pressed { border-style: inset; }"));
  // The size follows the font: twelve average characters by two lines, plus a fixed allowance. An
  // average width of 6 px and a line spacing of 15 px give 84 by 38 px.
  const QFontMetrics metrics(font);
  button->setFixedSize(12 * metrics.averageCharWidth() + 12, 2 * metrics.lineSpacing() + 8);
  return button;
}

}  // namespace

QImage subsample_image(const QImage& image, int step) {
  // A null image or a step below 1 gives a null image, which also keeps the divisions below from
  // dividing by zero.
  if (image.isNull() || step < 1) return {};
  // In a 32-bit format setPixel() takes the colour itself; in an indexed image it would take a
  // palette index.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  // Rounded up, so a last partial step still gives a pixel: 10 px at step 4 make (10 + 3) / 4 = 3
  // columns, read from x = 0, 4 and 8. The last column read therefore stays inside the source.
  const int width = (source.width() + step - 1) / step;
  const int height = (source.height() + step - 1) / step;
  QImage result(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) result.setPixel(x, y, source.pixel(x * step, y * step));
  }
  return result;
}

QPoint centred_over(const QRect& main, const QSize& size) {
  // Each half is cut by itself: a main window at x = 100 that is 801 px wide, and a window of 450
  // px, give 100 + 400 - 225 = 275.
  return {main.x() + main.width() / 2 - size.width() / 2,
          main.y() + main.height() / 2 - size.height() / 2};
}

QString AboutWindow::rights_text() {
  return QStringLiteral("© %1 Norrow Marine. All rights reserved.")
      .arg(QDate::currentDate().year());
}

AboutWindow::AboutWindow(QWidget* main_window, const QString& version, const QImage& icon_photo,
                         const QString& icon_path, std::function<void()> open_eula)
    : QWidget(main_window, Qt::Dialog), open_eula_(std::move(open_eula)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("About Kestrova3 Bridge"));
  setFixedSize(WIDTH, HEIGHT);
  apply_window_icon(this, icon_path);
  // Set before the window is shown, because Qt does not apply a change of modality to a visible
  // window.
  setWindowModality(Qt::WindowModal);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 15, 20, 15);
  layout->setSpacing(0);
  layout->addWidget(build_logo(icon_photo), 0, Qt::AlignHCenter);
  layout->addSpacing(15);
  layout->addWidget(text_label(QStringLiteral("Kestrova3 Bridge v%1").arg(version),
                               arial(16, true), "#333333"));
  layout->addSpacing(15);
  auto* description = text_label(DESCRIPTION, arial(11), "#666666");
  // Wrapped at a fixed 380 px, which fits in the 410 px that the two side margins of 20 leave of
  // the width.
  description->setWordWrap(true);
  description->setFixedWidth(380);
  layout->addWidget(description, 0, Qt::AlignHCenter);
  layout->addSpacing(15);
  auto* separator = new QFrame;
  separator->setFixedHeight(1);
  separator->setStyleSheet(QStringLiteral("background: #cccccc; border: none;"));
  layout->addWidget(separator);
  layout->addSpacing(15);
  layout->addWidget(text_label(rights_text(), arial(9), "#666666"));
  layout->addStretch(1);
  layout->addWidget(build_buttons());

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
}

QLabel* AboutWindow::build_logo(const QImage& icon_photo) {
  logo_ = new QLabel;
  logo_->setAlignment(Qt::AlignCenter);
  // A null photo comes back as a null image, so the one test below covers a missing picture.
  const QImage small = subsample_image(icon_photo, 4);
  if (!small.isNull()) {
    logo_->setPixmap(QPixmap::fromImage(small));
    return logo_;
  }
  logo_->setText(QStringLiteral("\u26F5"));
  logo_->setFont(arial(48));
  logo_->setStyleSheet(QStringLiteral("color: #1e5a8a; background: transparent;"));
  return logo_;
}

QWidget* AboutWindow::build_buttons() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* eula = about_button(QStringLiteral("EULA"), arial(10));
  connect(eula, &QPushButton::clicked, this, [this] {
    if (open_eula_) open_eula_();  // the About window stays open
  });
  auto* close = about_button(QStringLiteral("Close"), arial(10, true));
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  layout->addWidget(eula);
  layout->addSpacing(10);
  layout->addStretch(1);
  layout->addWidget(close);
  return row;
}

void AboutWindow::centre_over_main_window() {
  // Without a parent there is nothing to centre over, and the window stays where it is.
  QWidget* main = parentWidget();
  if (!main) return;
  layout()->activate();  // the pending layout first, so the size is final
  move(centred_over(QRect(main->pos(), main->size()), size()));
}

AboutWindow* show_about_window(QWidget* main_window, const QString& version,
                               const QImage& icon_photo, const QString& icon_path,
                               std::function<void()> open_eula) {
  auto* about = new AboutWindow(main_window, version, icon_photo, icon_path, std::move(open_eula));
  // Placed before show(), so the window does not appear elsewhere first and then jump.
  about->centre_over_main_window();
  about->show();
  about->raise();
  about->activateWindow();
  about->setFocus(Qt::ActiveWindowFocusReason);
  return about;
}

}  // namespace kv3
