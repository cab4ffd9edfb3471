// The event-stream hub without sockets: events follow the store, at most one per interval,
// keep-alives, custom channel lists, slow readers dropped, the limit, stop. The hub runs
// without its thread, the test turning the clocks and running each round.
#include "api/watch_stream_hub.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/wait_until.h"

namespace kv3 {
namespace {

// Members in the order the body has them.
using json = nlohmann::ordered_json;
using ::testing::ElementsAre;

// The stream's bytes as the browser's EventSource reads them: each event's data, and
// how many comment lines came between.
struct Received {
  std::vector<json> events;
  int comments = 0;
  int retry_fields = 0;
};

// Works block by block, where a block is everything up to a blank line. Empty input gives zero
// counts; a tail without its blank line fails the test and ends the parse, since nothing after it
// could be split reliably.
Received parse_stream(const std::string& bytes) {
  Received out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\n\n", at);
    EXPECT_NE(end, std::string::npos) << "unterminated block: " << bytes.substr(at);
    if (end == std::string::npos) break;
    const std::string block = bytes.substr(at, end - at);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    if (block.rfind("data: ", 0) == 0) {
      EXPECT_EQ(block.find('\n'), std::string::npos) << "one line of data per event";
      out.events.push_back(json::parse(block.substr(6)));
    } else if (block.rfind(':', 0) == 0) {
      ++out.comments;
    } else if (block.rfind("retry: ", 0) == 0) {
      ++out.retry_fields;
    } else {
      ADD_FAILURE() << "unexpected block: " << block;
    }
    // Steps over both newlines, so the next block starts at its own first character.
    at = end + 2;
  }
  return out;
}

// A stream the test reads from, counting how often the hub said it was ready.
struct Reader {
  std::shared_ptr<WatchStream> stream;
  // Shared with the callback given to the hub, so the count stays valid when the Reader is
  // returned from open() or goes away.
  std::shared_ptr<std::atomic<int>> ready_calls = std::make_shared<std::atomic<int>>(0);

  // Taking empties what waits, so a second read shows only what arrived in between. The stream
  // must not be null, as it is when the hub refuses.
  Received read() const { return parse_stream(stream->take()); }
};

class Hub : public ::testing::Test {
 protected:
  // The lambdas read the fixture's clocks at the time of each call, so advance() takes effect at
  // once. A hub given these options must not outlive the fixture; the tests keep theirs as locals.
  WatchStreamOptions options() {
    WatchStreamOptions o;
    o.wall = [this] { return wall_now_; };
    o.steady = [this] { return steady_now_; };
    o.own_thread = false;
    return o;
  }

  // Moves both clocks on together, as the real ones do.
  void advance(double seconds) {
    wall_now_ += seconds;
    steady_now_ += seconds;
  }

  // Leaving out the channels gives the whole watch object. The result's stream is null when the
  // hub refuses to open one, so tests of the limit and of stop look at that.
  Reader open(WatchStreamHub& hub, std::optional<std::vector<std::string>> channels = {}) {
    Reader reader;
    auto calls = reader.ready_calls;
    reader.stream = hub.open(std::move(channels), [calls] { ++*calls; });
    return reader;
  }

  void set(const std::string& name, const std::string& text, const std::string& color = "white") {
    store_.update_channel_string(name, text, color);
  }

