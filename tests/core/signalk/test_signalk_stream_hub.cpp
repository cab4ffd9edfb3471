// The stream hub without sockets: hello first, cached values, subscriptions, coalescing
// while a write is out, a stalled client dropped without holding up the others, a client
// flooding puts, the limit of clients, stop. The hub runs without its thread; the test
// turns the clocks and runs each round.
#include "signalk/signalk_stream_hub.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "signalk/signalk_documents.h"

namespace kv3::signalk {
namespace {

const std::string self = "urn:mrn:signalk:uuid:11111111-2222-4333-8444-555555555555";

class HubTest : public ::testing::Test {
 protected:
  HubTest()
      : catalogue_(CatalogueContent{{{1, "BSP"}, {5, "TWS"}, {13, "HDG"}}}),
        store_(catalogue_, [this] { return wall_; }) {
    models_ = std::make_shared<ModelCache>(store_, catalogue_, self);
    StreamHubOptions options;
    options.max_clients = 2;
    options.max_queued_bytes = 4096;
    options.write_timeout_seconds = 5.0;
    options.program_version = "9.8.7";
    options.wall = [this] { return wall_; };
    options.steady = [this] { return steady_; };
    options.own_thread = false;
    hub_ = StreamHub::create(store_, models_, options);
  }

  struct Client {
    std::shared_ptr<StreamClient> stream;
    std::shared_ptr<std::atomic<int>> ready = std::make_shared<std::atomic<int>>(0);
    // What it takes now, as JSON, the write finished at once.
    std::vector<Json> read(bool finish = true) {
      std::vector<Json> out;
      for (const std::string& text : stream->take()) out.push_back(Json::parse(text));
      if (finish) stream->written();
      return out;
    }
  };

  Client open(StreamRequest request = {}) {
    Client client;
    client.stream = hub_->open(request, [ready = client.ready] { ++*ready; });
    return client;
  }

  void round(double seconds = 0.0) {
    steady_ += seconds;
    wall_ += seconds;
    hub_->pump();
  }

  // The paths and values of a delta's updates.
  static std::map<std::string, double> values_of(const Json& delta) {
    std::map<std::string, double> out;
    for (const Json& update : delta["updates"]) {
      for (const Json& value : update["values"]) out[value["path"]] = value["value"].get<double>();
    }
    return out;
  }
  // The same with every value as sent (the sail texts are strings).
  static std::map<std::string, Json> json_values_of(const Json& delta) {
    std::map<std::string, Json> out;
    for (const Json& update : delta["updates"]) {
      for (const Json& value : update["values"]) out[value["path"]] = value["value"];
    }
    return out;
  }

