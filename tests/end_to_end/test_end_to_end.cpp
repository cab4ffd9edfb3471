// The whole road on loopback: a simulated Expedition (real sockets) -> ExpeditionLink ->
// interpreter -> store -> ApiServer -> a real HTTP client reading /watch.

#include <gtest/gtest.h>

#include <sstream>

#include "api/api.h"
#include "api/api_server.h"
#include "catalogue/expedition_channels.h"
#include "link/expedition_link.h"
#include "protocol/expedition_protocol.h"
#include "sim/channel_names.h"
#include "sim/log_replay.h"
#include "sim/race_model.h"
#include "sim/sim_tcp_server.h"
#include "sim/sim_udp_peer.h"
#include "store/data_store.h"
#include "store/value_format.h"
#include "support/end_to_end_support.h"
#include "support/http_client.h"
#include "support/wait_until.h"

namespace kv3 {
namespace {

using namespace std::chrono_literals;
using test::EventLog;
using test::wait_until;

// A small catalogue with just the channels these tests send. "User 0" to "User 2" are the names
// shown until Expedition's reply to a name request replaces them.
CatalogueContent test_catalogue() {
  CatalogueContent content;
  content.names = {{1, "BSP"},      {2, "AWA"},      {3, "AWS"},      {4, "TWA"},
                   {5, "TWS"},      {6, "TWD"},      {13, "HDG"},     {17, "Depth (m)"},
                   {84, "DistToLn"}, {93, "MagVar"}, {117, "Alt 1"},  {118, "Alt 2"},
                   {172, "User 0"}, {173, "User 1"}, {174, "User 2"}, {204, "TmToGun"},
                   {205, "TmToLn"}, {206, "Burn"}};
  // Decimals per channel, which the expected texts below rely on: 5.2 on channel 1 shows as
  // "5.20", 7.1 on channel 2 as "7" and 10.92 on channel 5 as "10.9".
  content.default_precision = {{1, 2}, {2, 0}, {3, 1}, {4, 0}, {5, 1}, {172, 2}, {173, 0},
                               {174, 2}};
  content.time_channels = {204, 205, 206};
  content.metres_channels = {84};
  content.bearing_channels = {6, 13};
  return content;
}

// Short waits so that reconnects, retries and silence reports come within moments.
LinkTimings quick_timings() {
  // The link's messages do not follow these values: the tests still wait for "Reconnecting in 3
  // seconds..." and "No UDP data received in last 5 seconds" while the real waits are 100 ms and
  // 200 ms.
  LinkTimings timings;
  timings.connect_timeout = 2000ms;
  timings.retry_pause = 100ms;
  timings.udp_silence = 200ms;
  timings.send_pacing = 100ms;
  return timings;
}

// The leading '#' is not part of the sum, hence substr(1); an empty body would make it throw. The
// result ends its own line, so several can be joined into one write or datagram.
std::string sentence(const std::string& body) {  // Expedition's own checksum, then CR LF
  return body + "*" + calculate_checksum(body.substr(1)) + "\r\n";
}

// Runs the real link, interpreter, store and API server in one process. A test writes through a
// simulator, then looks at two outputs: `events_`, filled by the link's callback, and the JSON
// that `http_` reads from the API. Both change on other threads, so tests wait for a result before
// they check what must already be true with it.
class EndToEnd : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so the client can be made only after start() has
  // succeeded. A fatal failure here keeps the test body from running.
  void SetUp() override {
    app_ = create_watch_api(store_);
    api_ = std::make_unique<ApiServer>(app_, "127.0.0.1", 0);
    ASSERT_TRUE(api_->start());
    http_ = std::make_unique<test::HttpClient>(api_->port());
  }

  // The link goes first, while everything its callback and the interpreter use still exists.
  void TearDown() override { listener_.reset(); }