  // The two clocks start far apart, so a time taken from the wrong one would miss the expected
  // number: events carry wall time, while rounds and deadlines go by steady time.
  double wall_now_ = 1'700'000'000.0;
  double steady_now_ = 50.0;
  ChannelCatalogue catalogue_;
  // Declared after the catalogue and the wall clock because members are built in that order and
  // the store is given both.
  ExpeditionDataStore store_{catalogue_, [this] { return wall_now_; }};
};

TEST_F(Hub, FirstEventIsTheWatchObjectOfTheMomentWithTheReconnectionDelayBeforeIt) {
  store_.set_boat_id("NZL 7");
  set("BSP", "7.2", "green");
  WatchStreamHub hub(store_, options());
  const Reader reader = open(hub);
  ASSERT_TRUE(reader.stream);
  hub.pump();

  // Takes the raw bytes once and parses that same string, because a read() after it would find
  // nothing left.
  const std::string bytes = reader.stream->take();
  EXPECT_EQ(bytes.rfind(WatchStreamHub::preamble_text(), 0), 0u);
  const Received got = parse_stream(bytes);
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.retry_fields, 1);
  const json& event = got.events[0];
  EXPECT_EQ(event["connected"], true);
  EXPECT_EQ(event["boat_id"], "NZL 7");
  EXPECT_DOUBLE_EQ(event["timestamp"].get<double>(), wall_now_);
  // An ordered object compares its members in sequence, so this checks their order as well as
  // their values.
  EXPECT_EQ(event["channels"]["BSP"],
            (json{{"value", "7.2"}, {"color", "green"}, {"display_name", "BSP"}}));
  EXPECT_EQ(*reader.ready_calls, 1);
  EXPECT_EQ(reader.stream->events_taken(), 1u);
}

TEST_F(Hub, EventsFollowTheStoreInOrderAndNothingComesWithoutAChange) {
  WatchStreamHub hub(store_, options());
  const Reader reader = open(hub);
  hub.pump();
  // Discards the first event, so that the list below holds only what the changes caused.
  reader.read();

  std::vector<std::string> seen;
  for (const char* value : {"5.0", "5.1", "5.2", "5.3"}) {
    // A step of 0.25 s is longer than the 0.1 s interval, so each value gets its own event instead
    // of being folded into the next.
    advance(0.25);
    set("BSP", value);
    hub.pump();
    // Looping over a member of the temporary keeps the whole result alive until the loop ends.
    for (const json& event : reader.read().events) seen.push_back(event["channels"]["BSP"]["value"]);
  }
  EXPECT_THAT(seen, ElementsAre("5.0", "5.1", "5.2", "5.3"));

  // One second is past the event interval but well short of the 15 s keep-alive, so empty output
  // shows that neither was due.
  advance(1.0);
  hub.pump();
  EXPECT_EQ(reader.stream->take(), "");
}

TEST_F(Hub, ChangesWithinTheIntervalAreFoldedIntoOneLaterEventWithTheLatestValues) {
  WatchStreamHub hub(store_, options());
  const Reader reader = open(hub);
  hub.pump();
  reader.read();  // the first event, at 50.0

  advance(0.02);
  set("BSP", "6.0");
  std::optional<double> next = hub.pump();
  advance(0.03);
  set("BSP", "6.1");
  set("TWS", "12.0");
  // The steady clock is at 50.05 here. The last event went out at 50.0, so the next may go at 50.0
  // + 0.1 = 50.1, however many changes came in between.
  next = hub.pump();
  EXPECT_TRUE(reader.read().events.empty()) << "only 50 ms since the last event";
  ASSERT_TRUE(next);
  EXPECT_DOUBLE_EQ(*next, 50.1) << "the next round is due when the interval has passed";

  // Set to the returned deadline itself, since adding 0.05 could round to just below it and leave
  // the round too early. The wall clock moves by the same amount on the next line.
  steady_now_ = *next;
  wall_now_ += 0.05;
  hub.pump();
  const Received got = reader.read();
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0]["channels"]["BSP"]["value"], "6.1");
  EXPECT_EQ(got.events[0]["channels"]["TWS"]["value"], "12.0");
}

TEST_F(Hub, AStoreUpdatedFasterThanTheCapGetsAtMostTenEventsASecond) {
  WatchStreamHub hub(store_, options());
  const Reader reader = open(hub);
  int events = 0;
  // Two seconds of updates every 10 ms, each followed by a round.
  for (int i = 0; i < 200; ++i) {
    set("BSP", std::to_string(i));
    hub.pump();
    events += static_cast<int>(reader.read().events.size());
    advance(0.01);
  }
  // The rounds run from 0 to 1.99 s. One event at once and one per 0.1 s after it make 20; the
  // margin of one allows for rounding in the summed steps.
  EXPECT_GE(events, 19);
  EXPECT_LE(events, 21);
}

