#include "link/link_report_gate.h"

namespace kv3 {

namespace {

// The gate whose report this thread is running, if any: closing it from inside that
// report must not wait for itself.
thread_local const LinkReportGate* passing_here = nullptr;

}  // namespace

void LinkReportGate::open() {
  std::lock_guard lock(mutex_);
  open_.store(true, std::memory_order_release);
}

void LinkReportGate::close() {
  std::unique_lock lock(mutex_);
  open_.store(false, std::memory_order_release);
  if (passing_here == this) return;
  left_.wait(lock, [this] { return passing_ == 0; });
}

bool LinkReportGate::enter() {
  {
    std::lock_guard lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) return false;
    ++passing_;
  }
  passing_here = this;
  return true;
}

void LinkReportGate::leave() {
  passing_here = nullptr;
  {
    std::lock_guard lock(mutex_);
    --passing_;
  }
  left_.notify_all();
}

}  // namespace kv3