  // A second call replaces the listener, but the new one is constructed before the old one is
  // destroyed, so stop the old one and wait for its end first. The callback holds `this`, so the
  // fixture must outlive the listener.
  void start_listener(const std::string& protocol, int port, int tx_port = 0,
                      LinkTimings timings = quick_timings()) {
    listener_ = std::make_unique<ExpeditionLink>(
        interpreter_, [this](const std::string& source, const std::string& message) { events_.add(source, message); },
        timings);
    ASSERT_TRUE(listener_->start("127.0.0.1", port, protocol, tx_port));
  }

  // Starts the listener on the simulator's port and waits for the connection.
  void connect_to(const sim::SimTcpServer& expedition) {
    start_listener("TCP", expedition.port());
    ASSERT_TRUE(events_.wait_for("INFO", "Connected to 127.0.0.1:" + std::to_string(expedition.port())));
    // The link's message tells only of its own end. The simulator must have registered the client
    // too before a test sends or closes anything.
    ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
  }

  // Gives JSON null when there is no answer or the status is not 200, and a discarded value when
  // the body does not parse. is_object() is false for both, which is how callers tell a failure
  // from data.
  nlohmann::json get(const std::string& path) {
    const auto response = http_->get(path);
    if (!response || response->status != 200) return nullptr;
    return nlohmann::json::parse(response->body, nullptr, false);
  }

  // The value /watch shows for a channel, or nothing when /watch does not list it.
  std::optional<std::string> watch_value(const std::string& name) {
    // `body` is const, so indexing cannot create a missing key: contains() has to come before the
    // lookup of the name.
    const auto body = get("/watch");
    if (!body.is_object() || !body["channels"].contains(name)) return std::nullopt;
    return body["channels"][name]["value"].get<std::string>();
  }

  // Polls until the value matches; a channel not listed yet compares unequal and is simply tried
  // again. A value that is soon overwritten can be missed between two polls, so wait for the last
  // one sent.
  bool watch_shows(const std::string& name, const std::string& value) {
    return wait_until([&] { return watch_value(name) == value; });
  }

  // Events that are link events (not received lines) among those from index `first` on.
  std::vector<test::Event> link_events_since(std::size_t first) const {
    std::vector<test::Event> found;
    for (auto& event : events_.since(first))
      if (event.source == "INFO" || event.source == "ERROR") found.push_back(event);
    return found;
  }