TEST_F(Hub, AQuietStreamGetsAKeepAliveCommentEveryFifteenSeconds) {
  WatchStreamHub hub(store_, options());
  const Reader reader = open(hub);
  const std::optional<double> next = hub.pump();
  reader.read();
  ASSERT_TRUE(next);
  // With no change pending, the only thing to wait for is the keep-alive, 15 s after the event
  // just sent: 50 + 15 = 65.
  EXPECT_DOUBLE_EQ(*next, steady_now_ + 15.0);

  advance(14.9);
  hub.pump();
  EXPECT_EQ(reader.read().comments, 0);
  // This brings the steady clock from 64.9 to 65.0, the deadline itself, where the comment is due.
  advance(0.1);
  hub.pump();
  EXPECT_EQ(reader.stream->take(), WatchStreamHub::keep_alive_text());

  // Events count as traffic: a stream that gets them needs no comment.
  for (int i = 0; i < 20; ++i) {
    advance(1.0);
    set("BSP", std::to_string(i));
    hub.pump();
  }
  // Twenty seconds have passed, more than one keep-alive period, but no gap between events was
  // longer than one second. All twenty events were left waiting and are taken together here.
  const Received got = reader.read();
  EXPECT_EQ(got.comments, 0);
  EXPECT_EQ(got.events.size(), 20u);
}

TEST_F(Hub, AChannelListGivesTheCustomWatchObject) {
  store_.set_boat_id("NZL 7");
  set("BSP", "7.2");
  set("TWS", "14.1");
  set("AWA", "31");
  WatchStreamHub hub(store_, options());
  // The request names TWS before BSP, the reverse of the order they were set in, and one channel
  // the store doesn't have. The result must follow the request's order and leave the unknown name
  // out.
  const Reader custom = open(hub, std::vector<std::string>{"TWS", "Nope", "BSP"});
  const Reader whole = open(hub);
  hub.pump();

  // The event is copied out before the temporary result goes away, and at() throws if no event
  // came, which fails the test.
  const json event = custom.read().events.at(0);
  EXPECT_FALSE(event.contains("boat_id"));
  std::vector<std::string> names;
  for (const auto& [name, value] : event["channels"].items()) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("TWS", "BSP"));
  EXPECT_EQ(whole.read().events.at(0)["channels"].size(), 3u);
}

TEST_F(Hub, AReaderThatStopsTakingIsDroppedAtTheBoundWhileTheOthersGoOn) {
  set("BSP", "7.2");
  WatchStreamOptions o = options();
  o.max_buffered_bytes = 1000;
  WatchStreamHub hub(store_, o);
  const Reader slow = open(hub);
  const Reader fast = open(hub);

  int fast_events = 0;
  for (int i = 0; i < 30; ++i) {
    set("BSP", std::to_string(i));
    hub.pump();
    // Taking after each round keeps this stream's buffer empty, so the 1000 bytes can fill up only
    // for the slow one.
    fast_events += static_cast<int>(fast.read().events.size());
    advance(0.1);
  }
  EXPECT_EQ(slow.stream->end_reason(), StreamEnd::too_slow);
  EXPECT_EQ(slow.stream->take(), "") << "what it left behind is dropped with it";
  EXPECT_GE(*slow.ready_calls, 1) << "its connection is told, so that it closes";
  EXPECT_EQ(fast.stream->end_reason(), StreamEnd::open);
  // Thirty rounds 0.1 s apart, each with a new value, give one event each; the first round's
  // opening event already carries "0".
  EXPECT_EQ(fast_events, 30);
  EXPECT_EQ(hub.open_count(), 1u);
}

