/*
 * Shows the URLs that a watch or a phone needs, with a QR code for each address. The window keeps
 * a copy of the last AddressInfo; update_addresses() compares a new one with it and calls
 * rebuild(), which empties the entry list and fills it again through address_entry(). open() works
 * on a QPointer the caller keeps, which turns null once the closed window has deleted itself, so
 * the next call makes a new one. The URL functions and the QR painter hold no state.
 */
#include "gui/dialogs/address_window.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include <qrcodegen/qrcodegen.hpp>

namespace kv3 {

namespace {

constexpr int QUIET_ZONE = 4;  // modules of light around the code, as the standard asks

QString http_url(const QString& host, int port, const char* path) {
  return QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(QLatin1String(path));
}

// A URL in large text that can be selected and copied.
QLabel* url_label(const QString& url, const char* name, double scale, QWidget* parent) {
  auto* label = new QLabel(url, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setCursor(Qt::IBeamCursor);
  QFont font = label->font();
  // Relative to the label's default font: a scale of 1.8 turns 9 pt into 16.2 pt.
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setBold(true);
  label->setFont(font);
  return label;
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

QString watch_url(const QString& host, int port) { return http_url(host, port, "/watch"); }
QString preview_url(const QString& host, int port) { return http_url(host, port, "/preview"); }
QString signalk_url(const QString& host, int port) { return http_url(host, port, "/signalk"); }

QImage qr_code_image(const QString& text, int module) {
  using qrcodegen::QrCode;
  // The optional lets the code outlive the try block, as a QrCode cannot be made empty and filled
  // later.
  std::optional<QrCode> made;
  try {
    made.emplace(QrCode::encodeText(text.toUtf8().constData(), QrCode::Ecc::MEDIUM));
  } catch (const qrcodegen::data_too_long&) {
    return {};
  }
  const QrCode& code = *made;
  // The quiet zone counts on both sides: a code of 29 modules at 6 px a module gives (29 + 8) * 6
  // = 222 px.
  const int side = (code.getSize() + 2 * QUIET_ZONE) * module;
  QImage image(side, side, QImage::Format_RGB32);
  // A new QImage holds undefined pixels; the fill also paints the quiet zone and the light
  // modules, so the loop draws just the dark ones.
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < code.getSize(); ++y) {
    for (int x = 0; x < code.getSize(); ++x) {
      if (!code.getModule(x, y)) continue;
      // Shifted by the quiet zone: at 6 px a module, module (0, 0) starts at pixel (24, 24).
      painter.fillRect((x + QUIET_ZONE) * module, (y + QUIET_ZONE) * module, module, module,
                       Qt::black);
    }
  }
  return image;
}

AddressWindow::AddressWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("address_window"));
  setWindowTitle(QStringLiteral("Watch and Phone Address"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  state_label_ = caption({}, this);
  state_label_->setObjectName(QStringLiteral("address_state"));
  layout->addWidget(state_label_);
  entries_ = new QWidget(this);
  entries_layout_ = new QVBoxLayout(entries_);
  entries_layout_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(entries_);
  local_label_ = caption({}, this);
  local_label_->setObjectName(QStringLiteral("local_name"));
  layout->addWidget(local_label_);
  local_url_ = url_label({}, "local_url", 1.2, this);
  layout->addWidget(local_url_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  layout->addWidget(buttons);
  // The default AddressInfo is not serving, so a new window starts with the hint to press Start.
  rebuild();
}

AddressWindow* AddressWindow::open(QPointer<AddressWindow>& holder, QWidget* parent,
                                   const AddressInfo& info) {
  if (!holder) holder = new AddressWindow(parent);
  holder->update_addresses(info);
  holder->show();
  holder->raise();
  holder->activateWindow();
  return holder;
}

void AddressWindow::update_addresses(const AddressInfo& info) {
  // The comparison covers each field and the order of the addresses, so the same addresses in
  // another order do rebuild the entries.
  if (built_ && info == info_) return;
  info_ = info;
  rebuild();
}

void AddressWindow::rebuild() {
  built_ = true;
  // takeAt() hands over the layout item but does not delete its widget, so both are deleted here.
  // This happens at once, before new entries are added.
  while (QLayoutItem* item = entries_layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!info_.serving) {
    state_label_->setText(
        QStringLiteral("The watch API is not serving: press Start in the main window."));
    entries_->hide();
    // The name's caption and URL lie outside `entries_`, so hiding that widget does not hide them.
    local_label_->hide();
    local_url_->hide();
    adjustSize();
    return;
  }
  state_label_->setText(
      QStringLiteral("On the watch, enter the address below. On a phone or tablet on the "
                     "same network, scan the code to open the preview."));
  if (info_.addresses.isEmpty()) {
    entries_layout_->addWidget(
        caption(QStringLiteral("No network adapters found: the watch cannot reach this PC."),
                entries_));
  }
  for (const QString& address : info_.addresses) entries_layout_->addWidget(address_entry(address));
  entries_->show();
  // Announced: the watch can also be given the name, which stays when the router hands out
  // another address.
  local_label_->setVisible(!info_.local_name.isEmpty());
  local_url_->setVisible(!info_.local_name.isEmpty());
  local_label_->setText(QStringLiteral("Announced on the network as %1:").arg(info_.local_name));
  local_url_->setText(watch_url(info_.local_name, info_.port));
  adjustSize();
}

// Builds the box for one address. rebuild() puts it in the entries' layout, which is where the
// next rebuild finds and deletes it. The object names repeat from box to box, so a search by name
// over the window can find several.
QWidget* AddressWindow::address_entry(const QString& address) {
  auto* box = new QGroupBox(address, entries_);
  box->setObjectName(QStringLiteral("address_entry"));
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(caption(QStringLiteral("Watch:"), box));
  layout->addWidget(url_label(watch_url(address, info_.port), "watch_url", 1.8, box));
  layout->addWidget(caption(QStringLiteral("Preview on a phone:"), box));
  const QString preview = preview_url(address, info_.port);
  layout->addWidget(url_label(preview, "preview_url", 1.2, box));
  auto* code = new QLabel(box);
  code->setObjectName(QStringLiteral("preview_qr"));
  // A text too long for a code gives a null image and an empty label; the URL above it can still
  // be typed.
  code->setPixmap(QPixmap::fromImage(qr_code_image(preview, QR_MODULE)));
  code->setToolTip(preview);
  layout->addWidget(code, 0, Qt::AlignHCenter);
  if (info_.signalk) {
    layout->addWidget(caption(QStringLiteral("Signal K:"), box));
    layout->addWidget(url_label(signalk_url(address, info_.port), "signalk_url", 1.2, box));
  }
  return box;
}

}  // namespace kv3