  // The order matters: each object is built from those above it, and destruction runs the other
  // way, so the server and the link go before the store, the interpreter and the event log.
  ChannelCatalogue catalogue_{test_catalogue()};
  ExpeditionDataStore store_{catalogue_};
  ExpeditionInterpreter interpreter_{catalogue_, store_};
  EventLog events_;
  std::shared_ptr<WatchApiApp> app_;
  std::unique_ptr<ApiServer> api_;
  std::unique_ptr<test::HttpClient> http_;
  std::unique_ptr<ExpeditionLink> listener_;
};

// The handler keeps the pointer, so `names` must outlive the server; tests declare it first. With
// null no handler is set and name requests get no reply. EXPECT is used because ASSERT cannot
// leave a function that returns a value.
std::unique_ptr<sim::SimTcpServer> make_tcp_expedition(const sim::ChannelNames* names = nullptr) {
  sim::LineHandler answer;
  if (names) answer = [names](const std::string& line) { return names->reply_for(line); };
  auto expedition = std::make_unique<sim::SimTcpServer>(answer);
  std::string error;
  EXPECT_TRUE(expedition->start("127.0.0.1", 0, &error)) << error;
  return expedition;
}

// ---- TCP: one sentence's way, and how the stream is cut into lines -------------------

TEST_F(EndToEnd, TcpSentenceReachesWatchWithBoatAndSource) {
  const auto expedition = make_tcp_expedition();
  connect_to(*expedition);
  // Boat 0, then pairs of channel and value: channel 1 is 5.2 and channel 2 is 7.1.
  expedition->send_raw("#0,1,5.2,2,7.1*32\r\n");

  EXPECT_TRUE(watch_shows("BSP", "5.20"));
  // No second wait is needed, as both values came in the same sentence.
  EXPECT_EQ(watch_value("AWA"), "7");
  const auto body = get("/watch");
  EXPECT_EQ(body["boat_id"], "0");
  EXPECT_EQ(body["connected"], true);
  EXPECT_EQ(body["channels"]["BSP"]["display_name"].is_string(), true);
  // The event holds the line with its checksum but without CR LF.
  EXPECT_EQ(events_.count("127.0.0.1", "#0,1,5.2,2,7.1*32"), 1u);
  // /channel gives the number itself, where /watch gives the formatted text "5.20".
  EXPECT_EQ(get("/channel/BSP")["value"], 5.2);
}

TEST_F(EndToEnd, TcpSentenceSplitOverTwoReadsIsReportedOnceWhole) {
  const auto expedition = make_tcp_expedition();
  connect_to(*expedition);
  // The complete line shows that the first write has been read; its unfinished tail waits.
  expedition->send_raw("#0,1,5.2\r\n#0,5,12");
  ASSERT_TRUE(watch_shows("BSP", "5.20"));
  // Without its line end, "#0,5,12" must not be taken for a wind speed of 12.
  EXPECT_EQ(watch_value("TWS"), std::nullopt);
  expedition->send_raw(".3\r\n");

  EXPECT_TRUE(watch_shows("TWS", "12.3"));
  EXPECT_EQ(events_.count("127.0.0.1", "#0,5,12.3"), 1u);
  EXPECT_EQ(events_.count("127.0.0.1", "#0,5,12"), 0u);
}

TEST_F(EndToEnd, TwoSentencesInOneReadAreReportedInOrder) {
  const auto expedition = make_tcp_expedition();
  connect_to(*expedition);
  // Taken after the connection is up, so that only the received lines follow from this index on.
  const std::size_t first = events_.size();
  expedition->send_raw(sentence("#0,1,6.1") + sentence("#0,1,6.4"));

  // 6.40 comes from the second sentence, so by then the first has been dealt with as well.
  ASSERT_TRUE(watch_shows("BSP", "6.40"));
  std::vector<std::string> lines;
  for (const auto& event : events_.since(first)) {
    EXPECT_EQ(event.source, "127.0.0.1");
    lines.push_back(event.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"#0,1,6.1*" + calculate_checksum("0,1,6.1"),
                                             "#0,1,6.4*" + calculate_checksum("0,1,6.4")}));
}

TEST_F(EndToEnd, ReconnectsAfterExpeditionClosesAndDataFlowsAgain) {
  const auto expedition = make_tcp_expedition();
  connect_to(*expedition);
  expedition->send_raw(sentence("#0,1,5.0"));
  ASSERT_TRUE(watch_shows("BSP", "5.00"));

  expedition->close_clients();
  const std::string connected = "Connected to 127.0.0.1:" + std::to_string(expedition->port());
  ASSERT_TRUE(events_.wait_for("INFO", "Connection closed by server"));
  ASSERT_TRUE(events_.wait_for("INFO", "Reconnecting in 3 seconds..."));
  // The count of 2 matters: the first such message is from connect_to, and waiting for one would
  // succeed before the link has reconnected.
  ASSERT_TRUE(events_.wait_for("INFO", connected, 2));
  ASSERT_TRUE(wait_until([&] { return expedition->client_count() == 1; }));
  EXPECT_EQ(expedition->accepted_count(), 2u);

  expedition->send_raw(sentence("#0,1,8.5"));
  EXPECT_TRUE(watch_shows("BSP", "8.50"));
  // The new value updates the old BSP record, as the store keeps its data over a reconnect.
  EXPECT_EQ(get("/status")["channel_count"], 1);
}

