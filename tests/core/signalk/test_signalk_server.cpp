// Signal K on the real API server over real sockets: discovery with a hostile Host header,
// CORS, the REST leaves beside the unchanged watch routes, and the WebSocket stream with
// Beast's own client: the hello, deltas, the Tx console's two lines, hostile messages, put,
// ping and close, a client that stops reading while another goes on, the limit of clients,
// and a server stopped with streams open.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "api/api_server.h"
#include "core/api/recording_traffic_observer.h"
#include "signalk/signalk_documents.h"
#include "signalk/signalk_routes.h"
#include "support/http_client.h"
#include "support/wait_until.h"

namespace kv3::signalk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using test::wait_until;

// The tests look for this id in the hello as "vessels." plus the id, and in the full REST document
// as the key below "vessels". It is handed to the service in start(), so no test here makes an id
// of its own.
const std::string self = "urn:mrn:signalk:uuid:11111111-2222-4333-8444-555555555555";

// Two channels with known Signal K paths, and 300 more named Sensor400 to Sensor699. The stalled
// client test updates the same names and numbers to make its deltas large, so the range here and
// the loop there must stay equal.
CatalogueContent many_channels() {
  CatalogueContent content{{{1, "BSP"}, {13, "HDG"}}};
  for (ChannelNumber n = 400; n < 700; ++n) content.names[n] = "Sensor" + std::to_string(n);
  return content;
}

// A WebSocket client with a bounded wait for each message.
class WsClient {
 public:
  // A failed handshake is kept in error_ for open() to report, while a failed connect throws. With
  // receive_buffer at 0 the system's own size stays.
  explicit WsClient(int port, const std::string& target = "/signalk/v1/stream", int receive_buffer = 0)
      : ws_(io_) {
    tcp::socket& socket = ws_.next_layer();
    socket.open(tcp::v4());
    // Set between open and connect, because TCP settles its window scaling while connecting; a
    // small buffer set later may not hold the sender back in the same way.
    if (receive_buffer) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, error_);
  }
  bool open() const { return !error_; }

  // The next text message, or nothing (the stream ended or nothing came in time).
  std::optional<Json> next(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    beast::flat_buffer buffer;
    std::atomic<bool> done{false};
    // The read below blocks without a limit of its own, so this thread shuts the socket down when
    // time runs out, and the read then returns with an error. A time-out therefore ends the
    // connection for good: next() cannot be used to see that nothing comes and then go on with the
    // same client.
    std::thread guard([&] {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!done) {
        beast::error_code ignored;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      }
    });
    beast::error_code error;
    ws_.read(buffer, error);
    // Must come before the join; otherwise the guard would wait out the whole limit and shut down
    // a healthy connection.
    done = true;
    guard.join();
    if (error) {
      error_ = error;
      return std::nullopt;
    }
    // Text that is not JSON gives a discarded value and no exception, so the optional is still
    // filled: an empty optional means that the read itself failed.
    return Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }
  // Failures are kept in error() (a server that has closed the stream, say).
  void send(const std::string& text) { ws_.write(asio::buffer(text), error_); }
  // The binary setting stays on the stream for later writes, so it is turned back to text for the
  // next send().
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes), error_);
    ws_.text(true);
  }
  void ping() { ws_.ping({}, error_); }
  void close() { ws_.close(websocket::close_code::normal, error_); }
  const beast::error_code& error() const { return error_; }

 private:
  // Declared before ws_, which is built on it and has to be destroyed first.
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code error_;
};

// One request as raw bytes on a connection of its own; the body of the answer.
std::string raw_body(int port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::write(socket, asio::buffer(request));
  std::string answer;
  beast::error_code error;
  char chunk[4096];
  while (!error) answer.append(chunk, socket.read_some(asio::buffer(chunk), error));
  // The first empty line ends the headers, and the 4 skips its two line ends. An answer without
  // one gives an empty string.
  const auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// Updates that carry only meta have no "values" and count as empty; texts are skipped. A path that
// comes twice keeps its last number. The message must have "updates".
std::map<std::string, double> values_of(const Json& delta) {
  std::map<std::string, double> out;
  for (const Json& update : delta["updates"]) {
    for (const Json& value : update.value("values", Json::array())) {
      if (value["value"].is_number()) out[value["path"]] = value["value"].get<double>();
    }
  }
  return out;
}

class SignalKServer : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  // Routes are added before the server starts, and port 0 asks the system for a free port, so the
  // real number is known only after start(). A test may call this again with other limits, once it
  // has taken down the old server and service.
  void start(std::size_t max_clients = 8, double write_timeout = 1.0) {
    app_ = create_watch_api(store_, &traffic_);
    ServiceOptions options;
    options.program_version = "9.8.7";
    options.streams.max_clients = max_clients;
    options.streams.write_timeout_seconds = write_timeout;
    service_ = std::make_shared<SignalKService>(app_, catalogue_, self, options);
    server_ = std::make_unique<ApiServer>(app_, "127.0.0.1", 0);
    add_signalk_routes(*server_, service_);
    ASSERT_TRUE(server_->start());
    port_ = server_->port();
  }

  int lines_with(const std::string& part) {
    int count = 0;
    for (const auto& line : traffic_.lines()) count += line.find(part) != std::string::npos;
    return count;
  }

  // The order matters at the end of a test: members are destroyed from the last to the first, so
  // the server and the service go before the traffic observer, the store and the catalogue they
  // work with.
  ChannelCatalogue catalogue_{many_channels()};
  ExpeditionDataStore store_{catalogue_};
  test::RecordingTrafficObserver traffic_;
  std::shared_ptr<WatchApiApp> app_;
  std::shared_ptr<SignalKService> service_;
  std::unique_ptr<ApiServer> server_;
  int port_ = 0;
};

