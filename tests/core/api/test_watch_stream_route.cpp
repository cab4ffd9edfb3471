// The event stream and the preview page over real HTTP on 127.0.0.1: the test's event stream
// client and Beast client against the real server, with the real stream hub behind it.
#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_server.h"
#include "recording_traffic_observer.h"
#include "support/http_client.h"
#include "support/wait_until.h"

namespace kv3 {
namespace {

using nlohmann::json;
using test::EventStreamClient;
using test::HttpClient;
using test::wait_until;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CountingGui = test::RecordingTrafficObserver;

class StreamRoute : public ::testing::Test {
 protected:
  void start(ApiServerLimits limits = {}) {
    app_ = create_watch_api(store_, &gui_);
    server_ = std::make_unique<ApiServer>(app_, "127.0.0.1", 0, limits);
    ASSERT_TRUE(server_->start());
  }
  std::unique_ptr<EventStreamClient> open(const std::string& target = "/watch/stream",
                                          int receive_buffer_bytes = 0) {
    return std::make_unique<EventStreamClient>(server_->port(), target, receive_buffer_bytes);
  }
  std::vector<std::string> logged() { return gui_.lines(); }
  std::size_t logged_with(const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : logged()) count += line.find(part) != std::string::npos;
    return count;
  }
  // The next event whose BSP reads `value` (earlier ones are skipped), as JSON.
  static std::optional<json> event_with_bsp(EventStreamClient& client, const std::string& value) {
    while (const auto data = client.next_event()) {
      const json event = json::parse(*data);
      if (event["channels"].contains("BSP") && event["channels"]["BSP"]["value"] == value) {
        return event;
      }
    }
    return std::nullopt;
  }

  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_};
  CountingGui gui_;
  std::shared_ptr<WatchApiApp> app_;
  std::unique_ptr<ApiServer> server_;
};