TEST_F(EndToEnd, RefusedConnectionIsReportedAtEveryRetryUntilStop) {
  const int port = test::unused_tcp_port();
  const std::string refused = "Connection refused to 127.0.0.1:" + std::to_string(port);
  start_listener("TCP", port);
  ASSERT_TRUE(events_.wait_for("ERROR", refused, 3));
  listener_->stop();
  // The link must have ended before the log is read, or another refusal could still be added to
  // it.
  ASSERT_TRUE(wait_until([&] { return listener_->has_finished(); }));

  std::vector<std::chrono::steady_clock::time_point> refusals;
  const auto events = events_.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].message != refused) continue;
    refusals.push_back(events[i].at);
    // Every refusal is followed by the announcement of the retry (unless Stop came first).
    if (i + 1 < events.size()) {
      EXPECT_EQ(events[i + 1].message, "Reconnecting in 3 seconds...");
    }
  }
  // Each gap must be at least 90 ms, nine tenths of the 100 ms pause, which leaves room for timer
  // inaccuracy. There is no upper limit, since a busy machine may be slow.
  for (std::size_t i = 1; i < refusals.size(); ++i)
    EXPECT_GE(refusals[i] - refusals[i - 1], quick_timings().retry_pause * 9 / 10) << "retry " << i;
  EXPECT_EQ(get("/watch")["connected"], false);
}

// ---- User channel names --------------------------------------------------------------

TEST_F(EndToEnd, TcpUserChannelNameIsFetchedAndTheRecordRenamed) {
  sim::ChannelNames names;
  ASSERT_TRUE(names.add("172=TgtBsp", nullptr));
  const auto expedition = make_tcp_expedition(&names);
  connect_to(*expedition);
  expedition->send_raw(sentence("#0,172,6.9"));

  ASSERT_TRUE(events_.wait_for("INFO", "User channel 172 name: TgtBsp"));
  ASSERT_TRUE(watch_shows("TgtBsp", "6.90"));
  // The record is renamed, not copied: the old name must be gone, and the channel count below
  // stays at 1.
  EXPECT_EQ(watch_value("User 0"), std::nullopt);
  const auto requests = expedition->received_lines();
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line, "#S,GETCHANNELNAME,172*56");

  expedition->send_raw(sentence("#0,172,7.1"));
  EXPECT_TRUE(watch_shows("TgtBsp", "7.10"));
  EXPECT_EQ(watch_value("User 0"), std::nullopt);
  EXPECT_EQ(get("/status")["channel_count"], 1);
  EXPECT_EQ(expedition->received_lines().size(), 1u) << "no request after the reply";
}

TEST_F(EndToEnd, NamesAreFetchedAgainAfterStopAndStart) {
  sim::ChannelNames names;
  ASSERT_TRUE(names.add("172=TgtBsp", nullptr));
  const auto expedition = make_tcp_expedition(&names);
  connect_to(*expedition);
  expedition->send_raw(sentence("#0,172,6.9"));
  ASSERT_TRUE(events_.wait_for("INFO", "User channel 172 name: TgtBsp"));

  // Stop, then a new listener as the window makes at every Start.
  listener_->stop();
  ASSERT_TRUE(wait_until([&] { return listener_->has_finished(); }));
  // Wait for the old connection to go, or the wait for one client further down could be met by it
  // instead of by the new one.
  ASSERT_TRUE(wait_until([&] { return expedition->client_count() == 0; }));
  // The interpreter outlives the listener and with it the note of names already asked for. It is
  // reset only once the old link has finished, so that no link thread is using it.
  interpreter_.reset_channel_name_requests();
  start_listener("TCP", expedition->port());
  ASSERT_TRUE(wait_until([&] { return expedition->client_count() == 1; }));
  expedition->send_raw(sentence("#0,172,7.3"));

  EXPECT_TRUE(events_.wait_for("INFO", "User channel 172 name: TgtBsp", 2));
  EXPECT_TRUE(watch_shows("TgtBsp", "7.30"));
  // One request per listener: the first from before Stop, the second from after the new Start.
  EXPECT_EQ(expedition->received_lines().size(), 2u);
}

// ---- UDP ------------------------------------------------------------------------------

