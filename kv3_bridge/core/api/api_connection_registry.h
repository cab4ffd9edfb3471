#pragma once
// The watch API server's open connections, for its caps on how many may be open at once,
// in all and from one client address. At a cap a new connection is worth more than the one
// that has made no progress longest: an unfinished request (a slow sender, or a connection
// that has sent nothing yet) or an answer the client does not read (a blocked write); a
// kept-alive connection that has completed requests (a watch between two polls) goes only
// when no such connection is left, and one that is being answered (its route running)
// never. At the cap of an address only that address's connections are chosen from, so a
// host that opens hundreds of connections takes room from itself, not from the watches.
// admit() runs on the thread that accepted a connection, remove() on the connection's own;
// each connection writes its phase on its own strand. A small lock guards the set.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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
    sending,    // the answer waits for the client to read (since: its last progress)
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
  // `max_per_address`: 0 for the same as `max_connections`.
  explicit ApiConnectionRegistry(std::size_t max_connections, std::size_t max_per_address = 0);

  // Counts `connection` from `address` in. At a cap another connection is chosen (from the
  // same address at that address's cap), counted out and evicted first; false, with nothing
  // counted, when none may go.
  bool admit(const std::shared_ptr<ApiConnection>& connection, const std::string& address = {});
  // Counts a connection out (again is harmless).
  void remove(const ApiConnection* connection);
  std::size_t size() const;
  std::size_t size_of(const std::string& address) const;

 private:
  struct Entry {
    std::weak_ptr<ApiConnection> connection;
    std::string address;
  };
  using Entries = std::unordered_map<const ApiConnection*, Entry>;

  // The connection to evict, counted out already; among those of `address` when given.
  std::shared_ptr<ApiConnection> take_victim_locked(const std::string* address);
  Entries::iterator erase_locked(Entries::iterator entry);

  const std::size_t max_connections_;
  const std::size_t max_per_address_;
  mutable std::mutex mutex_;
  Entries connections_;
  std::unordered_map<std::string, std::size_t> per_address_;
};

}  // namespace kv3