TEST_F(SignalKServer, DiscoveryNamesTheHostAskedForAndNeverAHostileOne) {
  // The Host line goes out as raw bytes, so that malformed ones, or none at all, can be sent.
  const auto discovery = [&](const std::string& host_line) {
    return Json::parse(raw_body(port_, "GET /signalk HTTP/1.1\r\n" + host_line + "Connection: close\r\n\r\n"),
                       nullptr, false);
  };
  EXPECT_EQ(discovery("Host: nav-pc.local:5001\r\n")["endpoints"]["v1"]["signalk-ws"],
            "ws://nav-pc.local:5001/signalk/v1/stream");
  // What discovery falls back to when the Host header is unusable: the address and port on which
  // the server was reached.
  const std::string own = "http://127.0.0.1:" + std::to_string(port_) + "/signalk/v1/api/";
  // The second host would close the JSON string and add a member "evil" if it were pasted into the
  // document unescaped, hence the check for that name below. The last entry sends no Host line.
  for (const std::string host_line : {"Host: 0.0.0.0:5001\r\n", "Host: x\"},\"evil\":{\"a\r\n",
                                      "Host: a b\r\n", "Host: [::]\r\n", "Host: <script>\r\n", ""}) {
    const Json doc = discovery(host_line);
    ASSERT_FALSE(doc.is_discarded()) << host_line;
    EXPECT_EQ(doc["endpoints"]["v1"]["signalk-http"], own) << host_line;
    EXPECT_FALSE(doc.contains("evil"));
  }
  test::HttpClient http(port_);
  const auto r = http.get("/signalk");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Access-Control-Allow-Origin"), "*");
}