class UdpEndToEnd : public EndToEnd {
 protected:
  // Expedition's request port is the simulator's; the bridge listens on a free port.
  void start_udp(const sim::ChannelNames* names = nullptr) {
    // Each side needs the other's port. The bridge's is picked first, as the simulator sends to
    // it; the simulator then starts on a port of its own, which the listener gets as the port for
    // its requests.
    bridge_port_ = test::unused_udp_port();
    sim::LineHandler answer;
    if (names) answer = [names](const std::string& line) { return names->reply_for(line); };
    expedition_ = std::make_unique<sim::SimUdpPeer>(answer);
    std::string error;
    ASSERT_TRUE(expedition_->start("127.0.0.1", 0, "127.0.0.1", bridge_port_, &error)) << error;
    start_listener("udp", bridge_port_, expedition_->local_port());
    // A datagram sent before the bridge has bound its port would be lost, so tests may send only
    // after this message.
    ASSERT_TRUE(events_.wait_for("INFO", "Listening for UDP data on port " + std::to_string(bridge_port_)));
  }

  // The link ends before the simulator that it may still be sending requests to.
  void TearDown() override {
    EndToEnd::TearDown();
    expedition_.reset();
  }

  int bridge_port_ = 0;
  std::unique_ptr<sim::SimUdpPeer> expedition_;
};

TEST_F(UdpEndToEnd, CrLfLinesReachWatchAndSilenceIsReportedOnce) {
  start_udp();
  expedition_->send_datagram(sentence("#0,1,5.2") + sentence("#0,5,11.8"));
  ASSERT_TRUE(watch_shows("TWS", "11.8"));
  EXPECT_EQ(watch_value("BSP"), "5.20");
  EXPECT_EQ(events_.count("127.0.0.1", "#0,1,5.2*" + calculate_checksum("0,1,5.2")), 1u);
  EXPECT_EQ(events_.count("127.0.0.1", "#0,5,11.8*" + calculate_checksum("0,5,11.8")), 1u);
  EXPECT_EQ(events_.count("INFO", "Receiving UDP data from 127.0.0.1"), 1u);

  const std::string silence = "No UDP data received in last 5 seconds";
  ASSERT_TRUE(events_.wait_for("INFO", silence));
  // Watches for three silence periods, 600 ms in all, which is long enough for a repeated report
  // to show itself.
  EXPECT_TRUE(test::stays_false([&] { return events_.count("INFO", silence) > 1; },
                                quick_timings().udp_silence * 3));

  expedition_->send_datagram(sentence("#0,1,6.0"));
  ASSERT_TRUE(events_.wait_for("INFO", "Receiving UDP data from 127.0.0.1", 2));
  EXPECT_TRUE(watch_shows("BSP", "6.00"));
  // Up to the new flow of data: receiving, one silence report, receiving again.
  std::vector<std::string> link_messages;
  // Only the first three messages are compared, because the silence after the last datagram may
  // already have added another report. "Listening" is left out as it comes before any data.
  for (const auto& event : events_.events()) {
    if (event.source != "INFO" || event.message.starts_with("Listening")) continue;
    link_messages.push_back(event.message);
    if (link_messages.size() == 3) break;
  }
  EXPECT_EQ(link_messages, (std::vector<std::string>{"Receiving UDP data from 127.0.0.1", silence,
                                                     "Receiving UDP data from 127.0.0.1"}));
}

TEST_F(UdpEndToEnd, WhiteSpaceOnlyDatagramIsNotReported) {
  start_udp();
  expedition_->send_datagram(" \r\n\r\n");
  // Serves as a marker: once its value shows, the blank datagram sent before it has had its turn,
  // and anything reported for it would be in the log.
  expedition_->send_datagram(sentence("#0,1,4.4"));
  ASSERT_TRUE(watch_shows("BSP", "4.40"));
  for (const auto& event : events_.events()) {
    if (event.source == "127.0.0.1") {
      EXPECT_EQ(event.message, "#0,1,4.4*" + calculate_checksum("0,1,4.4"));
    }
  }
}

