#pragma once
// Takes the window manager's close request on the main window before Qt does. Qt drops a
// close request on a window that a modal window blocks (Settings, About, a message box), so
// the operator's close button would do nothing while one is open; taken here, it always
// reaches the program's close step. Seen on X11 (xcb) and Windows; elsewhere Qt's own close
// event remains the only way in. Created, used and destroyed on the GUI thread.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace kv3 {

class CloseRequestFilter final : public QAbstractNativeEventFilter {
 public:
  // The two atoms of an X11 close request (WM_PROTOCOLS carrying WM_DELETE_WINDOW).
  struct X11Atoms {
    std::uint32_t wm_protocols = 0;
    std::uint32_t wm_delete_window = 0;
  };

  // Installs itself in the application; `on_close` runs later on the GUI thread, once per
  // request, as a queued call (never inside the platform's event handling).
  CloseRequestFilter(QWidget* window, std::function<void()> on_close);
  ~CloseRequestFilter() override;
  CloseRequestFilter(const CloseRequestFilter&) = delete;
  CloseRequestFilter& operator=(const CloseRequestFilter&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  // Test seam: the atoms a test's own X11 message carries (the real ones come from the
  // X server when the program runs on X11).
  void set_x11_atoms(X11Atoms atoms) { atoms_ = atoms; }

 private:
  bool is_x11_close_request(void* message) const;
  bool is_windows_close_request(void* message) const;
  void request_close();

  QPointer<QWidget> window_;
  std::function<void()> on_close_;
  X11Atoms atoms_;
};

}  // namespace kv3
