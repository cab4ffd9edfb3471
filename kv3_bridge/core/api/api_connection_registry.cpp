#include "api/api_connection_registry.h"

#include <algorithm>
#include <optional>

namespace kv3 {
namespace {

// Lower goes first; nothing for a connection that must not go.
std::optional<int> eviction_rank(const ApiConnection& connection) {
  switch (connection.phase()) {
    case ApiConnection::Phase::closing: return 0;
    case ApiConnection::Phase::reading: return 1;
    case ApiConnection::Phase::waiting: return connection.has_served() ? 2 : 1;
    case ApiConnection::Phase::answering: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

void ApiConnection::set_phase(Phase phase, Clock::time_point since) {
  since_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
  phase_.store(static_cast<int>(phase), std::memory_order_relaxed);
}

ApiConnection::Clock::time_point ApiConnection::since() const {
  return Clock::time_point(Clock::duration(since_.load(std::memory_order_relaxed)));
}

ApiConnectionRegistry::ApiConnectionRegistry(std::size_t max_connections)
    : max_connections_(std::max<std::size_t>(1, max_connections)) {}

bool ApiConnectionRegistry::admit(const std::shared_ptr<ApiConnection>& connection) {
  std::shared_ptr<ApiConnection> victim;
  {
    std::lock_guard lock(mutex_);
    if (connections_.size() >= max_connections_) {
      victim = take_victim_locked();
      if (!victim && connections_.size() >= max_connections_) return false;
    }
    connections_.emplace(connection.get(), connection);
  }
  // Outside the lock: the victim may be closing on another thread right now.
  if (victim) victim->evict();
  return true;
}

// Also forgets connections that are already gone (their removal is on its way).
std::shared_ptr<ApiConnection> ApiConnectionRegistry::take_victim_locked() {
  std::shared_ptr<ApiConnection> best;
  std::optional<int> best_rank;
  for (auto it = connections_.begin(); it != connections_.end();) {
    std::shared_ptr<ApiConnection> candidate = it->second.lock();
    if (!candidate) {
      it = connections_.erase(it);
      continue;
    }
    const std::optional<int> rank = eviction_rank(*candidate);
    if (rank && (!best_rank || *rank < *best_rank ||
                 (*rank == *best_rank && candidate->since() < best->since()))) {
      best = std::move(candidate);
      best_rank = rank;
    }
    ++it;
  }
  if (best && connections_.size() >= max_connections_) {
    connections_.erase(best.get());
    return best;
  }
  return nullptr;
}

void ApiConnectionRegistry::remove(const ApiConnection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

std::size_t ApiConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

}  // namespace kv3
