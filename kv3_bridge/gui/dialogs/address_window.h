#pragma once
// "Watch and Phone Address": the addresses to type on the watch, and a code a phone's
// camera opens the preview page with. It shows what it is given (AddressInfo) and nothing
// else: whoever holds it calls update_addresses() when Start, Stop, the This PC list or the
// network announcement change. One at a time (open()). GUI thread only.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

class QLabel;
class QVBoxLayout;

namespace kv3 {

// What the window shows.
struct AddressInfo {
  QStringList addresses;  // this PC's IPv4 addresses, most likely boat network first
  int port = 0;           // the KV3 Port
  bool serving = false;   // from Start to Stop
  bool signalk = false;   // the watch API serves Signal K
  QString local_name;     // the host's announced name ("navpc.local"); empty when none

  bool operator==(const AddressInfo&) const = default;
};

QString watch_url(const QString& host, int port);    // http://{host}:{port}/watch
QString preview_url(const QString& host, int port);  // http://{host}:{port}/preview
QString signalk_url(const QString& host, int port);  // http://{host}:{port}/signalk

// `text` as a QR code (medium error correction), `module` pixels a module, dark on light,
// with the four-module quiet zone around it. A null image when the text does not fit.
QImage qr_code_image(const QString& text, int module = 6);

class AddressWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr int QR_MODULE = 6;

  explicit AddressWindow(QWidget* parent = nullptr);

  // Shows the one window (made when there is none; raised when there is) with `info`.
  static AddressWindow* open(QPointer<AddressWindow>& holder, QWidget* parent,
                             const AddressInfo& info);

  const AddressInfo& info() const { return info_; }

 public slots:
  // Shows `info` (rebuilt only when it differs from what is shown, so a selection stays).
  void update_addresses(const kv3::AddressInfo& info);

 private:
  void rebuild();
  QWidget* address_entry(const QString& address);

  AddressInfo info_;
  bool built_ = false;
  QLabel* state_label_ = nullptr;
  QWidget* entries_ = nullptr;
  QVBoxLayout* entries_layout_ = nullptr;
  QLabel* local_label_ = nullptr;
  QLabel* local_url_ = nullptr;
};

}  // namespace kv3
