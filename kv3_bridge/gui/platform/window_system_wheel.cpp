/*
 * Registers a Qt window-system event handler for as long as the object lives, passes the vertical
 * wheel rotation to the callback and consumes the event. Without KV3_HAVE_QT_GUI_PRIVATE an empty
 * Handler takes its place, the callback is dropped and available() is false.
 */
#include "gui/platform/window_system_wheel.h"

#ifdef KV3_HAVE_QT_GUI_PRIVATE
#include <qpa/qwindowsysteminterface_p.h>
#endif

namespace kv3 {

#ifdef KV3_HAVE_QT_GUI_PRIVATE

// Sees each window-system event before Qt's own processing (which drops the wheel over a
// blocked window) and takes the wheel events.
class WindowSystemWheel::Handler final : public QWindowSystemEventHandler {
 public:
  explicit Handler(std::function<void(int)> on_wheel) : on_wheel_(std::move(on_wheel)) {
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(this);
  }
  ~Handler() override { QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(this); }

  bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
    if (event->type != QWindowSystemInterfacePrivate::Wheel) {
      // The base class hands the event on to Qt's usual processing, so keys, moves and the rest
      // work as before.
      return QWindowSystemEventHandler::sendEvent(event);
    }
    const auto* wheel = static_cast<QWindowSystemInterfacePrivate::WheelEvent*>(event);
    event->eventAccepted = true;
    on_wheel_(wheel->angleDelta.y());
    return true;
  }

 private:
  std::function<void(int)> on_wheel_;
};

WindowSystemWheel::WindowSystemWheel(std::function<void(int)> on_wheel)
    : handler_(std::make_unique<Handler>(std::move(on_wheel))) {}

bool WindowSystemWheel::available() { return true; }

#else

class WindowSystemWheel::Handler {};

WindowSystemWheel::WindowSystemWheel(std::function<void(int)>) {}

bool WindowSystemWheel::available() { return false; }

#endif

// Defined here because unique_ptr needs the complete Handler to delete it.
WindowSystemWheel::~WindowSystemWheel() = default;

}  // namespace kv3