TEST_F(SignalKServer, RestLeavesBesideTheUnchangedWatchRoutes) {
  store_.update_channel("BSP", 7.0, 1);
  test::HttpClient http(port_);
  auto leaf = http.get("/signalk/v1/api/vessels/self/navigation/speedThroughWater");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->status, 200);
  // BSP is stored in knots and served in metres per second: 7 * 1852 / 3600 is about 3.601.
  EXPECT_NEAR(Json::parse(leaf->body)["value"].get<double>(), 7.0 * 1852 / 3600, 1e-12);
  EXPECT_EQ(leaf->header("Access-Control-Allow-Origin"), "*");
  auto missing = http.get("/signalk/v1/api/vessels/self/navigation/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(Json::parse(missing->body).contains("error"));
  EXPECT_EQ(missing->header("Access-Control-Allow-Origin"), "*");
  auto put = http.request("PUT", "/signalk/v1/api/vessels/self/navigation/speedThroughWater", {}, "{\"value\":1}");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  auto preflight = http.request("OPTIONS", "/signalk/v1/api/", {{"Access-Control-Request-Method", "GET"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->header("Access-Control-Allow-Origin"), "*");
  auto watch = http.get("/watch");
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->status, 200);
  EXPECT_FALSE(watch->has_header("Access-Control-Allow-Origin"));
  auto index = http.get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(Json::parse(index->body)["endpoints"].size(), 5u);  // Signal K is not listed there
}

// The sail texts: string leaves at every REST level and in the stream.
TEST_F(SignalKServer, SailTextsOverRestAndTheStream) {
  store_.update_channel("BSP", 7.0, 1);
  store_.update_channel_string("Sail", "J2 \"heavy\"");
  store_.update_channel_string("SailNext", "");
  test::HttpClient http(port_);
  // A lambda that returns a value cannot use ASSERT, so a failed request is recorded and gives a
  // null Json, on which the comparisons that follow fail too.
  const auto get = [&](const std::string& path) {
    const auto r = http.get(path);
    EXPECT_TRUE(r && r->status == 200) << path;
    return r ? Json::parse(r->body, nullptr, false) : Json();
  };
  const Json sail = get("/signalk/v1/api/vessels/self/expedition/Sail");
  EXPECT_EQ(sail["value"], "J2 \"heavy\"");
  EXPECT_EQ(sail["meta"]["displayName"], "Sail");
  EXPECT_FALSE(sail["meta"].contains("units"));
  EXPECT_EQ(get("/signalk/v1/api/vessels/self/expedition/Sail/value"), "J2 \"heavy\"");
  // An empty text is a value like any other: the leaf exists and answers 200, not 404.
  EXPECT_EQ(get("/signalk/v1/api/vessels/self/expedition/SailNext/value"), "");
  EXPECT_EQ(get("/signalk/v1/api/vessels/self/expedition")["Sail"], sail);
  EXPECT_EQ(get("/signalk/v1/api/vessels/self")["expedition"]["SailNext"]["value"], "");
  EXPECT_EQ(get("/signalk/v1/api/")["vessels"][self]["expedition"]["Sail"], sail);

  // The counterpart of values_of for texts. The cached delta may also hold the BSP number, which
  // is left out here so that the maps can be compared whole.
  const auto texts_of = [](const Json& delta) {
    std::map<std::string, std::string> out;
    for (const Json& update : delta["updates"]) {
      for (const Json& value : update.value("values", Json::array())) {
        if (value["value"].is_string()) out[value["path"]] = value["value"];
      }
    }
    return out;
  };
  WsClient client(port_);
  ASSERT_TRUE(client.open()) << client.error().message();
  ASSERT_TRUE(client.next());  // the hello
  const auto cached = client.next();
  ASSERT_TRUE(cached);
  EXPECT_EQ(texts_of(*cached), (std::map<std::string, std::string>{{"expedition.Sail", "J2 \"heavy\""},
                                                                   {"expedition.SailNext", ""}}));
  store_.update_channel_string("SailNext", "A3");
  const auto change = client.next();
  ASSERT_TRUE(change);
  EXPECT_EQ(texts_of(*change), (std::map<std::string, std::string>{{"expedition.SailNext", "A3"}}));
  client.close();
}

TEST_F(SignalKServer, StreamHelloDeltasAndTheConsoleLines) {
  store_.update_channel("BSP", 7.0, 1);
  {
    WsClient client(port_);
    ASSERT_TRUE(client.open()) << client.error().message();
    const auto hello = client.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["self"], "vessels." + self);
    const auto cached = client.next();
    ASSERT_TRUE(cached);
    EXPECT_EQ(values_of(*cached).count("navigation.speedThroughWater"), 1u);
    store_.update_channel("HDG", 90.0, 13);
    const auto change = client.next();
    ASSERT_TRUE(change);
    EXPECT_EQ(values_of(*change).count("navigation.headingMagnetic"), 1u);
    EXPECT_EQ(lines_with("GET /signalk/v1/stream -> 200 (stream opened)"), 1);
    client.close();
  }
  // The server writes its closing line on its own threads, possibly after close() has returned
  // here, so the test waits for it. The hub's count is then read without a wait: the client must
  // have left the hub by the time that line is written.
  EXPECT_TRUE(wait_until([&] { return lines_with("/signalk/v1/stream -> 200 (stream closed after") == 1; }));
  EXPECT_EQ(service_->hub().open_count(), 0u);
}

TEST_F(SignalKServer, HostileMessagesAreIgnoredPutIsRefusedPingAnswered) {
  // With no subscription no delta can come in between, so the first message after the hello has to
  // be the answer to the put. That also shows that none of the junk was answered.
  WsClient client(port_, "/signalk/v1/stream?subscribe=none");
  ASSERT_TRUE(client.open());
  ASSERT_TRUE(client.next());  // hello
  for (const std::string junk : {std::string(), std::string("{"), std::string("[[[[[[[[[["),
                                 std::string(60000, 'x'), std::string("{\"subscribe\":[{\"path\":{}}]}"),
                                 std::string("{\"subscribe\":[{\"path\":\"\\ud800\"}]}")}) {
    client.send(junk);
  }
  // The length is given because the bytes begin with a zero, at which a plain C string would end.
  client.send_binary(std::string("\x00\x01\x02", 3));
  // Beast handles the pong inside a later read, so it never shows up as a message in next().
  client.ping();
  client.send(R"({"requestId":"p1","put":{"path":"steering.rudderAngle","value":0.1}})");
  const auto reply = client.next();
  ASSERT_TRUE(reply) << client.error().message();
  EXPECT_EQ((*reply)["requestId"], "p1");
  EXPECT_EQ((*reply)["statusCode"], 405);
  client.send(R"({"context":"vessels.self","subscribe":[{"path":"navigation.speed*","policy":"instant"}]})");
  // The heading is changed first, so a delta that ignored the subscription would carry it or
  // arrive with it alone; "navigation.speed*" matches only the speed.
  store_.update_channel("HDG", 10.0, 13);
  store_.update_channel("BSP", 6.0, 1);
  const auto delta = client.next();
  ASSERT_TRUE(delta);
  const auto values = values_of(*delta);
  ASSERT_EQ(values.size(), 1u);  // the heading is not subscribed to
  EXPECT_NEAR(values.at("navigation.speedThroughWater"), 6.0 * 1852 / 3600, 1e-12);
}

