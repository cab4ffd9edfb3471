/*
 * Keeps the set of open connections within two caps and picks the one that makes room. A table
 * keyed by connection pointer and a count per address change together under one mutex, while
 * phases and times are atomics read without it. The table holds weak references, so it keeps no
 * connection alive. Admission first settles the address's cap, then the total, and evicts its
 * victim only after the mutex is released.
 */
#include "api/api_connection_registry.h"

#include <algorithm>
#include <optional>

namespace kv3 {
namespace {

// Lower goes first; nothing for a connection that must not go.
std::optional<int> eviction_rank(const ApiConnection& connection) {
  // A waiting connection that has served ranks 2, so it outlasts every rank 1 connection, however
  // recently that one made progress.
  switch (connection.phase()) {
    case ApiConnection::Phase::closing: return 0;
    case ApiConnection::Phase::reading: return 1;
    case ApiConnection::Phase::sending: return 1;
    case ApiConnection::Phase::waiting: return connection.has_served() ? 2 : 1;
    case ApiConnection::Phase::answering: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Two separate relaxed stores: a reader on another thread may briefly pair a new time with the old
// phase. The pair only steers which connection is chosen.
void ApiConnection::set_phase(Phase phase, Clock::time_point since) {
  since_.store(since.time_since_epoch().count(), std::memory_order_relaxed);
  phase_.store(static_cast<int>(phase), std::memory_order_relaxed);
}

ApiConnection::Clock::time_point ApiConnection::since() const {
  return Clock::time_point(Clock::duration(since_.load(std::memory_order_relaxed)));
}

// The total is raised to at least 1 before the address's cap is limited to it: (0, 5) gives 1 and
// 1.
ApiConnectionRegistry::ApiConnectionRegistry(std::size_t max_connections,
                                             std::size_t max_per_address)
    : max_connections_(std::max<std::size_t>(1, max_connections)),
      max_per_address_(max_per_address == 0 ? max_connections_
                                            : std::min(max_per_address, max_connections_)) {}

bool ApiConnectionRegistry::admit(const std::shared_ptr<ApiConnection>& connection,
                                  const std::string& address) {
  std::shared_ptr<ApiConnection> victim;
  {
    std::lock_guard lock(mutex_);
    const auto address_full = [&] {
      const auto from_address = per_address_.find(address);
      return from_address != per_address_.end() && from_address->second >= max_per_address_;
    };
    if (address_full()) {
      victim = take_victim_locked(&address);
      // No victim can also mean that dead entries were dropped and made room, so the cap is
      // checked again before refusing.
      if (!victim && address_full()) return false;
    }
    // A victim from the address has already lowered the total by one, so a second one is not
    // needed.
    if (!victim && connections_.size() >= max_connections_) {
      victim = take_victim_locked(nullptr);
      if (!victim && connections_.size() >= max_connections_) return false;
    }
    connections_.emplace(connection.get(), Entry{connection, address});
    ++per_address_[address];
  }
  // Outside the lock: the victim may be closing on another thread right now.
  if (victim) victim->evict();
  return true;
}

// Also forgets connections that are already gone (their removal is on its way); when that
// made room, nobody needs to go.
std::shared_ptr<ApiConnection> ApiConnectionRegistry::take_victim_locked(const std::string* address) {
  std::shared_ptr<ApiConnection> best;
  std::optional<int> best_rank;
  Entries::iterator best_entry = connections_.end();
  bool forgot = false;
  for (auto it = connections_.begin(); it != connections_.end();) {
    std::shared_ptr<ApiConnection> candidate = it->second.connection.lock();
    if (!candidate) {
      // Dead entries of other addresses are erased too, but they make no room under this address's
      // cap.
      forgot = forgot || !address || it->second.address == *address;
      it = erase_locked(it);
      continue;
    }
    const std::optional<int> rank =
        address && it->second.address != *address ? std::nullopt : eviction_rank(*candidate);
    // The lowest rank wins, and among equals the earliest time.
    if (rank && (!best_rank || *rank < *best_rank ||
                 (*rank == *best_rank && candidate->since() < best->since()))) {
      best = std::move(candidate);
      best_rank = rank;
      // Stays valid while the loop erases other entries, as unordered_map invalidates only the
      // erased iterator.
      best_entry = it;
    }
    ++it;
  }
  if (!best || forgot) return nullptr;
  erase_locked(best_entry);
  return best;
}

ApiConnectionRegistry::Entries::iterator ApiConnectionRegistry::erase_locked(Entries::iterator entry) {
  const auto from_address = per_address_.find(entry->second.address);
  // An address whose count reaches zero is dropped, so the map holds only addresses with entries.
  if (from_address != per_address_.end() && --from_address->second == 0) {
    per_address_.erase(from_address);
  }
  return connections_.erase(entry);
}

void ApiConnectionRegistry::remove(const ApiConnection* connection) {
  std::lock_guard lock(mutex_);
  // An evicted connection was counted out during admission, so its own removal finds nothing here.
  const auto entry = connections_.find(connection);
  if (entry != connections_.end()) erase_locked(entry);
}

std::size_t ApiConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::size_t ApiConnectionRegistry::size_of(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto from_address = per_address_.find(address);
  return from_address == per_address_.end() ? 0 : from_address->second;
}

}  // namespace kv3