TEST_F(UdpEndToEnd, NameRequestsArePacedAndRepliesRenameTheRecords) {
  sim::ChannelNames names;
  ASSERT_TRUE(names.add("172=TgtBsp", nullptr));
  ASSERT_TRUE(names.add("173=Bsp%", nullptr));
  ASSERT_TRUE(names.add("174=VMG", nullptr));
  start_udp(&names);
  // One sentence with three unnamed user channels makes the link queue three name requests at
  // once, which is what the pacing is for.
  expedition_->send_datagram(sentence("#0,172,6.9,173,97,174,5.1"));

  ASSERT_TRUE(wait_until([&] { return expedition_->received_lines().size() >= 3; }));
  const auto requests = expedition_->received_lines();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].line, "#S,GETCHANNELNAME,172*56");
  // The command checksum function is given the text with its '#', unlike the one used for
  // sentences.
  EXPECT_EQ(requests[1].line, "#S,GETCHANNELNAME,173*" + calculate_command_checksum("#S,GETCHANNELNAME,173"));
  EXPECT_EQ(requests[2].line, "#S,GETCHANNELNAME,174*" + calculate_command_checksum("#S,GETCHANNELNAME,174"));
  EXPECT_EQ(requests[0].sender, "127.0.0.1:" + std::to_string(bridge_port_)) << "sent from the listen port";
  // The times are those of arrival at the simulator, so only half of the 100 ms pacing is
  // demanded.
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].at - requests[i - 1].at, quick_timings().send_pacing / 2) << "request " << i;

  EXPECT_TRUE(watch_shows("TgtBsp", "6.90"));
  EXPECT_TRUE(watch_shows("Bsp%", "97"));
  EXPECT_TRUE(watch_shows("VMG", "5.10"));
  // Read only after all three new names have shown, so a placeholder still listed here is a real
  // leftover.
  const auto channels = get("/watch")["channels"];
  EXPECT_FALSE(channels.contains("User 0") || channels.contains("User 1") || channels.contains("User 2"));
  EXPECT_EQ(events_.count("INFO", "User channel 173 name: Bsp%"), 1u);
}

// ---- Stop in every state of the link ----------------------------------------------------

enum class LinkState { connecting, reading, tcp_pausing, binding, udp_pausing, udp_listening };

// The texts become part of the test names, so they must be unique and hold only letters and
// digits. There is no default case, which lets the compiler warn when a new state is not handled.
std::string link_state_name(LinkState state) {
  switch (state) {
    case LinkState::connecting: return "Connecting";
    case LinkState::reading: return "Reading";
    case LinkState::tcp_pausing: return "TcpPausing";
    case LinkState::binding: return "Binding";
    case LinkState::udp_pausing: return "UdpPausing";
    case LinkState::udp_listening: return "UdpListening";
  }
  return "Unknown";
}

// Lets a failure show the state by name instead of by number.
void PrintTo(LinkState state, std::ostream* os) { *os << link_state_name(state); }

std::string state_name(const ::testing::TestParamInfo<LinkState>& info) {
  return link_state_name(info.param);
}