TEST_F(SignalKServer, AMessageFarTooLargeEndsOnlyThatStream) {
  WsClient big(port_), other(port_);
  ASSERT_TRUE(big.next());
  ASSERT_TRUE(other.next());
  // 204800 bytes, against the 60000 that the stream survives in the test above. The store is still
  // empty, so no cached delta can stand in front of the failed read.
  big.send(std::string(200 * 1024, ' '));
  EXPECT_FALSE(big.next());
  store_.update_channel("BSP", 5.0, 1);
  EXPECT_TRUE(other.next());
}

TEST_F(SignalKServer, AClientThatStopsReadingIsDroppedAndTheOtherGoesOn) {
  // This client never reads, not even its hello, and its small receive buffer makes the server's
  // writes block sooner.
  WsClient stalled(port_, "/signalk/v1/stream", 4096);
  WsClient reader(port_);
  ASSERT_TRUE(stalled.open());
  ASSERT_TRUE(reader.open());
  ASSERT_TRUE(reader.next());
  std::atomic<int> received{0};
  std::atomic<bool> reading{true};
  std::thread read_thread([&] {
    while (reading && reader.next(std::chrono::seconds(2))) ++received;
  });
  // Every round a delta of 300 values (some 20 KB): the stalled client's buffers fill.
  const bool dropped = wait_until([&] {
    // The value has to differ in every round for the store to have a change to send; it is static
    // because wait_until calls this lambda again and again.
    static int round = 0;
    ++round;
    for (ChannelNumber n = 400; n < 700; ++n) store_.update_channel("Sensor" + std::to_string(n), round, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return lines_with("(stream closed after") >= 1;
  }, std::chrono::seconds(30));
  EXPECT_TRUE(dropped);
  const int before = received.load();
  // One more change after the drop, to show that the other client is still served.
  store_.update_channel("BSP", 1.0, 1);
  EXPECT_TRUE(wait_until([&] { return received > before; }));
  EXPECT_EQ(service_->hub().open_count(), 1u);
  EXPECT_EQ(lines_with("(stream closed after"), 1);
  // The thread sees this only when its current next() returns, after 2 seconds at most if nothing
  // arrives. That time-out shuts the reader's socket, so the open count has to be checked before
  // this point.
  reading = false;
  read_thread.join();
  EXPECT_GT(received, 10);
}

TEST_F(SignalKServer, BeyondTheLimitOfClientsAClearRefusal) {
  // The limit is given to the service when it is made, so both server and service are replaced.
  // The store and the recorded traffic stay.
  server_->stop();
  server_.reset();
  service_.reset();
  start(2);
  WsClient a(port_), b(port_);
  ASSERT_TRUE(a.open());
  ASSERT_TRUE(b.open());
  test::HttpClient http(port_);
  // The upgrade request is written by hand over the plain HTTP client, so that the status and the
  // body of the refusal can be read; WsClient would keep only an error code.
  const auto refused = http.get("/signalk/v1/stream", {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                                       {"Sec-WebSocket-Version", "13"},
                                                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(Json::parse(refused->body)["error"], "Too many Signal K clients");
  a.close();
  // The place becomes free when the server has finished with the stream, which can be later than
  // the client's close(), so a new client must wait for the count to fall.
  EXPECT_TRUE(wait_until([&] { return service_->hub().open_count() == 1; }));
  WsClient c(port_);
  EXPECT_TRUE(c.open());
}

TEST_F(SignalKServer, StoppingTheServerEndsOpenStreams) {
  WsClient a(port_), b(port_);
  ASSERT_TRUE(a.next());
  ASSERT_TRUE(b.next());
  server_->stop();
  service_->hub().stop();
  // Deltas or other messages already on their way are read off first; the loop ends with the first
  // read that fails, and that failure is what error() then holds.
  while (a.next(std::chrono::seconds(2))) {}
  while (b.next(std::chrono::seconds(2))) {}
  EXPECT_TRUE(a.error());
}

}  // namespace
}  // namespace kv3::signalk