  double wall_ = 1.8e9;
  double steady_ = 100.0;
  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_;
  std::shared_ptr<ModelCache> models_;
  std::shared_ptr<StreamHub> hub_;
};

constexpr double kn = 1852.0 / 3600.0;

TEST_F(HubTest, HelloThenCachedValuesThenChanges) {
  store_.update_channel("BSP", 7.0, 1);
  Client client = open();
  round();
  EXPECT_GE(*client.ready, 1);
  std::vector<Json> first = client.read();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["self"], "vessels." + self);  // the hello comes alone
  EXPECT_EQ(first[0]["version"], "9.8.7");
  round();
  std::vector<Json> cached = client.read();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(values_of(cached[0]), (std::map<std::string, double>{{"navigation.speedThroughWater", 7.0 * kn}}));
  store_.update_channel("TWS", 12.0, 5);
  round(0.1);
  std::vector<Json> change = client.read();
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(values_of(change[0]), (std::map<std::string, double>{{"environment.wind.speedTrue", 12.0 * kn}}));
  round(0.1);
  EXPECT_TRUE(client.read().empty());
}

TEST_F(HubTest, NoneUntilSubscribedCachedValuesOffAndMeta) {
  store_.update_channel("BSP", 7.0, 1);
  store_.update_channel("HDG", 90.0, 13);
  Client none = open({.subscribe_all = false});
  Client fresh = open({.subscribe_all = true, .send_cached_values = false, .send_meta = true});
  round();
  none.read();
  fresh.read();
  round();
  EXPECT_TRUE(none.read().empty());
  EXPECT_TRUE(fresh.read().empty());
  none.stream->receive(R"({"context":"vessels.self","subscribe":[{"path":"navigation.heading*","policy":"instant"}]})");
  round();
  std::vector<Json> got = none.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(values_of(got[0]).count("navigation.headingMagnetic"), 1u);
  EXPECT_EQ(values_of(got[0]).size(), 1u);
  store_.update_channel("BSP", 8.0, 1);
  round(0.1);
  got = fresh.read();
  ASSERT_EQ(got.size(), 2u);  // the meta of a path comes before its first value
  EXPECT_EQ(got[0]["updates"][0]["meta"][0]["value"]["units"], "m/s");
  EXPECT_EQ(values_of(got[1]), (std::map<std::string, double>{{"navigation.speedThroughWater", 8.0 * kn}}));
  EXPECT_TRUE(none.read().empty());  // not subscribed to BSP
}

// The sail texts are leaves as any other: cached values, meta, wildcard subscriptions and
// changes of the text, an empty one included.
TEST_F(HubTest, SailTextsAsAnyOtherLeaf) {
  store_.update_channel("BSP", 7.0, 1);
  store_.update_channel_string("Sail", "J2 \"heavy\"");
  store_.update_channel_string("SailNext", "");
  Client all = open({.subscribe_all = true, .send_cached_values = true, .send_meta = true});
  Client sails = open({.subscribe_all = false});
  round();
  all.read();
  sails.read();
  round();
  std::vector<Json> got = all.read();
  ASSERT_EQ(got.size(), 2u);  // meta, then the cached values
  std::map<std::string, Json> meta;
  for (const Json& entry : got[0]["updates"][0]["meta"]) meta[entry["path"]] = entry["value"];
  EXPECT_EQ(meta["expedition.Sail"]["displayName"], "Sail");
  EXPECT_FALSE(meta["expedition.Sail"].contains("units"));
  EXPECT_EQ(meta["expedition.SailNext"]["displayName"], "SailNext");
  EXPECT_EQ(meta["navigation.speedThroughWater"]["units"], "m/s");
  const std::map<std::string, Json> cached = json_values_of(got[1]);
  EXPECT_EQ(cached.at("expedition.Sail"), "J2 \"heavy\"");
  EXPECT_EQ(cached.at("expedition.SailNext"), "");
  EXPECT_EQ(cached.count("navigation.speedThroughWater"), 1u);

  sails.stream->receive(R"({"context":"vessels.self","subscribe":[{"path":"expedition.Sail*","policy":"instant"}]})");
  round();
  got = sails.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json_values_of(got[0]), (std::map<std::string, Json>{{"expedition.Sail", "J2 \"heavy\""},
                                                                 {"expedition.SailNext", ""}}));
  store_.update_channel_string("SailNext", "Code 0");
  store_.update_channel("BSP", 7.5, 1);
  round(0.1);
  got = sails.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json_values_of(got[0]), (std::map<std::string, Json>{{"expedition.SailNext", "Code 0"}}));
  got = all.read();
  ASSERT_EQ(got.size(), 1u);  // the meta went out once
  EXPECT_EQ(json_values_of(got[0]), (std::map<std::string, Json>{{"expedition.SailNext", "Code 0"},
                                                                 {"navigation.speedThroughWater", 7.5 * kn}}));
  store_.update_channel_string("SailNext", "");  // Expedition clears it
  round(0.1);
  got = sails.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json_values_of(got[0]), (std::map<std::string, Json>{{"expedition.SailNext", ""}}));
  round(0.1);
  EXPECT_TRUE(sails.read().empty());
}

