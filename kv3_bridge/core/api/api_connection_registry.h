#pragma once
// The watch API server's open connections, for its cap on how many may be open at once.
// At the cap a new connection is worth more than the one that has held an unfinished
// request longest (a slow sender, or a connection that has sent nothing yet); a kept-alive
// connection that has completed requests (a watch between two polls) goes only when no
// such connection is left, and one that is being answered never.
// admit() runs on the thread that accepted a connection, remove() on the connection's own;
// each connection writes its phase on its own strand. A small lock guards the set.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace kv3 {

// One connection as the cap sees it.
class ApiConnection {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase : int {
    waiting,    // for the first byte of a request
    reading,    // a request has begun and is not complete
    answering,  // the request is being answered
    closing,    // the last answer is sent; the rest of what the client sends is discarded
  };

  virtual ~ApiConnection() = default;
  // Closes the connection soon; called from any thread, at most once.
  virtual void evict() = 0;

  // `since`: when the connection entered the phase (for reading: when the request began).
  void set_phase(Phase phase, Clock::time_point since);
  void mark_served() { served_.store(true, std::memory_order_relaxed); }

  Phase phase() const { return static_cast<Phase>(phase_.load(std::memory_order_relaxed)); }
  Clock::time_point since() const;
  bool has_served() const { return served_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> phase_{static_cast<int>(Phase::waiting)};
  std::atomic<std::int64_t> since_{Clock::now().time_since_epoch().count()};
  std::atomic<bool> served_{false};
};

class ApiConnectionRegistry {
 public:
  explicit ApiConnectionRegistry(std::size_t max_connections);

  // Counts `connection` in. At the cap another connection is chosen, counted out and
  // evicted first; false, with nothing counted, when none may go.
  bool admit(const std::shared_ptr<ApiConnection>& connection);
  // Counts a connection out (again is harmless).
  void remove(const ApiConnection* connection);
  std::size_t size() const;

 private:
  std::shared_ptr<ApiConnection> take_victim_locked();

  const std::size_t max_connections_;
  mutable std::mutex mutex_;
  std::unordered_map<const ApiConnection*, std::weak_ptr<ApiConnection>> connections_;
};

}  // namespace kv3
