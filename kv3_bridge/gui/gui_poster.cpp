#include "gui/gui_poster.h"

#include <QMetaObject>

namespace kv3 {

GuiPoster::GuiPoster() : context_(std::make_unique<QObject>()) {}

GuiPoster::~GuiPoster() { close(); }

bool GuiPoster::post(Task task) const {
  std::lock_guard lock(mutex_);
  if (!context_) return false;
  // Queued: the task runs on the context's thread when its event loop is next idle.
  QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection);
  return true;
}

void GuiPoster::close() {
  std::unique_ptr<QObject> context;
  {
    std::lock_guard lock(mutex_);
    context = std::move(context_);
  }
  // Destroying the context removes the tasks still queued for it.
  context.reset();
}

bool GuiPoster::is_open() const {
  std::lock_guard lock(mutex_);
  return context_ != nullptr;
}

}  // namespace kv3