// Events larger than the bound: a few of them may wait, so a reader slow on one is kept,
// and one that takes nothing is still dropped.
TEST_F(Hub, TheBoundScalesWithTheEvent) {
  set("BSP", "7.2");
  set("Long", std::string(5000, 'x'));
  WatchStreamOptions o = options();
  o.max_buffered_bytes = 1000;
  WatchStreamHub hub(store_, o);
  const Reader slow = open(hub);
  const Reader stalled = open(hub);
  hub.pump();
  // Only this stream takes its first event. The other keeps it, so after the three rounds below it
  // has been sent four, and the first round of the last loop makes five.
  EXPECT_EQ(slow.read().events.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    advance(0.1);
    set("BSP", std::to_string(i));
    hub.pump();
  }
  EXPECT_EQ(slow.stream->end_reason(), StreamEnd::open) << "three events wait: within the bound";
  EXPECT_EQ(slow.read().events.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    advance(0.1);
    set("BSP", "x" + std::to_string(i));
    hub.pump();
  }
  EXPECT_EQ(stalled.stream->end_reason(), StreamEnd::too_slow) << "five events: past the bound";
  // Its count began again after the read above, so only two events wait here.
  EXPECT_EQ(slow.stream->end_reason(), StreamEnd::open);
}

TEST_F(Hub, TheLimitRefusesAStreamUntilOneCloses) {
  WatchStreamOptions o = options();
  o.max_streams = 2;
  WatchStreamHub hub(store_, o);
  const Reader first = open(hub);
  const Reader second = open(hub);
  EXPECT_TRUE(first.stream && second.stream);
  // The refusal shows as a null stream, and it must not use up a place: the count below is one
  // after a single close.
  EXPECT_FALSE(open(hub).stream);

  // Closing frees the place at once, with no round needed before the count drops or a new stream
  // can open.
  first.stream->close();
  EXPECT_EQ(hub.open_count(), 1u);
  const Reader third = open(hub);
  ASSERT_TRUE(third.stream);
  hub.pump();
  EXPECT_EQ(third.read().events.size(), 1u);
  EXPECT_EQ(first.stream->take(), "") << "a closed stream gets nothing more";
}

TEST_F(Hub, StopEndsEveryStreamAndRefusesNewOnes) {
  WatchStreamHub hub(store_, options());
  const Reader sent = open(hub);
  hub.pump();
  const Reader waiting = open(hub);  // opened, no round yet
  hub.stop();

  for (const Reader* reader : {&sent, &waiting}) {
    EXPECT_EQ(reader->stream->end_reason(), StreamEnd::hub_stopped);
    // The waiting stream has had no round, so its call can't have come from one; without it the
    // connection would not learn that the stream is over.
    EXPECT_GE(*reader->ready_calls, 1);
  }
  EXPECT_FALSE(open(hub).stream);
  EXPECT_EQ(hub.open_count(), 0u);
}

TEST_F(Hub, WhenTheFeedStopsTheStreamsAreToldThatTheBridgeIsNoLongerConnected) {
  set("BSP", "7.2");
  WatchStreamHub hub(store_, options());
  const Reader reader = open(hub);
  std::optional<double> next = hub.pump();
  EXPECT_EQ(reader.read().events.at(0)["connected"], true);

  advance(3.0);
  set("BSP", "7.3");  // the last sentence
  next = hub.pump();
  EXPECT_EQ(reader.read().events.at(0)["connected"], true);
  ASSERT_TRUE(next);
  // The store judges the connection by the age of its last update, so the hub must wake when that
  // age runs out, even if no change comes. This deadline has to come before the 15 s keep-alive.
  EXPECT_NEAR(*next, steady_now_ + CONNECTED_SECONDS, 0.1);

  // Moves both clocks to the deadline without touching the store, so the event that follows can
  // come only from the passing of time.
  advance(*next - steady_now_);
  hub.pump();
  const Received got = reader.read();
  ASSERT_EQ(got.events.size(), 1u);
  EXPECT_EQ(got.events[0]["connected"], false);
  EXPECT_EQ(got.events[0]["channels"]["BSP"]["value"], "7.3") << "the last values stay";
}

