/*
 * Runs handlers on the calling thread until a condition holds, checking it before stop or the
 * deadline, so a result already in counts as success.
 */
#include "link/link_event_loop.h"

namespace kv3 {

LinkEventLoop::LinkEventLoop() : work_(asio::make_work_guard(io_)) {}

bool LinkEventLoop::run_until(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (io_.stopped() || Clock::now() >= deadline) return false;
    io_.run_one_until(deadline);
  }
  return true;
}

bool LinkEventLoop::run_until(const std::function<bool()>& done) {
  while (!done()) {
    if (io_.stopped()) return false;
    io_.run_one();
  }
  return true;
}

void LinkEventLoop::pause(Clock::duration length) {
  // The condition never holds, but handlers that become ready meanwhile still run.
  run_until([] { return false; }, Clock::now() + length);
}

}  // namespace kv3