// EndToEnd already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class StopEndToEnd : public EndToEnd, public ::testing::WithParamInterface<LinkState> {
 protected:
  // Long waits, so that the link is certainly still in the state when Stop comes.
  static LinkTimings long_timings() {
    // All three are far above the 5 s in which the link must finish, so it can pass only if Stop
    // interrupts the wait, not because the wait ran out.
    LinkTimings timings;
    timings.connect_timeout = 20000ms;
    timings.retry_pause = 20000ms;
    timings.udp_silence = 20000ms;
    return timings;
  }

  // Brings the link into the state of the case.
  void enter_state() {
    // A failed ASSERT or a skip leaves only this function, so the test has to ask for both after
    // the call.
    switch (GetParam()) {
      case LinkState::connecting:
#ifdef _WIN32
        GTEST_SKIP() << "Windows answers a connect to a full accept queue with a reset";
#endif
        unanswered_ = std::make_unique<test::UnansweredTcpPort>();
        start_listener("TCP", unanswered_->port(), 0, long_timings());
        // 100 ms without an event shows that the connect was neither accepted nor refused and is
        // still pending.
        ASSERT_TRUE(test::stays_false([&] { return events_.size() > 0; }, 100ms))
            << "the connect should hang";
        return;
      case LinkState::reading:
        expedition_ = make_tcp_expedition();
        start_listener("TCP", expedition_->port(), 0, long_timings());
        ASSERT_TRUE(wait_until([&] { return expedition_->client_count() == 1; }));
        expedition_->send_raw(sentence("#0,1,5.5"));
        // The value proves that the link has read something and is back waiting for more.
        ASSERT_TRUE(watch_shows("BSP", "5.50"));
        return;
      case LinkState::tcp_pausing:
        // Nobody listens there, so the connect is refused and the link starts its 20 s pause.
        start_listener("TCP", test::unused_tcp_port(), 0, long_timings());
        ASSERT_TRUE(events_.wait_for("INFO", "Reconnecting in 3 seconds..."));
        return;
      case LinkState::binding:
        // No wait here on purpose: Stop should come as close to the bind as possible, before or
        // after it.
        start_listener("UDP", test::unused_udp_port(), 0, long_timings());
        return;
      case LinkState::udp_pausing:
        start_listener("UDP", occupied_udp_port(), 0, long_timings());
        ASSERT_TRUE(events_.wait_for("INFO", "Retrying in 3 seconds..."));
        return;
      case LinkState::udp_listening:
        start_listener("UDP", test::unused_udp_port(), 0, long_timings());
        // The first event tells that the bind is over; nothing is sent, so the link then stays in
        // its receive.
        ASSERT_TRUE(wait_until([&] { return events_.size() > 0; }));
        return;
    }
  }

  // A UDP port held without SO_REUSEADDR, so the listener cannot bind it. (Windows lets
  // SO_REUSEADDR take over a port unless its holder asks for exclusive use.)
  int occupied_udp_port() {
    occupier_ = std::make_unique<asio::ip::udp::socket>(io_, asio::ip::udp::v4());
#ifdef _WIN32
    occupier_->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#endif
    occupier_->bind({asio::ip::address_v4::any(), 0});
    return occupier_->local_endpoint().port();
  }

  std::unique_ptr<test::UnansweredTcpPort> unanswered_;
  std::unique_ptr<sim::SimTcpServer> expedition_;
  // Never run: it only backs the socket that holds the port, and it is declared before that socket
  // so that it is destroyed after it.
  asio::io_context io_;
  std::unique_ptr<asio::ip::udp::socket> occupier_;
};

TEST_P(StopEndToEnd, StopEndsTheLinkWithoutFurtherMessageWhileTheApiServes) {
  enter_state();
  if (HasFatalFailure() || IsSkipped()) return;
  const auto stop_called = std::chrono::steady_clock::now();
  listener_->stop();
  // Counted after stop() has returned: an event logged during the call is allowed, a link event
  // after it is a failure. Lines already received do not count.
  const std::size_t after_stop = events_.size();
  EXPECT_FALSE(listener_->is_running());
  EXPECT_LT(std::chrono::steady_clock::now() - stop_called, 1s) << "stop returns at once";

  ASSERT_TRUE(wait_until([&] { return listener_->has_finished(); }, 5s))
      << "a blocked connect, receive or pause must end well before its own time-out";
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(link_events_since(after_stop).empty())
      << link_events_since(after_stop).front().source << " " << link_events_since(after_stop).front().message;
  EXPECT_TRUE(get("/watch").is_object()) << "the API keeps serving after Stop";
}

INSTANTIATE_TEST_SUITE_P(EveryState, StopEndToEnd,
                         ::testing::Values(LinkState::connecting, LinkState::reading,
                                           LinkState::tcp_pausing, LinkState::binding,
                                           LinkState::udp_pausing, LinkState::udp_listening),
                         state_name);

// ---- The watch API server ----------------------------------------------------------------