// With its own thread: a change reaches an open stream without anybody running rounds,
// and stop ends it.
TEST(HubThread, AChangeReachesTheStreamAndStopEndsIt) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  WatchStreamHub hub(store);
  std::string received;
  std::mutex mutex;
  std::shared_ptr<WatchStream> stream;
  std::atomic<bool> opened{false};
  // The hub's thread may call this before open() has returned and the stream is assigned, so it
  // spins until the flag is set. It must not be called from inside open() on this thread, where
  // the spin would never end. The locals it refers to must outlive its last call.
  stream = hub.open(std::nullopt, [&] {
    while (!opened) std::this_thread::yield();
    std::lock_guard lock(mutex);
    received += stream->take();
  });
  opened = true;
  ASSERT_TRUE(stream);
  // Waits for the opening event first, so that the value set next has to reach a stream already
  // running.
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return received.find("data: ") != std::string::npos;
  }));
  store.update_channel_string("BSP", "8.8", "white");
  EXPECT_TRUE(test::wait_until([&] {
    std::lock_guard lock(mutex);
    return received.find("\"8.8\"") != std::string::npos;
  }));
  hub.stop();
  EXPECT_EQ(stream->end_reason(), StreamEnd::hub_stopped);
}

// Writers on several threads while streams open, read and close on others: every stream
// still open at the end gets the last value, and the closed ones are forgotten.
TEST(HubThread, WritersAndStreamsOnManyThreadsEndWithTheLastValueEverywhere) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  WatchStreamHub hub(store);
  // The mutex guards the other members, which the callback changes on the hub's thread while the
  // test reads them.
  struct Sink {
    std::mutex mutex;
    std::shared_ptr<WatchStream> stream;
    std::string tail;
    bool done = false;
  };
  std::vector<std::shared_ptr<Sink>> sinks;
  for (int i = 0; i < 8; ++i) {
    auto sink = std::make_shared<Sink>();
    // Held across open(), so a callback that comes early waits here until the stream pointer is
    // assigned.
    std::lock_guard lock(sink->mutex);
    // The weak pointer keeps the callback from owning the sink, and through it the stream. A call
    // that comes after the sink is gone does nothing.
    sink->stream = hub.open(std::nullopt, [weak = std::weak_ptr<Sink>(sink)] {
      const auto sink = weak.lock();
      if (!sink) return;
      std::lock_guard lock(sink->mutex);
      sink->tail += sink->stream->take();
      // Looked for before the trimming, and in the kept tail plus the new bytes, so a match split
      // across two takes is still found. Once set, the flag stays set although the text is later
      // cut away.
      if (sink->tail.find("\"done\"") != std::string::npos) sink->done = true;
      if (sink->tail.size() > 256) sink->tail.erase(0, sink->tail.size() - 256);
    });
    ASSERT_TRUE(sink->stream);
    sinks.push_back(sink);
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&store, w] {
      for (int i = 0; i < 2000; ++i) {
        store.update_channel_string("W" + std::to_string(w), std::to_string(i));
      }
    });
  }
  // Closes half the streams while the writers may still be running, so that closing overlaps with
  // rounds. The pointers no longer change, so reading them needs no lock.
  for (int i = 0; i < 4; ++i) sinks[i]->stream->close();
  // All writers must finish first, so that "done" is the store's last change and every earlier one
  // may be folded away before it.
  for (std::thread& writer : writers) writer.join();
  store.update_channel_string("Last", "done");

  for (int i = 4; i < 8; ++i) {
    EXPECT_TRUE(test::wait_until([&] {
      std::lock_guard lock(sinks[i]->mutex);
      return sinks[i]->done;
    })) << "stream " << i;
  }
  // Eight were opened and four closed, and the closed ones must no longer count.
  EXPECT_EQ(hub.open_count(), 4u);
  hub.stop();
}

}  // namespace
}  // namespace kv3