// A delta's text is made once per round for every client due the same values: clients
// with different subscriptions each get exactly theirs, clients alike the same text.
TEST_F(HubTest, EachClientGetsExactlyWhatItSubscribedTo) {
  Client speed = open({.subscribe_all = false});
  Client wind = open({.subscribe_all = false});
  round();
  speed.read();
  wind.read();
  speed.stream->receive(R"({"context":"vessels.self","subscribe":[{"path":"navigation.*","policy":"instant"}]})");
  wind.stream->receive(R"({"context":"vessels.self","subscribe":[{"path":"environment.*","policy":"instant"}]})");
  store_.update_channel("BSP", 6.0, 1);
  store_.update_channel("TWS", 11.0, 5);
  round(0.1);
  std::vector<Json> a = speed.read(), b = wind.read();
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(values_of(a[0]), (std::map<std::string, double>{{"navigation.speedThroughWater", 6.0 * kn}}));
  EXPECT_EQ(values_of(b[0]), (std::map<std::string, double>{{"environment.wind.speedTrue", 11.0 * kn}}));
  wind.stream->receive(R"({"context":"vessels.self","unsubscribe":[{"path":"*"}]})");
  wind.stream->receive(R"({"context":"vessels.self","subscribe":[{"path":"navigation.*","policy":"instant"}]})");
  round(0.1);
  EXPECT_TRUE(speed.read().empty());
  b = wind.read();  // what it newly subscribed to, at once
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(values_of(b[0]), (std::map<std::string, double>{{"navigation.speedThroughWater", 6.0 * kn}}));
  store_.update_channel("BSP", 6.5, 1);
  store_.update_channel("TWS", 11.5, 5);
  round(0.1);
  const std::vector<SharedText> same_a = speed.stream->take(), same_b = wind.stream->take();
  ASSERT_EQ(same_a.size(), 1u);
  ASSERT_EQ(same_b.size(), 1u);
  EXPECT_EQ(&same_a[0].str(), &same_b[0].str());  // one text, shared
  EXPECT_EQ(values_of(Json::parse(same_a[0].str())),
            (std::map<std::string, double>{{"navigation.speedThroughWater", 6.5 * kn}}));
}

TEST_F(HubTest, ChangesCoalesceWhileAWriteIsOut) {
  Client client = open();
  round();
  client.read();
  store_.update_channel("BSP", 1.0, 1);
  round(0.01);
  ASSERT_EQ(client.read(false).size(), 1u);  // taken, still being written
  for (double v : {2.0, 3.0, 4.0}) {
    store_.update_channel("BSP", v, 1);
    round(0.01);
  }
  EXPECT_TRUE(client.stream->take().empty());
  client.stream->written();
  round(0.01);
  std::vector<Json> got = client.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(values_of(got[0]), (std::map<std::string, double>{{"navigation.speedThroughWater", 4.0 * kn}}));
}

TEST_F(HubTest, AStalledClientIsDroppedAndTheOthersGoOn) {
  Client stalled = open();
  Client reader = open();
  round();
  stalled.read(false);  // its write never ends
  reader.read();
  for (int i = 0; i < 60; ++i) {
    store_.update_channel("BSP", i, 1);  // the store's writer never waits for anyone
    round(0.1);
    const std::vector<Json> got = reader.read();
    ASSERT_FALSE(got.empty()) << i;
  }
  EXPECT_EQ(stalled.stream->end_reason(), ClientEnd::too_slow);
  EXPECT_EQ(reader.stream->end_reason(), ClientEnd::open);
  EXPECT_EQ(hub_->open_count(), 1u);
  Client next = open();  // its place is free again
  EXPECT_NE(next.stream, nullptr);
}

TEST_F(HubTest, PutsAreRefusedAndAFloodOfThemIsBounded) {
  Client client = open();
  round();
  client.read();
  client.stream->receive(R"({"requestId":"r1","put":{"path":"steering.rudderAngle","value":0.1}})");
  std::vector<Json> got = client.read();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["statusCode"], 405);
  EXPECT_EQ(got[0]["requestId"], "r1");
  for (int i = 0; i < 200; ++i) client.stream->receive(R"({"requestId":"r","put":{}})");
  round();
  EXPECT_EQ(client.stream->end_reason(), ClientEnd::too_slow);
  EXPECT_TRUE(client.stream->take().empty());
}

TEST_F(HubTest, GarbageFromAClientIsIgnored) {
  Client client = open();
  round();
  client.read();
  for (const char* text : {"", "{", "null", "{\"subscribe\":5}", "{\"unsubscribe\":[{}]}", "\xff"}) {
    client.stream->receive(text);
  }
  round();
  EXPECT_EQ(client.stream->end_reason(), ClientEnd::open);
  store_.update_channel("BSP", 5.0, 1);
  round(0.1);
  EXPECT_EQ(client.read().size(), 1u);
}

TEST_F(HubTest, LimitOfClients) {
  Client a = open(), b = open();
  ASSERT_NE(a.stream, nullptr);
  ASSERT_NE(b.stream, nullptr);
  EXPECT_EQ(open().stream, nullptr);
  a.stream->close();
  EXPECT_EQ(hub_->open_count(), 1u);
  EXPECT_NE(open().stream, nullptr);
}

