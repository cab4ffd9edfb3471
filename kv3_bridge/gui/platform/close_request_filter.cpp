/*
 * Picks the window manager's close request for one window out of the native event stream and turns
 * it into a queued callback. The constructor fetches the X11 atoms and installs the filter, so the
 * application object must already exist. Qt then passes native messages to nativeEventFilter(),
 * which swallows a matching one by returning true and lets the others go on to Qt.
 */
#include "gui/platform/close_request_filter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#if defined(KV3_HAVE_XCB)
#include <xcb/xcb.h>

#include <cstdlib>

#include <QtGui/qguiapplication_platform.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv3 {
namespace {

#if defined(KV3_HAVE_XCB)
std::uint32_t intern_atom(xcb_connection_t* connection, const char* name) {
  // The 0 asks the server to create the atom if it does not exist yet. Waiting for the reply is a
  // round trip to the server; the reply is malloc'd and is the caller's to free. A failed request
  // gives 0, which is no valid atom.
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(qstrlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return 0;
  const std::uint32_t atom = reply->atom;
  std::free(reply);
  return atom;
}

CloseRequestFilter::X11Atoms x11_atoms() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Without an X11 connection, as on another Qt platform, both atoms stay 0 and
  // is_x11_close_request() then matches nothing.
  if (!x11 || !x11->connection()) return {};
  return {intern_atom(x11->connection(), "WM_PROTOCOLS"),
          intern_atom(x11->connection(), "WM_DELETE_WINDOW")};
}
#else
CloseRequestFilter::X11Atoms x11_atoms() { return {}; }
#endif

}  // namespace

CloseRequestFilter::CloseRequestFilter(QWidget* window, std::function<void()> on_close)
    : window_(window), on_close_(std::move(on_close)), atoms_(x11_atoms()) {
  QCoreApplication::instance()->installNativeEventFilter(this);
}

CloseRequestFilter::~CloseRequestFilter() {
  // The application may already be gone when the filter is destroyed.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool CloseRequestFilter::nativeEventFilter(const QByteArray& type, void* message,
                                           qintptr* result) {
  // The window pointer turns null when the window is destroyed; the checks below and
  // request_close() rely on it being set.
  if (!window_ || !message) return false;
  const bool close = (type == "xcb_generic_event_t" && is_x11_close_request(message)) ||
                     (type == "windows_generic_MSG" && is_windows_close_request(message));
  if (!close) return false;
  if (result) *result = 0;
  request_close();
  return true;
}

bool CloseRequestFilter::is_x11_close_request([[maybe_unused]] void* message) const {
#if defined(KV3_HAVE_XCB)
  if (atoms_.wm_protocols == 0 || atoms_.wm_delete_window == 0) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit only marks an event sent by another client, so it is masked off: 161 & 0x7f gives
  // 33, a client message.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  // internalWinId() reads the handle without creating a native window. The format must be 32 for
  // data32 to be the valid view of the data.
  return client->format == 32 && client->window == window_->internalWinId() &&
         client->type == atoms_.wm_protocols &&
         client->data.data32[0] == atoms_.wm_delete_window;
#else
  return false;
#endif
}

bool CloseRequestFilter::is_windows_close_request([[maybe_unused]] void* message) const {
#ifdef _WIN32
  const auto* msg = static_cast<const MSG*>(message);
  return msg->message == WM_CLOSE && msg->hwnd == reinterpret_cast<HWND>(window_->internalWinId());
#else
  return false;
#endif
}

// The callback is copied into the queued call, so it can still run after the filter is destroyed.
// The window is the call's context object: if it goes first, Qt drops the call.
void CloseRequestFilter::request_close() {
  // Queued: the close step closes windows and ends nested event loops, which it must not do
  // from inside the platform's event handling.
  QMetaObject::invokeMethod(
      window_.data(), [on_close = on_close_] { if (on_close) on_close(); }, Qt::QueuedConnection);
}

}  // namespace kv3
