#pragma once
// The mouse wheel as the window system reports it, before Qt delivers it. Qt drops the wheel
// over a window that a modal window blocks (the main window and the Settings window while
// the channel editor is open); read here, it still reaches the program. Built on Qt's
// window-system layer (its private headers); without them it reads nothing, and only the
// wheel events Qt delivers are seen. GUI thread only.

#include <functional>
#include <memory>

namespace kv3 {

class WindowSystemWheel {
 public:
  // While it lives, every wheel event over any window of the program goes to `on_wheel`
  // with its vertical rotation (120 per notch; positive away from the operator) instead of
  // to the window. One at a time.
  explicit WindowSystemWheel(std::function<void(int delta)> on_wheel);
  ~WindowSystemWheel();
  WindowSystemWheel(const WindowSystemWheel&) = delete;
  WindowSystemWheel& operator=(const WindowSystemWheel&) = delete;

  // Whether this build reads the window system's wheel events.
  static bool available();

 private:
  class Handler;
  std::unique_ptr<Handler> handler_;
};

}  // namespace kv3
