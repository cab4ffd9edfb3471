// The watch API server's cap on connections: who is dropped to make room for a new one.
#include "api/api_connection_registry.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv3 {
namespace {

using Phase = ApiConnection::Phase;
using Clock = ApiConnection::Clock;

// Stands in for a real connection: its phase and start time are fixed when it is made, and it
// counts evictions so that a test can see whom the registry picked.
class FakeConnection : public ApiConnection {
 public:
  FakeConnection(std::string name, Phase phase, int since_seconds, bool served)
      : name(std::move(name)) {
    // The time is counted from the clock's epoch, so nothing here depends on real time passing. A
    // smaller number means an earlier start, that is, a longer wait.
    set_phase(phase, Clock::time_point(std::chrono::seconds(since_seconds)));
    if (served) mark_served();
  }
  // Counts without leaving the registry, so a size that stays at the cap after an eviction shows
  // that the registry gave up the place by itself.
  void evict() override { ++evictions; }
  std::string name;
  int evictions = 0;
};

std::shared_ptr<FakeConnection> connection(std::string name, Phase phase, int since, bool served) {
  return std::make_shared<FakeConnection>(std::move(name), phase, since, served);
}

struct Case {
  std::string what;
  std::vector<std::shared_ptr<FakeConnection>> open;
  std::string evicted;  // empty: none may go, the new one is refused
};

TEST(ApiConnectionRegistry, AtTheCapTheLongestSlowSenderGoesFirstAndAnAnsweredOneNever) {
  // In the first case "slow-old" (since 5) goes before "slow-new" (since 9), although the watch
  // has waited since 1: the phase is weighed before the time. "slow-old" has been served before,
  // which does not help it while it is in the middle of a request.
  const std::vector<Case> cases = {
      {"slow senders before a kept-alive watch, the longest-waiting first",
       {connection("watch", Phase::waiting, 1, true), connection("slow-new", Phase::reading, 9, false),
        connection("slow-old", Phase::reading, 5, true)},
       "slow-old"},
      {"a connection that has sent nothing counts as a slow sender",
       {connection("watch", Phase::waiting, 1, true), connection("silent", Phase::waiting, 7, false)},
       "silent"},
      {"a closing connection goes before anything else",
       {connection("slow", Phase::reading, 1, false), connection("closing", Phase::closing, 9, true)},
       "closing"},
      {"with no slow sender left, the watch that has waited longest",
       {connection("watch-a", Phase::waiting, 4, true), connection("watch-b", Phase::waiting, 2, true),
        connection("busy", Phase::answering, 1, true)},
       "watch-b"},
      {"an answer the client does not read goes like a slow sender, the longest-blocked first",
       {connection("watch", Phase::waiting, 1, true), connection("blocked-old", Phase::sending, 3, true),
        connection("slow", Phase::reading, 6, false)},
       "blocked-old"},
      {"connections being answered are never dropped",
       {connection("busy-a", Phase::answering, 1, true), connection("busy-b", Phase::answering, 2, false)},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cap is the number of open connections, so the newcomer is the first one too many.
    ApiConnectionRegistry registry(c.open.size());
    for (const auto& open : c.open) ASSERT_TRUE(registry.admit(open));
    const auto newcomer = connection("new", Phase::waiting, 10, false);
    EXPECT_EQ(registry.admit(newcomer), !c.evicted.empty());
    // The size is the same either way: one out and one in, or nobody in.
    EXPECT_EQ(registry.size(), c.open.size());
    for (const auto& open : c.open) EXPECT_EQ(open->evictions, open->name == c.evicted ? 1 : 0) << open->name;
  }
}

TEST(ApiConnectionRegistry, RemovedAndVanishedConnectionsMakeRoomWithoutAnEviction) {
  ApiConnectionRegistry registry(2);
  const auto a = connection("a", Phase::waiting, 1, true);
  auto b = connection("b", Phase::waiting, 2, true);
  ASSERT_TRUE(registry.admit(a));
  ASSERT_TRUE(registry.admit(b));
  registry.remove(a.get());
  registry.remove(a.get());  // again: harmless
  EXPECT_EQ(registry.size(), 1u);
  // With a removed, one of the two places is free, so c fits in beside b.
  ASSERT_TRUE(registry.admit(connection("c", Phase::answering, 3, false)));
  b.reset();  // gone without its removal having run yet
  EXPECT_TRUE(registry.admit(connection("d", Phase::waiting, 4, false)));
  // Since 1 would have made a the longest waiting, but a removed connection is no candidate.
  EXPECT_EQ(a->evictions, 0);
}

// At an address's cap only that address's connections are chosen from; other addresses'
// connections, the watch's among them, stay.
TEST(ApiConnectionRegistry, AtTheCapOfAnAddressItsOwnConnectionsMakeRoom) {
  ApiConnectionRegistry registry(8, 2);
  // In the reading phase since 1, it would be the first to go if the choice were made over all
  // addresses.
  const auto watch = connection("watch", Phase::reading, 1, false);
  const auto first = connection("first", Phase::waiting, 2, false);
  const auto second = connection("second", Phase::waiting, 3, false);
  ASSERT_TRUE(registry.admit(watch, "192.168.1.20"));
  ASSERT_TRUE(registry.admit(first, "192.168.1.66"));
  ASSERT_TRUE(registry.admit(second, "192.168.1.66"));
  // The third connection of an address capped at two: "first" (since 2) goes and "second" (since
  // 3) stays.
  EXPECT_TRUE(registry.admit(connection("third", Phase::waiting, 4, false), "192.168.1.66"));
  EXPECT_EQ(first->evictions, 1);
  EXPECT_EQ(watch->evictions, 0);
  EXPECT_EQ(registry.size_of("192.168.1.66"), 2u);
  EXPECT_EQ(registry.size(), 3u);
  // When none of its own may go, the address's newcomer is refused, even with room in all.
  ApiConnectionRegistry busy(8, 1);
  const auto answering = connection("busy", Phase::answering, 1, true);
  const auto other = connection("other", Phase::waiting, 2, false);
  ASSERT_TRUE(busy.admit(answering, "192.168.1.66"));
  // Seven of the eight places are free, but the address's single place is held by a connection in
  // the middle of an answer.
  EXPECT_FALSE(busy.admit(connection("more", Phase::waiting, 2, false), "192.168.1.66"));
  EXPECT_TRUE(busy.admit(other, "192.168.1.20"));
  EXPECT_EQ(busy.size(), 2u);
  // The removal has to lower the address's own count too, or its share would stay used up.
  registry.remove(second.get());
  EXPECT_EQ(registry.size_of("192.168.1.66"), 1u);
}

}  // namespace
}  // namespace kv3
