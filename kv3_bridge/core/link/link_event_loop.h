#pragma once
// The event loop of one link receive thread: an Asio io_context that only that thread runs,
// with helpers that wait for an operation the way a blocking call would, except that stop()
// from any thread ends every wait at once (and every later wait, until restart()).

#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kv3 {

namespace asio = boost::asio;

class LinkEventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  LinkEventLoop();

  asio::io_context& context() { return io_; }

  // Runs handlers until done() is true (true), the deadline passes or stop() (false).
  bool run_until(const std::function<bool()>& done, Clock::time_point deadline);
  // Runs handlers until done() is true (true) or stop() (false).
  bool run_until(const std::function<bool()>& done);
  // Waits `length`, or less if stop() comes first.
  void pause(Clock::duration length);

  // Any thread.
  void stop() { io_.stop(); }
  bool stopped() const { return io_.stopped(); }
  // Before the loop is used again; no thread may be running it.
  void restart() { io_.restart(); }

 private:
  asio::io_context io_;
  // Keeps run_one() waiting while no operation is pending (it would return at once).
  asio::executor_work_guard<asio::io_context::executor_type> work_;
};

}  // namespace kv3

namespace kv3 {

// What one operation left behind. Kept on the heap by its handler, so a handler that runs
// late (an operation aborted at stop) never writes into a finished caller's frame.
struct LinkCompletion {
  bool done = false;
  boost::system::error_code error;
  std::size_t bytes = 0;
};

}  // namespace kv3
