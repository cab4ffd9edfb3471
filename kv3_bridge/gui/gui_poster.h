#pragma once
// Posts tasks from any thread to the GUI thread's event loop, which runs them in the order
// posted. Created and closed on the GUI thread; post() may be called from any thread.
// After close() (the window is going) every pending and later task is dropped.

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kv3 {

class GuiPoster {
 public:
  using Task = std::function<void()>;

  // Must be created on the GUI thread: the tasks run on the thread that created it.
  GuiPoster();
  ~GuiPoster();
  GuiPoster(const GuiPoster&) = delete;
  GuiPoster& operator=(const GuiPoster&) = delete;

  // Any thread. Returns at once; false when the poster is closed and the task was dropped.
  bool post(Task task) const;
  // GUI thread. Drops every task not yet run and refuses new ones. Idempotent.
  void close();
  bool is_open() const;

 private:
  void run_next() const;

  // The tasks wait in our own queue, handed over under our own mutex; the event loop only
  // gets a wake-up per task. Posting happens under the mutex and close() clears `context_`
  // under it, so no thread can post to the context while it is being destroyed.
  mutable std::mutex mutex_;
  mutable std::deque<Task> tasks_;
  std::unique_ptr<QObject> context_;
};

}  // namespace kv3
