#include "gui/gui_poster.h"

#include <QMetaObject>

namespace kv3 {

GuiPoster::GuiPoster() : context_(std::make_unique<QObject>()) {}

GuiPoster::~GuiPoster() { close(); }

bool GuiPoster::post(Task task) const {
  std::lock_guard lock(mutex_);
  if (!context_) return false;
  tasks_.push_back(std::move(task));
  // Queued: one wake-up per task, run when the context's event loop is next idle.
  QMetaObject::invokeMethod(
      context_.get(), [this] { run_next(); }, Qt::QueuedConnection);
  return true;
}

void GuiPoster::run_next() const {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
}

void GuiPoster::close() {
  std::unique_ptr<QObject> context;
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    context = std::move(context_);
    dropped.swap(tasks_);
  }
  // Destroying the context removes its pending wake-ups; the tasks go with `dropped`.
  context.reset();
}

bool GuiPoster::is_open() const {
  std::lock_guard lock(mutex_);
  return context_ != nullptr;
}

}  // namespace kv3