TEST_F(EndToEnd, SecondServerOnTheServedPortGivesUpWhileTheFirstAnswers) {
  const auto expedition = make_tcp_expedition();
  connect_to(*expedition);
  expedition->send_raw(sentence("#0,1,5.2"));
  ASSERT_TRUE(watch_shows("BSP", "5.20"));

  {
    // The second server shares the store but asks for a port that is in use. The block destroys it
    // before the checks that follow, which shows that its end does not take the first server down
    // either.
    ApiServer second(create_watch_api(store_), "127.0.0.1", api_->port());
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.is_serving());
    EXPECT_EQ(watch_value("BSP"), "5.20") << "while the second one exists";
  }
  EXPECT_TRUE(api_->is_serving());
  expedition->send_raw(sentence("#0,1,6.3"));
  EXPECT_TRUE(watch_shows("BSP", "6.30"));
}

// ---- The simulator's data through the bridge -------------------------------------------------

TEST_F(EndToEnd, GeneratedRaceShowsOnWatchWithAltAndUserChannels) {
  sim::ChannelNames names;
  ASSERT_TRUE(names.add("172=TgtBsp", nullptr));
  const auto expedition = make_tcp_expedition(&names);
  connect_to(*expedition);
  const sim::RaceModel race;
  std::string bytes;
  // The ticks join without a gap: the first covers -1.0 to 0.0, the fourth 0.2 to 0.3 and the last
  // 0.8 to 0.9, the time used for the expected boat speed.
  for (int tick = 0; tick < 10; ++tick)
    for (const auto& line : race.sentences_for_tick(tick == 0 ? -1.0 : (tick - 1) / 10.0, tick / 10.0))
      bytes += line + "\r\n";
  expedition->send_raw(bytes);

  const double last_t = 0.9;
  const auto bsp = race.instruments(last_t)[0];
  ASSERT_EQ(bsp.channel, sim::channel::BSP);
  // The last tick's speed marks the end of the data, so the other channels can be read at once
  // from a single answer.
  ASSERT_TRUE(watch_shows("BSP", sim::format_number(bsp.value, 2)));
  const auto channels = get("/watch")["channels"];
  for (const char* name : {"AWA", "AWS", "TWA", "TWS", "TWD", "HDG", "Depth (m)", "MagVar",
                           "TmToGun", "TmToLn", "Burn", "DistToLn", "Alt 1", "Alt 2"})
    EXPECT_TRUE(channels.contains(name)) << name;
  // The start line goes out once a second: the last one is that of time 0.
  const double to_gun = std::stod(sim::format_number(race.start_line(0.0)[0].value, 7));
  // The time is first written with format_number and parsed back, so that it carries the same
  // rounding as the number in the sentence. If it cannot be formatted, "?" makes the check fail.
  EXPECT_EQ(channels["TmToGun"]["value"], format_time(to_gun).value_or("?"));
  EXPECT_EQ(channels["Alt 1"]["value"], channels["BSP"]["value"]) << "Alt 117 shows BSP";
  // The name reply answers a request the data caused: it may come after the last tick.
  EXPECT_TRUE(wait_until([&] { return watch_value("TgtBsp").has_value(); }));
}

TEST_F(EndToEnd, ReplayedLogRowsReachWatch) {
  // After the header lines each row holds the boat, the time and then pairs of channel and value.
  // The second row has no wind speed, so TWS must keep the 10.92 of the first.
  std::istringstream log_text(
      "!Boat,Utc,BSP,TWS\r\n!boat,0,1,5\r\n!v11.16.1\r\n"
      "0,44861.000003,1,7.209,5,10.92\r\n"
      "0,44861.000014,1,7.341\r\n");
  const auto log = sim::read_expedition_log(log_text);
  ASSERT_EQ(log.rows.size(), 2u);
  const auto expedition = make_tcp_expedition();
  connect_to(*expedition);
  for (const auto& row : log.rows) expedition->send_raw(row.sentence + "\r\n");

  // 7.34 comes from the second row, so the first has been stored by then and TWS needs no wait.
  EXPECT_TRUE(watch_shows("BSP", "7.34"));
  EXPECT_EQ(watch_value("TWS"), "10.9");
  EXPECT_EQ(events_.count("127.0.0.1", log.rows[1].sentence), 1u);
  EXPECT_EQ(get("/status")["boat_id"], "0");
}

}  // namespace
}  // namespace kv3
