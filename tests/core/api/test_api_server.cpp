// The watch API over real HTTP on 127.0.0.1: a Beast client against the real server.
#include "api/api_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "recording_traffic_observer.h"
#include "support/http_client.h"
#include "support/wait_until.h"

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3 {
namespace {

using nlohmann::json;
using test::HttpClient;
using test::HttpResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using FakeGui = test::RecordingTrafficObserver;

// Runs a real server on a free port for each test, with a recording observer in place of the GUI.
// The tests look at both sides: what the client receives and what the hook reported.
class ServedApi : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = create_watch_api(store_, &gui_);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    // port() then has to give the port really bound, which the check below makes sure of.
    server_ = std::make_unique<ApiServer>(app_, "127.0.0.1", 0);
    ASSERT_TRUE(server_->start());
    ASSERT_GT(server_->port(), 0);
  }

  std::unique_ptr<HttpClient> client() const { return std::make_unique<HttpClient>(server_->port()); }

  // Opens a new connection for each call. A test about a kept connection has to hold on to one
  // client() instead.
  std::optional<HttpResponse> get(const std::string& target,
                                  const test::HttpHeaders& headers = {}) const {
    return client()->get(target, headers);
  }

  std::vector<std::string> logged() { return gui_.lines(); }
  void forget_logged() { gui_.clear_lines(); }
  // The hook runs before the response is sent, so its lines are there once the answer is.
  std::vector<std::string> logged_request_lines() {
    std::vector<std::string> request_lines;
    for (const std::string& line : logged()) {
      // The hook writes a request line and then the body indented by two spaces. rfind with
      // position 0 tests for that beginning, so the bodies are left out.
      if (line.rfind("  ", 0) != 0) request_lines.push_back(line);
    }
    return request_lines;
  }

  // Destroyed from the bottom up: the server goes first, then the app, and then the observer and
  // the store that the app was given by reference and pointer. Moving server_ up would leave it
  // running while these disappear.
  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_};
  FakeGui gui_;
  std::shared_ptr<WatchApiApp> app_;
  std::unique_ptr<ApiServer> server_;
};

json body_of(const std::optional<HttpResponse>& result) {
  // EXPECT does not end the function, so the next line has to keep a missing answer from being
  // dereferenced. The caller then gets a null JSON value and its own checks fail.
  EXPECT_TRUE(result);
  if (!result) return json();
  EXPECT_EQ(result->header("Content-Type"), "application/json");
  return json::parse(result->body);
}

TEST_F(ServedApi, ServesEveryRouteAsJson) {
  store_.set_boat_id("KV3");
  store_.update_channel_string("BSP", "6.5", "green");
  store_.update_channel_string("TWS", "12.3");
  struct Case {
    std::string target;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"/", 200}, {"/status", 200}, {"/channels", 200},
                                         {"/channel/BSP", 200}, {"/watch", 200},
                                         {"/watch/custom?channels=BSP", 200}}) {
    SCOPED_TRACE(c.target);
    const auto result = get(c.target);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_TRUE(body_of(result).is_object());
  }
  // The value comes back as the text it was stored as, not as a number.
  EXPECT_EQ(body_of(get("/watch"))["channels"]["BSP"]["value"], "6.5");
  EXPECT_EQ(body_of(get("/status"))["boat_id"], "KV3");
}

TEST_F(ServedApi, ChannelNamesArePercentDecodedAndMatchedExactly) {
  store_.update_channel_string("Depth (m)", "10.4");
  store_.update_channel_string("BSP", "6.5");
  EXPECT_EQ(body_of(get("/channel/Depth%20(m)"))["name"], "Depth (m)");

  // The lower-case name is the one in the error text, which shows that the name is taken as it was
  // sent.
  const auto lower = get("/channel/bsp");
  EXPECT_EQ(lower->status, 404);
  EXPECT_EQ(body_of(lower), json({{"error", "Channel 'bsp' not found"}}));

  const auto spaced = get("/channel/No%20such");
  EXPECT_EQ(body_of(spaced)["error"], "Channel 'No such' not found");

  // An encoded slash is a slash once decoded: two segments, which no route takes.
  const auto slash = get("/channel/a%2Fb");
  EXPECT_EQ(slash->status, 404);
  EXPECT_EQ(body_of(slash), json({{"error", "Not found"}}));
}

TEST_F(ServedApi, CustomViewDecodesTheQueryAndIgnoresOtherParameters) {
  store_.update_channel_string("BSP", "6.5");
  store_.update_channel_string("TWS", "12.3");
  // Decoded, the list is "BSP, TWS,BSP,Nope". The blank before TWS is dropped, the second BSP adds
  // nothing and the unknown Nope is left out, which gives two channels.
  const auto result = get("/watch/custom?x=1&channels=BSP,%20TWS,BSP,Nope&y=2");
  ASSERT_TRUE(result);
  const json body = body_of(result);
  EXPECT_FALSE(body.contains("boat_id"));
  EXPECT_EQ(body["channels"].size(), 2u);
  EXPECT_TRUE(body["channels"].contains("BSP"));
  EXPECT_TRUE(body["channels"].contains("TWS"));
  EXPECT_EQ(gui_.stats.api_channels_sent(), 2);

  const json error = {{"error", "No channels specified. Use ?channels=BSP,TWS,TWA"}};
  for (const std::string target : {"/watch/custom", "/watch/custom?channels="}) {
    SCOPED_TRACE(target);
    const auto missing = get(target);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(body_of(missing), error);
  }
  // A refused request does not touch the figure: it still belongs to the last custom view that was
  // answered.
  EXPECT_EQ(gui_.stats.api_channels_sent(), 2);
  // A lone comma is not an empty value. It names no channel, so the answer has an empty object
  // where the requests above got the error.
  EXPECT_EQ(body_of(get("/watch/custom?channels=,"))["channels"], json::object());
}