TEST_F(HubTest, StopEndsEveryStream) {
  Client a = open();
  round();
  hub_->stop();
  EXPECT_EQ(a.stream->end_reason(), ClientEnd::stopped);
  EXPECT_GE(*a.ready, 1);
  EXPECT_EQ(open().stream, nullptr);
  EXPECT_EQ(hub_->open_count(), 0u);
}

// With the hub's own thread: a finished write wakes the hub only when a round passed the
// client by, and the hello is such a case: the cached values follow it with nothing new in
// the store, as do the changes that came while a delta was being written.
TEST(HubThread, WhatWaitsBehindAWriteFollowsItsEnd) {
  ChannelCatalogue catalogue(CatalogueContent{{{1, "BSP"}, {5, "TWS"}}});
  ExpeditionDataStore store(catalogue);
  store.update_channel("BSP", 7.0, 1);
  auto models = std::make_shared<ModelCache>(store, catalogue, self);
  auto hub = StreamHub::create(store, models, {});
  auto ready = std::make_shared<std::atomic<int>>(0);
  auto stream = hub->open({}, [ready] { ++*ready; });
  ASSERT_NE(stream, nullptr);
  // The next messages taken, waiting for the hub's call (a few seconds at most).
  const auto next = [&] {
    for (int i = 0; i < 500; ++i) {
      std::vector<SharedText> got = stream->take();
      if (!got.empty()) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::vector<SharedText>{};
  };
  for (int i = 0; i < 500 && *ready == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(*ready, 1);  // a round has seen the hello waiting
  std::vector<SharedText> hello = next();
  ASSERT_EQ(hello.size(), 1u);
  EXPECT_TRUE(Json::parse(hello[0].str()).contains("self"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // rounds pass it by meanwhile
  stream->written();
  std::vector<SharedText> cached = next();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_NE(cached[0].str().find("navigation.speedThroughWater"), std::string::npos);
  store.update_channel("TWS", 12.0, 5);  // while the cached values are still being written
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stream->written();
  std::vector<SharedText> change = next();
  ASSERT_EQ(change.size(), 1u);
  EXPECT_NE(change[0].str().find("environment.wind.speedTrue"), std::string::npos);
  stream->written();
  stream->close();
  hub->stop();
}

// A change at race pace is served by the store's writer at once (no thread woken for it);
// a burst right after leaves the rounds to the hub's thread, and the newest value of the
// burst still arrives.
TEST(HubThread, ARacePaceChangeIsServedByItsWriterAndABurstByTheHub) {
  ChannelCatalogue catalogue(CatalogueContent{{{1, "BSP"}}});
  ExpeditionDataStore store(catalogue);
  store.update_channel("BSP", 7.0, 1);
  auto models = std::make_shared<ModelCache>(store, catalogue, self);
  auto hub = StreamHub::create(store, models, {});
  std::mutex mutex;
  std::vector<std::thread::id> told_on;
  auto stream = hub->open({}, [&] {
    std::lock_guard guard(mutex);
    told_on.push_back(std::this_thread::get_id());
  });
  ASSERT_NE(stream, nullptr);
  // Takes messages until one carries `text` (a few seconds at most).
  const auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      for (const SharedText& message : stream->take()) {
        if (message.str().find(text) != std::string::npos) {
          stream->written();
          return true;
        }
      }
      stream->written();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(wait_for("\"value\":3.6"));  // the cached 7 kn, in m/s
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard guard(mutex);
    told_on.clear();
  }
  store.update_channel("BSP", 8.0, 1);
  const std::vector<SharedText> served = stream->take();  // no waiting: already there
  ASSERT_EQ(served.size(), 1u);
  EXPECT_NE(served[0].str().find("\"value\":4.11"), std::string::npos) << served[0].str();
  {
    std::lock_guard guard(mutex);
    ASSERT_EQ(told_on.size(), 1u);
    EXPECT_EQ(told_on[0], std::this_thread::get_id());
  }
  stream->written();
  for (int knots = 1; knots <= 200; ++knots) store.update_channel("BSP", knots / 10.0, 1);
  EXPECT_TRUE(wait_for("\"value\":10.28"));  // 20 kn, the burst's last
  stream->close();
  hub->stop();
}

}  // namespace
}  // namespace kv3::signalk