TEST_F(StreamRoute, EventsFollowTheStoreInOrderAndTheStreamCountsOnceEachWay) {
  store_.set_boat_id("KV3");
  store_.update_channel_string("BSP", "0", "green");
  start();
  auto client = open();
  const test::HttpResponse& header = client->response();
  EXPECT_EQ(header.status, 200);
  EXPECT_EQ(header.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(header.header("Cache-Control"), "no-cache");
  EXPECT_FALSE(header.has_header("Content-Length"));

  const auto first = client->next_event();
  ASSERT_TRUE(first);
  EXPECT_THAT(client->received(), StartsWith("retry: 1000\n\n"));
  const json watch = json::parse(*first);
  EXPECT_EQ(watch["boat_id"], "KV3");
  EXPECT_EQ(watch["channels"]["BSP"]["value"], "0");
  EXPECT_EQ(watch["channels"]["BSP"]["color"], "green");

  // Each change is waited for: every value comes, none out of order.
  std::vector<std::string> seen;
  for (int i = 1; i <= 5; ++i) {
    store_.update_channel_string("BSP", std::to_string(i));
    while (seen.empty() || seen.back() != std::to_string(i)) {
      const auto data = client->next_event();
      ASSERT_TRUE(data) << "no event for " << i;
      seen.push_back(json::parse(*data)["channels"]["BSP"]["value"]);
    }
  }
  EXPECT_THAT(seen, ElementsAre("1", "2", "3", "4", "5"));
  EXPECT_THAT(logged(), ElementsAre("127.0.0.1 GET /watch/stream -> 200 (stream opened)"));
  EXPECT_EQ(gui_.update_calls, 1);

  client->close();
  ASSERT_TRUE(wait_until([&] { return logged().size() == 2; }));
  EXPECT_EQ(logged()[1], "127.0.0.1 GET /watch/stream -> 200 (stream closed after 6 events)");
  EXPECT_EQ(gui_.update_calls, 1);  // a stream counts once, when it opens
  // The other routes go on as before, and count as before.
  const auto polled = test::http_get(server_->port(), "/watch");
  ASSERT_TRUE(polled);
  EXPECT_EQ(json::parse(polled->body)["channels"]["BSP"]["value"], "5");
  EXPECT_EQ(gui_.update_calls, 2);
}

TEST_F(StreamRoute, ChannelsSelectAsTheCustomViewDoes) {
  store_.update_channel_string("BSP", "6.5");
  store_.update_channel_string("TWS", "12.3");
  store_.update_channel_string("AWA", "30");
  start();
  const auto custom = test::http_get(server_->port(), "/watch/custom?channels=TWS,%20BSP,Nope,TWS");
  ASSERT_TRUE(custom);
  auto client = open("/watch/stream?channels=TWS,%20BSP,Nope,TWS");
  const auto data = client->next_event();
  ASSERT_TRUE(data);
  json event = json::parse(*data);
  json expected = json::parse(custom->body);
  event.erase("timestamp");
  expected.erase("timestamp");
  EXPECT_EQ(event, expected);
  EXPECT_EQ(event["channels"].size(), 2u);

  // Without channels (or with none named) the stream holds the whole watch object.
  for (const std::string target : {"/watch/stream", "/watch/stream?channels="}) {
    SCOPED_TRACE(target);
    auto whole = open(target);
    const auto all = whole->next_event();
    ASSERT_TRUE(all);
    EXPECT_EQ(json::parse(*all)["channels"].size(), 3u);
    EXPECT_TRUE(json::parse(*all).contains("boat_id"));
  }
}

TEST_F(StreamRoute, ChangesFasterThanTheRateAreFoldedIntoTheNextEvent) {
  ApiServerLimits limits;
  limits.streams.min_interval_seconds = 0.2;
  start(limits);
  store_.update_channel_string("BSP", "0");
  auto client = open();
  ASSERT_TRUE(client->next_event());
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 1; i <= 300; ++i) {
    store_.update_channel_string("BSP", std::to_string(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_TRUE(event_with_bsp(*client, "300"));
  // What came before the last value: at most one event per interval (and the first).
  std::size_t events = 0;
  for (std::size_t at = client->received().find("data: "); at != std::string::npos;
       at = client->received().find("data: ", at + 1)) {
    ++events;
  }
  EXPECT_LE(events, 1 + static_cast<std::size_t>(elapsed / 0.2) + 2);
  EXPECT_GE(events, 2u);
}

TEST_F(StreamRoute, QuietStreamsGetKeepAliveComments) {
  ApiServerLimits limits;
  limits.streams.keep_alive_seconds = 0.2;
  start(limits);
  auto client = open();
  ASSERT_TRUE(client->next_event());
  EXPECT_FALSE(client->next_event(std::chrono::milliseconds(700)));  // comments are no events
  EXPECT_THAT(client->received(), HasSubstr(": keep-alive\n\n"));
}

TEST_F(StreamRoute, BeyondTheLimitA503WithAJsonErrorThenRoomAgainWhenOneCloses) {
  ApiServerLimits limits;
  limits.streams.max_streams = 2;
  start(limits);
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first->next_event());
  ASSERT_TRUE(second->next_event());
  auto third = open();
  EXPECT_EQ(third->response().status, 503);
  EXPECT_EQ(third->response().header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(third->response().body), json({{"error", "Too many open streams"}}));
  EXPECT_THAT(logged(), Contains("127.0.0.1 GET /watch/stream -> 503"));
  EXPECT_THAT(logged(), Contains("  {\"error\":\"Too many open streams\"}"));

  first->close();
  ASSERT_TRUE(wait_until([&] { return logged_with("(stream closed after") == 1; }));
  auto again = open();
  EXPECT_EQ(again->response().status, 200);
  EXPECT_TRUE(again->next_event());
  // Streams take none of the watches' connections: /watch still answers.
  EXPECT_EQ(test::http_get(server_->port(), "/watch")->status, 200);
}

// One host cannot take every stream: beyond its share it gets the 503, and another host
// still gets a stream.
TEST_F(StreamRoute, StreamsFromOneAddressAreCappedBelowTheLimit) {
  ApiServerLimits limits;
  limits.streams.max_streams = 4;
  limits.streams.max_streams_per_address = 2;
  start(limits);
  auto first = open();
  auto second = open();
  ASSERT_EQ(first->response().status, 200);
  ASSERT_EQ(second->response().status, 200);
  EXPECT_EQ(open()->response().status, 503);

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket other_host(io);
  other_host.open(boost::asio::ip::tcp::v4());
  other_host.bind({boost::asio::ip::make_address("127.0.0.2"), 0});
  other_host.connect({boost::asio::ip::make_address("127.0.0.1"),
                      static_cast<unsigned short>(server_->port())});
  const std::string request = "GET /watch/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  boost::asio::write(other_host, boost::asio::buffer(request));
  std::string answer;
  boost::asio::read_until(other_host, boost::asio::dynamic_buffer(answer), "\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;

  first->close();
  ASSERT_TRUE(wait_until([&] { return logged_with("(stream closed after") == 1; }));
  EXPECT_EQ(open()->response().status, 200);
}

TEST_F(StreamRoute, StopEndsEveryStreamAndLogsItsEnd) {
  start();
  auto a = open();
  auto b = open("/watch/stream?channels=BSP");
  ASSERT_TRUE(a->next_event());
  ASSERT_TRUE(b->next_event());
  server_->stop();
  EXPECT_TRUE(a->wait_closed());
  EXPECT_TRUE(b->wait_closed());
  EXPECT_EQ(logged_with("-> 200 (stream closed after 1 events)"), 2u);
  // Started again, it streams again.
  ASSERT_TRUE(server_->start());
  auto c = open();
  EXPECT_TRUE(c->next_event());
}

// Big watch objects, changed as fast as the stream allows: a reader that takes nothing
// fills its buffers and is dropped; a reader that reads and the watch's polls go on.
TEST_F(StreamRoute, AReaderThatStopsReadingIsDroppedWithoutHoldingUpTheOthers) {
  ApiServerLimits limits;
  limits.write_timeout_seconds = 60;  // the buffer's bound drops it, not the write's time-out
  // 50 events a second and room to fall behind for a moment: a reader slowed by a sanitizer
  // on a busy machine keeps up, and the one that takes nothing still fills it in seconds.
  limits.streams.min_interval_seconds = 0.02;
  limits.streams.max_buffered_bytes = 1024 * 1024;
  start(limits);
  const std::string long_value(80, '7');
  for (int i = 0; i < 100; ++i) store_.update_channel_string("Channel " + std::to_string(i), long_value);
  auto stalled = open("/watch/stream", 4096);
  auto reader = open();
  ASSERT_EQ(stalled->response().status, 200);
  ASSERT_TRUE(reader->next_event());

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 1; writing; ++i) {
      store_.update_channel_string("BSP", std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The reader reads as a browser does, as fast as events come, until it has the last value.
  std::atomic<int> read_events{0};
  std::atomic<bool> reader_failed{false};
  std::atomic<bool> reading{true};
  std::thread reader_thread([&] {
    std::string last_value;
    const auto has_the_last_value = [&] {
      return !writing && last_value == store_.get_channel("BSP")->display_value;
    };
    while (reading) {
      const auto data = reader->next_event();
      // No further event is due once the reader has the value the writer wrote last.
      if (!data) {
        reader_failed = !has_the_last_value();
        return;
      }
      ++read_events;
      last_value = json::parse(*data)["channels"]["BSP"]["value"];
      if (has_the_last_value()) return;
    }
  });
  HttpClient watch(server_->port());
  const bool dropped = wait_until(
      [&] {
        const auto polled = watch.get("/watch");
        EXPECT_TRUE(polled && polled->status == 200);
        return logged_with("(stream closed after") == 1;
      },
      std::chrono::seconds(60));
  const int read_when_dropped = read_events;
  // The reader goes on getting events after the other is gone, and then the last value.
  EXPECT_TRUE(wait_until([&] { return read_events > read_when_dropped + 20 || reader_failed; }));
  writing = false;
  writer.join();
  reader_thread.join();
  reading = false;
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(reader_failed);
  EXPECT_EQ(logged_with("(stream closed after"), 1u);
}

// A watch object larger than the stream's byte bound (many channels, or one very long name)
// still streams: the bound scales with the event.
TEST_F(StreamRoute, EventsLargerThanTheBufferBoundStillStream) {
  start();
  store_.update_channel_string("BSP", "0");
  for (int i = 0; i < 1100; ++i) store_.update_channel_string("Channel " + std::to_string(i), "12.5");
  store_.update_channel_string(std::string(40000, 'N'), "1");
  ASSERT_GT(app_->watch_data().body.size(), 2 * ApiServerLimits().streams.max_buffered_bytes);
  auto client = open();
  ASSERT_EQ(client->response().status, 200);
  const auto first = client->next_event();
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["channels"].size(), 1102u);
  for (int i = 1; i <= 3; ++i) {
    store_.update_channel_string("BSP", std::to_string(i));
    EXPECT_TRUE(event_with_bsp(*client, std::to_string(i))) << i;
  }
  EXPECT_EQ(logged_with("(stream closed after"), 0u);
}

// Streams whose clients never read, over a store that does not change: each is dropped
// a few seconds after its bytes stop draining (the write's time-out, or the stall alone when
// that is longer), so the slots free up for readers.
class NeverReadingStreams : public StreamRoute, public ::testing::WithParamInterface<int> {};

TEST_P(NeverReadingStreams, FreeTheirSlotsWithinSeconds) {
  ApiServerLimits limits;
  limits.streams.max_streams = 8;
  limits.write_timeout_seconds = GetParam();
  limits.streams.max_undrained_seconds = 2.0;
  start(limits);
  const std::string text(120, '7');
  for (int i = 0; i < 300; ++i) store_.update_channel_string("Channel " + std::to_string(i), text);
  std::vector<std::unique_ptr<EventStreamClient>> never_read;
  for (int i = 0; i < 8; ++i) never_read.push_back(open("/watch/stream", 4096));
  for (const auto& client : never_read) ASSERT_EQ(client->response().status, 200);
  ASSERT_EQ(open()->response().status, 503);
  const auto begin = std::chrono::steady_clock::now();
  std::unique_ptr<EventStreamClient> reader;
  ASSERT_TRUE(wait_until(
      [&] {
        reader = open();
        return reader->response().status == 200;
      },
      std::chrono::seconds(120)));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("a slot was free after %.1f s\n", seconds);
  EXPECT_LT(seconds, 6.0);
  EXPECT_TRUE(reader->next_event());
}

INSTANTIATE_TEST_SUITE_P(WriteTimeOuts, NeverReadingStreams, ::testing::Values(3, 60));

TEST_F(StreamRoute, HeadAndOtherMethodsOpenNoStream) {
  start();
  HttpClient client(server_->port());
  const auto head = client.head("/watch/stream");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
  EXPECT_TRUE(head->body.empty());
  const auto post = client.request("POST", "/watch/stream", {{"Content-Type", "text/plain"}}, "x");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(json::parse(post->body), json({{"error", "Method not allowed"}}));
  EXPECT_EQ(logged_with("(stream opened)"), 0u);
}

TEST_F(StreamRoute, PreviewIsTheSelfContainedPageWithAStrictPolicy) {
  start();
  const auto page = test::http_get(server_->port(), "/preview");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page->body, HasSubstr("/watch/stream"));
  EXPECT_THAT(page->body, HasSubstr("</html>"));
  const std::string policy = page->header("Content-Security-Policy");
  EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
  EXPECT_THAT(policy, HasSubstr("connect-src 'self'"));
  EXPECT_EQ(page->header("X-Content-Type-Options"), "nosniff");
  // The Tx console shows the request line only (the page is no JSON body).
  EXPECT_THAT(logged(), ElementsAre("127.0.0.1 GET /preview -> 200"));
  // The index still lists its five endpoints.
  EXPECT_EQ(json::parse(test::http_get(server_->port(), "/")->body)["endpoints"].size(), 5u);
}

}  // namespace
}  // namespace kv3