TEST_F(ServedApi, HookLogsEachResponseWithThePeerAndPath) {
  const auto result = get("/watch/custom?channels=BSP");
  ASSERT_TRUE(result);
  // The logged path has no query, and the second line is the body exactly as the client received
  // it.
  EXPECT_THAT(logged(), ElementsAre("127.0.0.1 GET /watch/custom -> 200", "  " + result->body));
  EXPECT_EQ(gui_.update_calls, 1);
  ASSERT_TRUE(get("/status"));
  // An interval needs two requests, so it is checked after the second one.
  EXPECT_TRUE(gui_.stats.request_interval());
  // The store is empty in this test, so neither answer held a channel.
  EXPECT_EQ(gui_.stats.api_channels_sent(), 0);
}

TEST_F(ServedApi, UnknownPathsAndOtherMethodsGetJsonErrorsThroughTheHook) {
  const auto unknown = get("/nowhere");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(body_of(unknown), json({{"error", "Not found"}}));

  // The path is known and the method is not allowed, so this gives 405; the PUT below has an
  // unknown path and gives 404. Both carry a body, which must not disturb the answer.
  const auto post = client()->request("POST", "/watch", {{"Content-Type", "application/json"}}, "{}");
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->header("Allow"), "GET, HEAD");
  EXPECT_EQ(body_of(post), json({{"error", "Method not allowed"}}));

  const auto put_unknown = client()->request("PUT", "/nowhere", {{"Content-Type", "text/plain"}}, "x");
  EXPECT_EQ(put_unknown->status, 404);
  EXPECT_EQ(body_of(put_unknown), json({{"error", "Not found"}}));

  const auto del_channel = client()->request("DELETE", "/channel/BSP");
  EXPECT_EQ(del_channel->status, 405);

  EXPECT_THAT(logged_request_lines(),
              ElementsAre("127.0.0.1 GET /nowhere -> 404", "127.0.0.1 POST /watch -> 405",
                          "127.0.0.1 PUT /nowhere -> 404",
                          "127.0.0.1 DELETE /channel/BSP -> 405"));
  // One update for each response, errors included.
  EXPECT_EQ(gui_.update_calls, 4);
}

TEST_F(ServedApi, HeadAnswersLikeGetWithoutABody) {
  store_.update_channel_string("BSP", "6.5");
  const auto head = client()->head("/channels");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->header("Content-Type"), "application/json");
  // HEAD announces the length of the body that GET would send, although it sends none itself.
  EXPECT_EQ(head->header("Content-Length"), std::to_string(get("/channels")->body.size()));
}

TEST_F(ServedApi, NumbersThatAreNotFiniteGiveValidJson) {
  store_.update_channel("Odd", std::numeric_limits<double>::quiet_NaN(), 9999);
  store_.update_channel("Far", std::numeric_limits<double>::infinity(), 9998);
  // JSON has no way to write NaN or infinity, and json::parse throws on them, so parsing the body
  // is already part of the check.
  const json all = body_of(get("/channels"));
  for (const char* name : {"Odd", "Far"}) {
    // The store may leave such a channel out or keep it. If it is there, its value has to be null.
    if (all.contains(name)) {
      EXPECT_TRUE(all[name]["value"].is_null()) << name;
    }
  }
}

TEST_F(ServedApi, KeepAliveConnectionServesManyRequests) {
  // One client for the whole loop, unlike get(), which would open a connection for each request.
  const auto c = client();
  for (int i = 0; i < 20; ++i) {
    const auto result = c->get("/watch");
    ASSERT_TRUE(result) << i;
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_EQ(gui_.update_calls, 20);
}

TEST_F(ServedApi, ManyClientsAtOnceAreAllAnsweredAndCounted) {
  store_.update_channel_string("BSP", "6.5");
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      // Each thread makes its own client, so eight connections are open side by side and no client
      // is shared between threads.
      const auto c = client();
      for (int i = 0; i < 25; ++i) {
        const auto result = c->get(i % 2 ? "/watch" : "/watch/custom?channels=BSP");
        if (result && result->status == 200) ++ok;
      }
    });
  }
  // The threads use the counter, the store and the server by reference, and the totals below are
  // final only once they have all ended.
  for (std::thread& c : clients) c.join();
  EXPECT_EQ(ok, 200);
  EXPECT_EQ(gui_.update_calls, 200);
  // The figure describes the last answer and is not a sum. Both paths send just BSP, so it is 1
  // whichever request came last.
  EXPECT_EQ(gui_.stats.api_channels_sent(), 1);
  // 8 clients with 25 requests make 200 responses, and each one logs two lines. A lost or torn
  // entry would change the count.
  EXPECT_EQ(logged().size(), 400u);
}

TEST_F(ServedApi, SecondServerOnAServedPortGivesUpAndTheFirstKeepsServing) {
  ApiServer second(app_, "127.0.0.1", server_->port());
  EXPECT_FALSE(second.start());
  EXPECT_FALSE(second.is_serving());
  ApiServer all_addresses(app_, "0.0.0.0", server_->port());
  EXPECT_FALSE(all_addresses.start());
  // Several new connections, because a port shared by two listening sockets could hand some of
  // them to the wrong one.
  for (int i = 0; i < 10; ++i) {
    const auto result = get("/status");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_TRUE(server_->is_serving());
}

TEST_F(ServedApi, ServersOnTwoPortsShareTheAppAndTheStatistics) {
  ApiServer other(app_, "127.0.0.1", 0);
  ASSERT_TRUE(other.start());
  ASSERT_NE(other.port(), server_->port());
  store_.update_channel_string("BSP", "6.5");
  // This request goes to the other port and the next one to the first. Both are counted by the one
  // observer, which belongs to the app and not to a server.
  ASSERT_TRUE(test::http_get(other.port(), "/watch"));
  ASSERT_TRUE(get("/watch"));
  EXPECT_EQ(gui_.update_calls, 2);
  EXPECT_EQ(gui_.stats.api_channels_sent(), 1);
}

TEST_F(ServedApi, StopEndsServingAndThePortCanBeServedAgain) {
  // Read before stop(), because the later steps need the number to look for the server and to
  // serve it again.
  const int port = server_->port();
  ASSERT_TRUE(get("/status"));
  server_->stop();
  EXPECT_FALSE(server_->is_serving());
  server_->stop();  // a second stop is harmless
  EXPECT_FALSE(test::http_get(port, "/status"));

  ApiServer again(app_, "127.0.0.1", port);
  // The connections just closed on this port must not keep it from being bound again straight
  // away.
  ASSERT_TRUE(again.start());
  EXPECT_EQ(test::http_get(port, "/status")->status, 200);
}

// Connections are spread over the I/O threads (an io_context each): kept-alive ones on
// every thread are served side by side, and stop() ends them all while the next accept
// waits with a socket made on another thread's io_context.
TEST(ApiServerLifecycle, KeptAliveConnectionsOnEveryIoThreadAreServedAndStopEndsThem) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  const auto app = create_watch_api(store);
  ApiServerLimits limits;
  // With 7 clients on 3 threads, an even spread gives them 3, 2 and 2 connections, so each thread
  // has more than one to look after.
  limits.threads = 3;
  ApiServer server(app, "127.0.0.1", 0, limits);
  ASSERT_TRUE(server.start());
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 7; ++i) clients.push_back(std::make_unique<HttpClient>(server.port()));
  // The clients take turns, so each connection lies idle while the others are served and has to be
  // picked up again in the next round.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      const auto result = clients[i]->get("/watch");
      ASSERT_TRUE(result) << "round " << round << ", client " << i;
      EXPECT_EQ(result->status, 200);
    }
  }
  for (const auto& c : clients) EXPECT_EQ(c->reconnections(), 0);  // each stayed open
  server.stop();
  EXPECT_FALSE(server.is_serving());
  // The old connection has ended and nobody listens on the port, so a client that tries to connect
  // again fails too.
  for (const auto& c : clients) EXPECT_FALSE(c->get("/watch"));
}

TEST(ApiServerLifecycle, NeverStartedOrFailedServersStopCleanly) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  const auto app = create_watch_api(store);
  { ApiServer unused(app, "127.0.0.1", 0); }
  ApiServer bad_address(app, "203.0.113.255", 0);  // not an address of this machine
  EXPECT_FALSE(bad_address.start());
  // stop() has to return although no thread was ever started by the failed start.
  bad_address.stop();
  ApiServer started(app, "127.0.0.1", 0);
  ASSERT_TRUE(started.start());
  // The second call reports failure and leaves the running server as it is.
  EXPECT_FALSE(started.start());  // already serving
  EXPECT_EQ(started.host(), "127.0.0.1");
}

// ---- Bad input: the server keeps answering the watch ----

class RawConnection {
 public:
  // `from`: the client's own address (another host of 127.0.0.0/8), or the system's choice.
  RawConnection(asio::io_context& io, int port, const std::string& from = {}) : socket_(io) {
    if (!from.empty()) {
      // The socket has to be opened before it can be bound, which connect() would otherwise do by
      // itself. Port 0 in the next line leaves the local port to the system.
      socket_.open(asio::ip::tcp::v4());
      socket_.bind({asio::ip::make_address(from), 0});
    }
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  // Throws when the connection is gone, which fails the test. Where the server may close before it
  // has read everything, use send_ignoring_errors() instead.
  void send(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // Bytes received and not read yet.
  std::size_t available() { return socket_.available(); }
  bool send_ignoring_errors(const std::string& bytes) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
  }
  // One answer whose body has a Content-Length: its head and body.
  std::string read_one_answer() {
    boost::system::error_code error;
    // read_until may read beyond the blank line. The surplus stays in input_, where the body and
    // the next pipelined answer are looked for first. The result counts the bytes up to and
    // including the blank line.
    const std::size_t head = asio::read_until(socket_, asio::dynamic_buffer(input_), "\r\n\r\n", error);
    if (error) return {};
    const std::string head_text = input_.substr(0, head);
    const std::size_t at = head_text.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". An answer without that field is taken to have no
    // body.
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head_text.substr(at + 16));
    if (input_.size() < head + length) {
      // Asks for just the bytes still missing: with a head of 100, a body of 50 and 120 already
      // read, that is 30. Asking for more would block on a connection that stays open.
      asio::read(socket_, asio::dynamic_buffer(input_), asio::transfer_exactly(head + length - input_.size()), error);
    }
    std::string answer = input_.substr(0, head + length);
    // What remains belongs to the next answer, so calls in a row return pipelined answers one by
    // one.
    input_.erase(0, answer.size());
    return answer;
  }
  // Everything the server sends until it closes the connection.
  std::string read_to_end() {
    // Starts with what read_one_answer() has read beyond its own answer, so nothing is lost when
    // the two are mixed.
    std::string data = std::exchange(input_, {});
    boost::system::error_code error;
    char buffer[4096];
    for (;;) {
      const std::size_t n = socket_.read_some(asio::buffer(buffer), error);
      data.append(buffer, n);
      // A normal close and a reset both end the loop, and what came before is kept. On a
      // connection that the server leaves open this call does not return, so its return is the
      // proof of the close.
      if (error) return data;
    }
  }

 private:
  asio::ip::tcp::socket socket_;
  std::string input_;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(ServedApi, OversizedRequestLineIsRefusedAndServingGoesOn) {
  asio::io_context io;
  RawConnection raw(io, server_->port());
  raw.send("GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = raw.read_to_end();
  // Which refusal it is does not matter here; the exact status is checked in the next test.
  EXPECT_THAT(answer, ::testing::AnyOf(HasSubstr(" 414 "), HasSubstr(" 431 "), HasSubstr(" 400 ")));
  EXPECT_EQ(get("/status")->status, 200);
}

// A request line longer than the limit is refused as such (414), whether or not the whole
// header would still have fitted, and kept out of the hook like the other size refusals.
TEST_F(ServedApi, ARequestLineOverTheLimitGets414) {
  // The lengths run from just over the limit to far beyond it. Together with the 7000 characters
  // accepted at the end, they place the limit between 7000 and 9000.
  for (const std::size_t length : {std::size_t(9000), std::size_t(20000), std::size_t(200000)}) {
    SCOPED_TRACE(length);
    asio::io_context io;
    RawConnection raw(io, server_->port());
    // The server may answer and close before it has taken the whole line, so a failed write is
    // expected and the answer decides.
    raw.send_ignoring_errors("GET /" + std::string(length, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = raw.read_to_end();
    EXPECT_EQ(answer.rfind("HTTP/1.1 414 ", 0), 0u) << answer.substr(0, 40);
    EXPECT_THAT(answer, HasSubstr(R"({"error":"Request line too long"})"));
  }
  EXPECT_TRUE(logged().empty());
  // The 404 comes from the channel lookup: the long line was read and routed as usual.
  EXPECT_EQ(get("/channel/" + std::string(7000, 'b'))->status, 404);  // within the limit
}

// A proxy's absolute-form target is answered, and logged, as its path (RFC 9112, 3.2.2).
TEST_F(ServedApi, AbsoluteFormTargetsAreAnsweredAsTheirPath) {
  store_.update_channel_string("BSP", "6.5");
  asio::io_context io;
  RawConnection raw(io, server_->port());
  const std::string authority = "127.0.0.1:" + std::to_string(server_->port());
  // Three requests in one write: one with a path and a query, one with an upper-case scheme and no
  // path, which becomes "/", and one for an unknown path that also ends the connection.
  raw.send("GET http://" + authority + "/watch/custom?channels=BSP HTTP/1.1\r\nHost: " + authority +
           "\r\n\r\nGET HTTP://" + authority + " HTTP/1.1\r\nHost: x\r\n\r\n"
           "GET http://" + authority + "/nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string custom = raw.read_one_answer();
  EXPECT_THAT(custom, HasSubstr("HTTP/1.1 200 "));
  EXPECT_THAT(custom, HasSubstr(R"("BSP":{"value":"6.5")"));
  EXPECT_THAT(raw.read_one_answer(), HasSubstr("Kestrova3 Bridge"));
  EXPECT_THAT(raw.read_one_answer(), HasSubstr("HTTP/1.1 404 "));
  EXPECT_THAT(logged_request_lines(),
              ElementsAre("127.0.0.1 GET /watch/custom -> 200", "127.0.0.1 GET / -> 200",
                          "127.0.0.1 GET /nowhere -> 404"));
}

TEST_F(ServedApi, HugeHeadersAreRefusedAndServingGoesOn) {
  asio::io_context io;
  RawConnection raw(io, server_->port());
  std::string request = "GET /watch HTTP/1.1\r\nHost: x\r\n";
  // 200 fields of about 1000 bytes make some 200 kB. The request line itself is short, so this has
  // to be 431 and not 414.
  for (int i = 0; i < 200; ++i) {
    request += "X-Fill-" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  }
  raw.send_ignoring_errors(request + "\r\n");
  const std::string answer = raw.read_to_end();
  EXPECT_THAT(answer, HasSubstr(" 431 "));
  EXPECT_THAT(answer, HasSubstr(R"({"error":"Request header fields too large"})"));
  EXPECT_EQ(get("/status")->status, 200);
}

TEST_F(ServedApi, EndlessHeaderLineIsCutOff) {
  asio::io_context io;
  RawConnection raw(io, server_->port());
  raw.send("GET /watch HTTP/1.1\r\nX-Endless: ");
  // Far more than any request may hold, without a line end: the server answers and closes
  // long before it has all of it, and the sending fails.
  const std::string chunk(64 * 1024, 'c');
  bool refused = false;
  // Sends 16 MiB at most and stops at the first write that fails, so the test ends even if the
  // server were to read on.
  for (int i = 0; i < 256 && !refused; ++i) refused = !raw.send_ignoring_errors(chunk);
  // The client is still sending when the answer goes out. Closing a TCP socket with unread input
  // can reset the connection and lose the answer, so this also checks that the refusal arrives.
  EXPECT_THAT(raw.read_to_end(), HasSubstr(" 431 "));
  EXPECT_EQ(get("/status")->status, 200);
}

TEST_F(ServedApi, DeclaredBodyTooLargeIsRefused) {
  asio::io_context io;
  RawConnection raw(io, server_->port());
  // No body follows. The refusal has to come from the declared length alone; a server that waited
  // for the body would keep the test waiting too.
  raw.send("POST /watch HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
  EXPECT_THAT(raw.read_to_end(), HasSubstr(" 413 "));
  EXPECT_EQ(get("/status")->status, 200);
}

TEST_F(ServedApi, PipelinedRequestsAreAnsweredAndLoggedInOrder) {
  asio::io_context io;
  RawConnection raw(io, server_->port());
  // All three requests arrive together. The last asks for the close that lets read_to_end()
  // return.
  raw.send("GET /status HTTP/1.1\r\nHost: x\r\n\r\n"
           "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
           "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string answer = raw.read_to_end();
  const auto first = answer.find("HTTP/1.1 200");
  const auto second = answer.find("HTTP/1.1 404");
  // The search starts behind the first match; otherwise it would find the first 200 again.
  const auto third = answer.find("HTTP/1.1 200", first + 1);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_THAT(answer, HasSubstr("Kestrova3 Bridge"));
  EXPECT_THAT(logged_request_lines(),
              ElementsAre("127.0.0.1 GET /status -> 200", "127.0.0.1 GET /nowhere -> 404",
                          "127.0.0.1 GET / -> 200"));
}

// What cannot be read as a request gets one 400 with the JSON error, through the hook with
// what is known of the request line, and the connection ends.
TEST_F(ServedApi, UnreadableRequestsGet400ThroughTheHookAndTheConnectionCloses) {
  struct Case {
    std::string bytes;
    std::string request_line;
  };
  // The two dashes stand for a method and a path that are not known. In the last case the request
  // line was read and only a header field is wrong, so GET and /watch are logged. The case with
  // zero bytes gives its length, since the text would otherwise end at the first of them.
  const std::vector<Case> cases = {
      {"GARBAGE\r\n\r\n", "127.0.0.1 - - -> 400"},
      {"GET /watch\r\n\r\n", "127.0.0.1 - - -> 400"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), "127.0.0.1 - - -> 400"},
      {"GET /watch HTTP/1.1\r\nNo colon here\r\n\r\n", "127.0.0.1 GET /watch -> 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    // The server and its log are shared by the cases, so each one starts with an empty log.
    forget_logged();
    asio::io_context io;
    RawConnection raw(io, server_->port());
    // A good request follows the unreadable bytes. It must not be answered, because after an error
    // nobody can say where the next request begins; the count of one answer below checks this.
    raw.send(c.bytes + "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = raw.read_to_end();  // ends: the server closed
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u);
    EXPECT_THAT(answer, HasSubstr("Connection: close"));
    EXPECT_THAT(answer, HasSubstr(R"({"error":"Bad request"})"));
    EXPECT_THAT(logged(), ElementsAre(c.request_line, R"(  {"error":"Bad request"})"));
  }
  EXPECT_EQ(get("/status")->status, 200);
}

// A request whose length another reader might see differently is refused, so its body can
// never be run as a request of its own.
TEST_F(ServedApi, AmbiguousRequestLengthsAreRefusedAndTheConnectionCloses) {
  // With "Content-Length: 5" beside "chunked", one reader takes five bytes as the body while
  // another looks for a chunk size. They disagree on where the next request starts, so even two
  // equal lengths and harmless-looking spellings such as "+5" are refused.
  const std::vector<std::string> framings = {
      "Content-Length: 0\r\nContent-Length: 45",
      "Content-Length: 5\r\nContent-Length: 5",
      "Content-Length: +5",
      "Content-Length: 5,5",
      "Content-Length: -1",
      "Content-Length: 0x5",
      "Content-Length : 5",
      "Content-Length: 5\r\nTransfer-Encoding: chunked",
      "Transfer-Encoding: chunked\r\nContent-Length: 5",
      "Transfer-Encoding: gzip\r\nContent-Length: 5",
      "Transfer-Encoding: gzip",
  };
  const std::string smuggled = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::string& framing : framings) {
    SCOPED_TRACE(framing);
    forget_logged();
    asio::io_context io;
    RawConnection raw(io, server_->port());
    // "hello" is five bytes long, so a server that accepted a length of 5 would go on to answer
    // the request behind it and give a second response.
    raw.send_ignoring_errors("POST /watch HTTP/1.1\r\nHost: x\r\n" + framing + "\r\n\r\nhello" +
                             smuggled);
    const std::string answer = raw.read_to_end();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
    EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << answer;
    // The request line was read before the framing was refused, so the log names it, and there is
    // no entry for /status.
    EXPECT_THAT(logged_request_lines(), ElementsAre("127.0.0.1 POST /watch -> 400"));
  }
  // Plain forms still pass: one length of digits, or chunked alone.
  asio::io_context io;
  RawConnection plain(io, server_->port());
  // The two bodies have to be read and dropped although the method is refused. Left in the stream,
  // "hello" would spoil the request after it, and the final 200 would not come.
  plain.send("POST /watch HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
             "POST /watch HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5\r\nhello\r\n0\r\n\r\n" + smuggled);
  EXPECT_THAT(plain.read_one_answer(), HasSubstr("HTTP/1.1 405 "));
  EXPECT_THAT(plain.read_one_answer(), HasSubstr("HTTP/1.1 405 "));
  EXPECT_THAT(plain.read_one_answer(), HasSubstr("HTTP/1.1 200 "));
}

TEST_F(ServedApi, Http10IsAnsweredAsSuchAndOtherVersionsAreRefused) {
  asio::io_context io;
  RawConnection kept(io, server_->port());
  // HTTP/1.0 keeps a connection open only on request, and the answer has to confirm it. The second
  // request on the same connection leaves the field out.
  kept.send("GET /status HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const std::string first = kept.read_one_answer();
  EXPECT_EQ(first.rfind("HTTP/1.0 200 ", 0), 0u) << first;
  EXPECT_THAT(first, HasSubstr("Connection: keep-alive"));
  kept.send("GET /status HTTP/1.0\r\n\r\n");
  const std::string last = kept.read_to_end();  // ends: HTTP/1.0 closes by default
  EXPECT_EQ(last.rfind("HTTP/1.0 200 ", 0), 0u) << last;
  RawConnection newer(io, server_->port());
  newer.send("GET /status HTTP/1.2\r\nConnection: close\r\n\r\n");
  const std::string newest = newer.read_to_end();
  // The refusal is sent as HTTP/1.1, not in the version the client named.
  EXPECT_EQ(newest.rfind("HTTP/1.1 400 ", 0), 0u) << newest;
}

// An answer larger than the socket takes at once is finished by the event loop, whole and in
// order with the next one.
TEST_F(ServedApi, AnAnswerLargerThanTheSocketBufferArrivesWhole) {
  // More than the server's send buffer takes (loopback's grows to 4 MiB), within the
  // store's limit on channels.
  const std::string text(1500, 'v');
  // 4000 values of 1500 bytes are 6,000,000 bytes before names and JSON are added, which clears
  // the 5,000,000 checked below.
  for (int i = 0; i < 4000; ++i) store_.update_channel_string("Channel " + std::to_string(i), text);
  // Taken from the app directly, as the reference for what arrives over the socket. The store must
  // not change between the two.
  const std::string whole = app_->all_channels().body;
  ASSERT_GT(whole.size(), 5'000'000u);
  asio::io_context io;
  RawConnection slow_reader(io, server_->port());
  // The second request is already waiting while the first answer is stuck, so an answer sent out
  // of turn would show up inside the large one.
  slow_reader.send("GET /channels HTTP/1.1\r\nHost: x\r\n\r\nGET /status HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server's send buffer fills
  const std::string first = slow_reader.read_one_answer();
  ASSERT_EQ(first.rfind("HTTP/1.1 200 ", 0), 0u);
  // Skips the four bytes of the blank line and compares the whole body, so a gap or a repeated
  // piece is found as well as a short answer.
  EXPECT_EQ(first.substr(first.find("\r\n\r\n") + 4), whole);
  EXPECT_THAT(slow_reader.read_one_answer(), HasSubstr("\"channel_count\":4000"));
}

TEST_F(ServedApi, CompressionIsNeverUsedAndTheHookLogsTheBodyAsSent) {
  store_.update_channel_string("BSP", "6.5");
  // The last value even rules out the plain form, and the answer is still sent uncompressed.
  for (const std::string coding : {"gzip", "br", "gzip, deflate, br", "*", "identity;q=0, gzip"}) {
    SCOPED_TRACE(coding);
    const auto result = get("/watch", {{"Accept-Encoding", coding}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_FALSE(result->has_header("Content-Encoding"));
    EXPECT_EQ(body_of(result)["channels"]["BSP"]["value"], "6.5");
    // The last logged line is the body, indented by two spaces. It has to match the bytes the
    // client received.
    EXPECT_EQ(logged().back(), "  " + result->body);
  }
}

TEST_F(ServedApi, RangesAreIgnoredAndTheWholeBodyIsSent) {
  for (int i = 0; i < 50; ++i) store_.update_channel_string("C" + std::to_string(i), "1.0");
  const std::string whole = get("/channels")->body;
  std::string many = "bytes=0-";
  // Adds 2700 more ranges of three characters, about 8 kB in one field. Answered one by one they
  // would repeat the whole body 2701 times.
  for (int i = 0; i < 2700; ++i) many += ",0-";
  for (const std::string& range : {std::string("bytes=0-9"), std::string("bytes=-5"),
                                   std::string("bytes=0-0,5-9"), many}) {
    SCOPED_TRACE(range.substr(0, 20));
    const auto result = get("/channels", {{"Range", range}});
    ASSERT_TRUE(result);
    // Status 200 says that the body is complete; an answer with a part of it would be 206.
    EXPECT_EQ(result->status, 200);
    EXPECT_FALSE(result->has_header("Content-Range"));
    EXPECT_EQ(result->body, whole);
  }
}

TEST_F(ServedApi, AFailedStartSaysWhyInTheSystemsWords) {
  EXPECT_EQ(server_->start_error(), "");
  ApiServer second(app_, "127.0.0.1", server_->port());
  EXPECT_FALSE(second.start());
  // The expected text comes from the same error code, so the check does not depend on the wording
  // of the platform.
  EXPECT_EQ(second.start_error(),
            boost::system::error_code(asio::error::address_in_use).message());
  ApiServer elsewhere(app_, "203.0.113.255", 0);  // not an address of this machine
  EXPECT_FALSE(elsewhere.start());
  // The reason may differ from system to system, so it is enough that there is one.
  EXPECT_FALSE(elsewhere.start_error().empty());
}

TEST_F(ServedApi, SlowSendersAndIdleConnectionsDoNotHoldUpTheWatch) {
  asio::io_context io;
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawConnection>(io, server_->port()));
  // Half of them start a request and never finish it.
  for (std::size_t i = 0; i < idle.size(); i += 2) idle[i]->send("GET /watch HTTP/1.1\r\nHo");
  // One kept client among 200 connections, of which 100 are in the middle of a header. A server
  // that waited for one sender at a time would not get round to it.
  const auto watch = client();
  for (int i = 0; i < 20; ++i) {
    const auto result = watch->get("/watch");
    ASSERT_TRUE(result) << i << " " << watch->error();
    EXPECT_EQ(result->status, 200);
  }
  EXPECT_EQ(get("/status")->status, 200);
}

// Starts its server with limits chosen by the test. It has no observer, so these tests judge by
// the sockets alone.
class LimitedServer : public ::testing::Test {
 protected:
  void start(ApiServerLimits limits) {
    server_ = std::make_unique<ApiServer>(create_watch_api(store_), "127.0.0.1", 0, limits);
    // ASSERT leaves just this helper, not the test that called it, so after a failed start the
    // test goes on.
    ASSERT_TRUE(server_->start());
  }
  // Uses a connection of its own, which counts towards the limits like the others. -1 means that
  // no answer came.
  int status_of(const std::string& target) {
    const auto result = test::http_get(server_->port(), target);
    return result ? result->status : -1;
  }
  // The store is built from the catalogue, and the server, which uses the store, is destroyed
  // before both.
  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_};
  std::unique_ptr<ApiServer> server_;
};

TEST_F(LimitedServer, AtTheConnectionLimitTheLongestIdleConnectionMakesRoom) {
  ApiServerLimits limits;
  limits.max_connections = 4;
  start(limits);
  asio::io_context io;
  std::vector<std::unique_ptr<RawConnection>> idle;
  // 12 connections for 4 places: at least 8 have to go before the first request is even sent.
  for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<RawConnection>(io, server_->port()));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(status_of("/watch"), 200) << i;
  // The oldest idle ones were dropped to make room: they read the end of the stream.
  EXPECT_EQ(idle.front()->read_to_end(), "");
}

// A watch between two polls holds a connection that has completed requests; slow senders
// (and connections that have sent nothing) are dropped before it, the longest-waiting first.
TEST_F(LimitedServer, AtTheConnectionLimitSlowSendersGoBeforeAKeptAliveWatch) {
  ApiServerLimits limits;
  limits.max_connections = 4;
  start(limits);
  asio::io_context io;
  RawConnection watch(io, server_->port());
  const std::string poll = "GET /watch HTTP/1.1\r\nHost: x\r\n\r\n";
  // The completed request is what sets this connection apart. Without it the watch would be the
  // oldest silent connection and the first to go.
  watch.send(poll);
  ASSERT_THAT(watch.read_one_answer(), HasSubstr("HTTP/1.1 200 "));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawConnection>(io, server_->port()));
    // The even ones stop in the middle of a request and the odd ones send nothing, so both kinds
    // of slow sender compete with the watch.
    if (i % 2 == 0) slow.back()->send("GET /watch HTTP/1.1\r\nHo");
    // The server takes each one before the next arrives.
    ASSERT_TRUE(test::wait_until([&] { return status_of("/status") == 200; }));
  }
  // Uses the connection opened at the start. Had it been dropped, this poll would fail or read
  // nothing.
  watch.send(poll);
  EXPECT_THAT(watch.read_one_answer(), HasSubstr("HTTP/1.1 200 "));
  EXPECT_EQ(slow.front()->read_to_end(), "");
}

TEST_F(LimitedServer, IdleConnectionsAndSlowSendersAreDroppedAfterTheirTimeOut) {
  ApiServerLimits limits;
  limits.keep_alive_timeout_seconds = 1;
  limits.read_timeout_seconds = 1;
  start(limits);
  asio::io_context io;
  RawConnection idle(io, server_->port());
  RawConnection slow(io, server_->port());
  slow.send("GET /watch HTTP/1.1\r\nHo");
  const auto begin = std::chrono::steady_clock::now();
  // The two are read one after the other, but their time-outs run side by side, so the wait is not
  // doubled.
  EXPECT_EQ(idle.read_to_end(), "");
  EXPECT_EQ(slow.read_to_end(), "");
  // Ten seconds for time-outs of one second: wide enough for a busy machine, and still far from a
  // connection that is just left open.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  EXPECT_EQ(status_of("/status"), 200);
}

TEST_F(LimitedServer, AClientThatDoesNotReadItsAnswerIsDroppedAfterTheWriteTimeOut) {
  ApiServerLimits limits;
  limits.write_timeout_seconds = 1;
  start(limits);
  // Far more than the socket buffers on both ends hold (loopback's grow to a few MiB), within
  // the store's limit on channels.
  const std::string text(4000, 'v');
  // 4000 values of 4000 bytes are 16,000,000 bytes, several times what the buffers take.
  for (int i = 0; i < 4000; ++i) store_.update_channel_string("Channel " + std::to_string(i), text);
  asio::io_context io;
  RawConnection never_reads(io, server_->port());
  never_reads.send("GET /channels HTTP/1.1\r\nHost: x\r\n\r\n");
  // Once the answer has begun to arrive, the buffers fill and the server waits on us.
  ASSERT_TRUE(test::wait_until([&] { return never_reads.available() > 0; }));
  // Two and a half times the write time-out, so the server has given up before the test starts to
  // read.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(status_of("/status"), 200);
  // What the server had sent before it gave up, then the end: not the whole answer.
  const std::string received = never_reads.read_to_end();
  EXPECT_EQ(received.rfind("HTTP/1.1 200 ", 0), 0u);
  // Compares everything received, head included, with the body alone, so a complete answer could
  // not pass.
  EXPECT_LT(received.size(), create_watch_api(store_)->all_channels().body.size());
}

TEST_F(LimitedServer, KeepAliveEndsAfterTheMaximumNumberOfRequests) {
  ApiServerLimits limits;
  limits.keep_alive_max_count = 2;
  start(limits);
  asio::io_context io;
  RawConnection raw(io, server_->port());
  // Three requests for a limit of two, sent together so that the third is already there when the
  // server closes.
  raw.send("GET /status HTTP/1.1\r\nHost: x\r\n\r\nGET /status HTTP/1.1\r\nHost: x\r\n\r\n"
           "GET /status HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string answer = raw.read_to_end();  // ends: the server closed after two
  std::size_t answers = 0;
  for (std::size_t at = answer.find("HTTP/1.1 200"); at != std::string::npos;
       at = answer.find("HTTP/1.1 200", at + 1)) {
    ++answers;
  }
  EXPECT_EQ(answers, 2u);
  // The client is told of the close, so it knows that the third request was not served.
  EXPECT_THAT(answer, HasSubstr("Connection: close"));
}

// Clients that pipeline requests for big answers and never read them block the server's
// writes; at the limit they make room for a watch like slow senders do.
TEST_F(LimitedServer, AtTheConnectionLimitClientsThatDoNotReadTheirAnswersMakeRoom) {
  ApiServerLimits limits;
  limits.max_connections = 6;
  limits.write_timeout_seconds = 60;  // the limit drops them, not the time-out
  limits.max_pipelined_answer_bytes = std::numeric_limits<std::size_t>::max();  // nor this
  start(limits);
  const std::string text(1000, 'v');
  for (int i = 0; i < 1500; ++i) store_.update_channel_string("Channel " + std::to_string(i), text);
  std::string pipelined;
  // Each answer holds 1500 values of 1000 bytes, so eight of them are about 12 MB for each
  // connection, more than its buffers take.
  for (int i = 0; i < 8; ++i) pipelined += "GET /channels HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::io_context io;
  std::vector<std::unique_ptr<RawConnection>> never_read;
  for (int i = 0; i < 6; ++i) {
    // Another address than the polls use, so it is the total of six that these connections fill,
    // and not a share held in common with the watch.
    never_read.push_back(std::make_unique<RawConnection>(io, server_->port(), "127.0.0.2"));
    never_read.back()->send(pipelined);
  }
  // Their answers have begun to arrive; the buffers on both ends fill and the writes wait.
  for (const auto& connection : never_read) {
    ASSERT_TRUE(test::wait_until([&] { return connection->available() > 0; }));
  }
  // Gives the buffers time to fill. Until a write waits, the connections are still being answered
  // and may not be dropped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Each poll is a new connection to a full table, so a blocked client has to make room for it.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of("/watch"), 200) << i;
}

// One host cannot fill the table: beyond its share its own connections make room, the
// longest-waiting first, and the watches' connections stay.
TEST_F(LimitedServer, ConnectionsFromOneAddressAreCappedWellBelowTheTable) {
  ApiServerLimits limits;
  limits.max_connections = 32;
  limits.max_connections_per_address = 4;
  start(limits);
  asio::io_context io;
  RawConnection watch(io, server_->port());
  const std::string poll = "GET /watch HTTP/1.1\r\nHost: x\r\n\r\n";
  watch.send(poll);
  ASSERT_THAT(watch.read_one_answer(), HasSubstr("HTTP/1.1 200 "));
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 20; ++i) {
    crowd.push_back(std::make_unique<RawConnection>(io, server_->port(), "127.0.0.2"));
    // The server takes each one before the next arrives.
    ASSERT_TRUE(test::wait_until([&] { return status_of("/status") == 200; }));
  }
  // 20 connections with a share of 4: the first 16 are dropped in the order they came, and numbers
  // 16 to 19 stay.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(crowd[i]->read_to_end(), "") << i;  // dropped
  // These are still open, so read_to_end() would wait for the server; available() looks without
  // waiting.
  for (int i = 16; i < 20; ++i) EXPECT_EQ(crowd[i]->available(), 0u) << i;
  watch.send(poll);
  EXPECT_THAT(watch.read_one_answer(), HasSubstr("HTTP/1.1 200 "));
}

// A row of pipelined requests is answered up to a size of answers: a client that sends
// without reading cannot make the server answer without end.
TEST_F(LimitedServer, PipelinedAnswersAreBoundedInBytes) {
  ApiServerLimits limits;
  limits.max_pipelined_answer_bytes = 100 * 1024;
  start(limits);
  // The size of the page is taken from the app, so the bounds below follow when the page changes.
  const std::size_t page = create_watch_api(store_)->preview_page().body.size();
  std::string pipelined;
  for (int i = 0; i < 100; ++i) pipelined += "GET /preview HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::io_context io;
  RawConnection client(io, server_->port());
  client.send(pipelined);
  const std::string answers = client.read_to_end();  // ends: the server closed
  const std::size_t answered = count_of(answers, "HTTP/1.1 200 ");
  // The answer that passes the limit is still sent whole. With a page of 30,000 bytes, 102,400 /
  // 30,000 gives 3, and the fourth answer passes it, so 4 or 5 answers are accepted.
  EXPECT_GE(answered, limits.max_pipelined_answer_bytes / page + 1);
  EXPECT_LE(answered, limits.max_pipelined_answer_bytes / page + 2);
  // Just one answer announces the close, which is the last, and the requests behind it are left
  // unanswered.
  EXPECT_EQ(count_of(answers, "Connection: close"), 1u);
  EXPECT_EQ(status_of("/status"), 200);
}

TEST(ApiServerPorts, PortsOutsideTheRangeDoNotStart) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  const auto app = create_watch_api(store);
  // Cut down to the 16 bits of a port, these numbers would look valid: -1 becomes 65535, 65536
  // becomes 0 and 70000 becomes 4464. The range has to be checked before the conversion, or a
  // server would start on a port nobody asked for.
  for (const int port : {-1, 65536, 70000}) {
    ApiServer server(app, "127.0.0.1", port);
    EXPECT_FALSE(server.start()) << port;
  }
}

}  // namespace
}  // namespace kv3
