// The link in TCP mode against a fake Expedition server on 127.0.0.1.
#include "link/expedition_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "link_fakes.h"
#include "support/host_names.h"

namespace kv3 {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::EventLog;
using test::FakeTcpExpedition;
using test::wait_until;

// The tests compare messages as whole strings, so this wording must match the link's exactly. The
// host part is the text given to start(), so the localhost test builds its own string.
std::string connected_to(int port) { return "Connected to 127.0.0.1:" + std::to_string(port); }
std::string refused_to(int port) {
  return "Connection refused to 127.0.0.1:" + std::to_string(port);
}
// The text says 3 seconds whatever `retry_pause` is: the tests set 20 ms or 30 s and still expect
// it.
const std::string kReconnecting = "Reconnecting in 3 seconds...";

// Runs one link against a real socket server and reads the results from two places: the log its
// callback fills and the store behind its interpreter. The link works on threads of its own, so a
// test first waits for a logged event and only then looks at the store.
class TcpLinkTest : public ::testing::Test {
 protected:
  // Only builds the link, so that a test can look at it or send through it before start().
  void make_listener(LinkTimings timings = test::fast_timings()) {
    listener_ = std::make_unique<ExpeditionLink>(interpreter_, log_.callback(), timings);
  }
  // Starts against the fake and accepts the connection.
  void connect(LinkTimings timings = test::fast_timings()) {
    make_listener(timings);
    ASSERT_TRUE(listener_->start("127.0.0.1", server_.port()));
    ASSERT_TRUE(server_.accept());
    // accept() can return before the link has noticed its connection. Waiting for the message
    // makes it the first event and lets a test send at once.
    ASSERT_TRUE(log_.wait_for("INFO", connected_to(server_.port())));
  }
  // Stops and checks that the threads end promptly with nothing reported after stop().
  void stop_quietly() {
    listener_->stop();
    // Counted after stop() has returned and compared again once the threads have ended, so a late
    // report from either thread shows as a larger count.
    const std::size_t reported = log_.size();
    EXPECT_FALSE(listener_->is_running());
    EXPECT_TRUE(wait_until([&] { return listener_->has_finished(); }, 2s));
    // The streamed text is evaluated only when the comparison fails. The log then holds a later
    // event, so back() is not called on the empty log some tests end with.
    EXPECT_EQ(log_.size(), reported) << "reported after stop: " << log_.events().back().message;
  }

  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_};
  ExpeditionInterpreter interpreter_{catalogue_, store_};
  EventLog log_;
  FakeTcpExpedition server_;
  // Declared last and so destroyed first: its destructor joins the threads, which still use the
  // interpreter, the store and the log above.
  std::unique_ptr<ExpeditionLink> listener_;
};

// 30 s is far above the 2 s that stop_quietly() allows, so a stop that merely waited for the
// connect or the pause to run out would fail the test.
LinkTimings long_waits() {
  LinkTimings timings = test::fast_timings();
  timings.connect_timeout = 30s;
  timings.retry_pause = 30s;
  return timings;
}

TEST_F(TcpLinkTest, SentenceReachesTheStoreAndIsReportedWithTheHostAsSource) {
  connect();
  server_.write("#0,1,5.2,2,7.1*32\r\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1,5.2,2,7.1*32"));
  // Read as soon as the report is seen, which relies on the link storing a sentence before it
  // reports it.
  EXPECT_EQ(store_.get_status().boat_id, "0");
  EXPECT_GE(store_.get_status().channel_count, 2u);
  EXPECT_EQ(log_.events().front(), Event("INFO", connected_to(server_.port())));
}

TEST_F(TcpLinkTest, TwoSentencesInOneReadComeInOrderAndAnUnendedOneWaits) {
  connect();
  // Both line endings are used, and the third sentence has none yet. Reported too early, it would
  // stand in the list below as "#0,3,3".
  server_.write("#0,1,1.0\n#0,2,2.0\r\n#0,3,3");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,2,2.0"));
  server_.write(".0\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,3,3.0"));
  EXPECT_EQ(log_.messages_from("127.0.0.1"),
            (std::vector<std::string>{"#0,1,1.0", "#0,2,2.0", "#0,3,3.0"}));
}

TEST_F(TcpLinkTest, SentenceSplitOverTwoReadsIsReportedOnceWhole) {
  connect();
  server_.write("#0,9,9.0\n#0,1,5");
  // The first line proves the read that left "#0,1,5" waiting has happened.
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,9,9.0"));
  server_.write(".2*2B\r\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1,5.2*2B"));
  // The whole list is compared, so a separate report of either half, "#0,1,5" or ".2*2B", would
  // fail here.
  EXPECT_EQ(log_.messages_from("127.0.0.1"), (std::vector<std::string>{"#0,9,9.0", "#0,1,5.2*2B"}));
}

// A damaged byte is U+FFFD: the digits on either side no longer read as one number, so the
// pair is skipped; a character split between two reads is stored whole.
TEST_F(TcpLinkTest, InvalidBytesNeverJoinDigitsAndSplitCharactersArriveWhole) {
  connect();
  // The literals are broken after \xff because a hex escape takes in every hex digit that follows:
  // "\xff2" would be one escape. The damage sits in a value (1?2), then in a channel number (1?7).
  // The last line ends in the first byte of a degree sign.
  server_.write("#0,1,1\xff" "2\n#0,1\xff" "7,9.5\n#0,A,J2\xC2");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1\xEF\xBF\xBD" "7,9.5"));
  server_.write("\xB0 heavy\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,A,J2\xC2\xB0 heavy"));
  EXPECT_EQ(log_.messages_from("127.0.0.1").front(), "#0,1,1\xEF\xBF\xBD" "2");
  EXPECT_EQ(store_.get_status().channel_count, 1u);  // only the sail record
  EXPECT_EQ(store_.get_channel("1"), std::nullopt);
  EXPECT_EQ(store_.get_channel("17"), std::nullopt);
  // The damaged number must not become a channel under its own odd text either.
  EXPECT_EQ(store_.get_channel("1\xEF\xBF\xBD" "7"), std::nullopt);
  ASSERT_TRUE(store_.get_channel("Sail"));
  EXPECT_EQ(store_.get_channel("Sail")->display_value, "J2\xC2\xB0 heavy");
}

// A peer sending ever new numbers fills the store up to its limit; the operator is told
// once per Start which number was refused first, and the rest of each sentence is stored.
TEST_F(TcpLinkTest, TheChannelLimitIsReportedOncePerStartWithTheFirstRefusedNumber) {
  const std::string limit = "Channel limit of " + std::to_string(MAX_CHANNELS) + " reached: ";
  connect();
  std::string flood;
  // Each sentence carries two pairs. In "#0,4110,1,1,2.5" the pair 4110 = 1 finds no room, while 1
  // = 2.5 updates a channel that already has its record.
  for (int n = 1; n <= 5000; ++n) flood += "#0," + std::to_string(n) + ",1,1,2.5\n";
  server_.write(flood);
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,5000,1,1,2.5"));
  // The numbers 1 to 4109, less 10 alt channels and 3 skipped ones, make 4096 records, so 4110 is
  // the first one refused.
  EXPECT_EQ(store_.get_status().channel_count, MAX_STORE_RECORDS);
  EXPECT_EQ(store_.get_channel("1")->value, 2.5);
  // Alt channels 117-126 and the skipped 269-271 make no record: 4109 numbers fill it.
  EXPECT_EQ(log_.messages_from("ERROR"),
            std::vector<std::string>{limit + "channel 4110 and any later new channel are not "
                                             "stored"});
  // The next Start is a new listener: it tells again, with its own first refusal.
  listener_.reset();
  connect();
  // The store outlives the first listener and is still full, so 7777 is refused at once. 7778 is
  // refused too but must bring no message of its own.
  server_.write("#0,7777,1\n#0,7778,1\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,7778,1"));
  EXPECT_EQ(log_.count("ERROR", limit + "channel 7777 and any later new channel are not stored"),
            1u);
  // One error from each listener, counted over the whole log.
  EXPECT_EQ(log_.messages_from("ERROR").size(), 2u);
}

TEST_F(TcpLinkTest, ReconnectsAfterThePeerClosesAndTheTailJoinsTheNextConnection) {
  connect();
  server_.write("#0,9,9.0\n#0,1,5");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,9,9.0"));
  // Closes only the accepted socket. The acceptor keeps listening on the same port, so the retry
  // after the 20 ms pause gets through.
  server_.close_peer();
  ASSERT_TRUE(server_.accept());
  // The count covers the whole log, and connect() already left one such message there; 2 means the
  // second connection.
  ASSERT_TRUE(log_.wait_for("INFO", connected_to(server_.port()), 2));
  server_.write(".2\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1,5.2"));
  // The exact order matters: an orderly close is INFO, not ERROR, and "#0,1,5" from the first
  // connection appears only when ".2" from the second completes it.
  const std::vector<Event> expected = {
      {"INFO", connected_to(server_.port())}, {"127.0.0.1", "#0,9,9.0"},
      {"INFO", "Connection closed by server"}, {"INFO", kReconnecting},
      {"INFO", connected_to(server_.port())}, {"127.0.0.1", "#0,1,5.2"}};
  EXPECT_EQ(log_.events(), expected);
}

TEST_F(TcpLinkTest, RefusedConnectionIsReportedAndRetriedUntilStop) {
  const int port = test::free_tcp_port();
  make_listener();
  ASSERT_TRUE(listener_->start("127.0.0.1", port));
  // Three pauses mean three complete rounds of refusal and retry.
  ASSERT_TRUE(log_.wait_for("INFO", kReconnecting, 3));
  stop_quietly();
  const auto events = log_.events();
  // Even places hold the error, odd ones the pause message. stop() may fall between the two, so
  // the log can end on either and its length is not checked.
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event expected =
        i % 2 == 0 ? Event("ERROR", refused_to(port)) : Event("INFO", kReconnecting);
    EXPECT_EQ(events[i], expected) << "event " << i;
  }
}

TEST_F(TcpLinkTest, ConnectThatDoesNotFinishInTimeIsReportedAsTimeout) {
  // A listener whose backlog is full and that never accepts: the kernel leaves the next
  // connect hanging.
  FakeTcpExpedition full(0);
  // Takes the place in the queue and must stay open for the whole test. It uses the io_context of
  // `full`, so it is declared after it and destroyed before it.
  asio::ip::tcp::socket filler(full.context());
  filler.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(full.port())});
  LinkTimings timings = test::fast_timings();
  // Short, because this test waits for the time-out to run out; the stop tests need it long
  // instead.
  timings.connect_timeout = 100ms;
  make_listener(timings);
  ASSERT_TRUE(listener_->start("127.0.0.1", full.port()));
  ASSERT_TRUE(log_.wait_for("INFO", kReconnecting));
  stop_quietly();
  EXPECT_EQ(log_.events().front(),
            Event("ERROR", "Connection timeout to 127.0.0.1:" + std::to_string(full.port())));
}

TEST_F(TcpLinkTest, StopWhileConnectingEndsAtOnceWithoutMessage) {
  FakeTcpExpedition full(0);
  asio::ip::tcp::socket filler(full.context());
  filler.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(full.port())});
  // With a connect time-out of 30 s the attempt is still hanging when stop() is called.
  make_listener(long_waits());
  ASSERT_TRUE(listener_->start("127.0.0.1", full.port()));
  // Gives the thread time to be inside its connect; nothing may be reported meanwhile.
  EXPECT_FALSE(wait_until([&] { return log_.size() > 0; }, 100ms));
  stop_quietly();
  // Neither the abandoned connect nor the stop itself may leave a message.
  EXPECT_EQ(log_.size(), 0u);
}

TEST_F(TcpLinkTest, StopWhileReadingASilentPeerEndsAtOnceAndClosesTheConnection) {
  connect(long_waits());
  stop_quietly();
  // peer_closed() does a single read and wants end of file, so it also shows that the link sent
  // nothing on this connection.
  EXPECT_TRUE(server_.peer_closed());
  EXPECT_EQ(log_.size(), 1u);  // "Connected to" only: no close or reconnect message
}

TEST_F(TcpLinkTest, StopWhilePausingEndsAtOnceWithoutMessage) {
  make_listener(long_waits());
  ASSERT_TRUE(listener_->start("127.0.0.1", test::free_tcp_port()));
  ASSERT_TRUE(log_.wait_for("INFO", kReconnecting));
  stop_quietly();
  // The refusal and the pause message, both from before stop().
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(TcpLinkTest, SecondStartReturnsFalseAndChangesNothing) {
  const int port = test::free_tcp_port();
  make_listener();
  EXPECT_TRUE(listener_->start("127.0.0.1", port));
  EXPECT_TRUE(listener_->is_running());
  // Port and protocol both differ from the first call, so if any of it took effect, a message
  // other than the two accepted below would appear.
  EXPECT_FALSE(listener_->start("127.0.0.1", server_.port(), "UDP"));
  ASSERT_TRUE(log_.wait_for("INFO", kReconnecting, 2));
  stop_quietly();
  for (const auto& event : log_.events()) {
    EXPECT_TRUE(event.message == refused_to(port) || event.message == kReconnecting)
        << event.message;
  }
}

TEST_F(TcpLinkTest, SendCommandAppendsChecksumAndCrLf) {
  connect();
  EXPECT_TRUE(listener_->send_command("#S,GETCHANNELNAME,172"));
  // 56 is the exclusive or of all the command's characters in hex: "S" to the final "2" give 0x75,
  // and 0x75 with "#" (0x23) gives 0x56.
  EXPECT_EQ(server_.read_line(), "#S,GETCHANNELNAME,172*56\r\n");
  // send() passes a finished line through unchanged, without checksum or added line end.
  EXPECT_TRUE(listener_->send("plain\r\n"));
  EXPECT_EQ(server_.read_line(), "plain\r\n");
}

TEST_F(TcpLinkTest, UserChannelDataSendsANameRequestOverTheConnection) {
  connect();
  // The test sends no command itself: data for channel 180 alone makes the link ask for the name.
  server_.write("#0,180,1.0\r\n");
  const std::string request = "#S,GETCHANNELNAME,180";
  EXPECT_EQ(server_.read_line(), request + "*" + calculate_command_checksum(request) + "\r\n");
}

// A peer that never reads: the socket buffers fill, the write waits and the name request
// waits behind it. The reading goes on, and stop() ends the link at once all the same.
TEST_F(TcpLinkTest, StopWhileANameRequestIsBeingWrittenToAPeerThatNeverReadsEndsAtOnce) {
  // The send below returns true although nobody reads the other end, so true means the text was
  // taken for sending, not that it was delivered.
  connect(long_waits());
  // Far more than the two socket buffers hold.
  ASSERT_TRUE(listener_->send(std::string(32 * 1024 * 1024, 'x')));
  server_.write("#0,180,1.0\r\n");  // a User channel: its name request is queued
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,180,1.0"));
  // Arrives after the name request was queued behind the stalled write, and so shows that reading
  // does not wait for writing.
  server_.write("#0,1,2.0\r\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1,2.0"));
  // Taken before stop(), so the time spent inside stop() counts too; the limit in stop_quietly()
  // starts only after it returns.
  const auto stopping = std::chrono::steady_clock::now();
  stop_quietly();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
  EXPECT_EQ(log_.messages_from("ERROR"), std::vector<std::string>{});  // no "Send failed"
}

TEST_F(TcpLinkTest, SendFailsQuietlyWhenNotRunningOrNotConnected) {
  // The 30 s pause keeps the link unconnected while the later send() is tried.
  make_listener(long_waits());
  EXPECT_FALSE(listener_->send("x\r\n"));
  EXPECT_FALSE(listener_->send_command("#S,GETCHANNELNAME,172"));
  ASSERT_TRUE(listener_->start("127.0.0.1", test::free_tcp_port()));
  ASSERT_TRUE(log_.wait_for("INFO", kReconnecting));
  EXPECT_FALSE(listener_->send("x\r\n"));
  stop_quietly();
  EXPECT_EQ(log_.size(), 2u);  // no "Send failed"
}

TEST_F(TcpLinkTest, InvalidBytesAreMarkedAndBinaryGarbageDoesNotStopTheLink) {
  connect();
  // The lengths are given because the second text starts with a zero byte, which would end a plain
  // C string. The first counts 2 + 8 + 1 + 1 = 12 bytes.
  server_.write(std::string("\xff\xfe#0,1,5.2\xc0\n", 12));
  server_.write(std::string("\x00\x01\x02\xff\r\n", 6));
  server_.write("#0,2,7.1\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,2,7.1"));
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Each invalid byte gives its own U+FFFD, while the control bytes 0, 1 and 2 are valid text and
  // stay.
  EXPECT_EQ(log_.messages_from("127.0.0.1"),
            (std::vector<std::string>{r + r + "#0,1,5.2" + r, std::string("\x00\x01\x02", 3) + r,
                                      "#0,2,7.1"}));
  // The first line is no sentence any more; its value is not taken.
  EXPECT_TRUE(store_.get_channel("2"));
  EXPECT_EQ(store_.get_channel("1"), std::nullopt);
}

TEST_F(TcpLinkTest, OverlongLineIsDroppedUpToItsLineEndAndTheLinkGoesOn) {
  connect();
  const std::string block(16 * 1024, 'x');
  // 64 blocks of 16384 bytes are 1048576, sixteen times the 65536 limit, and still count as one
  // dropped line below.
  for (int i = 0; i < 64; ++i) server_.write(block);  // a megabyte without a line end
  server_.write("still the long line\n#0,2,7.1\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,2,7.1"));
  EXPECT_EQ(log_.messages_from("127.0.0.1"), (std::vector<std::string>{"#0,2,7.1"}));
  EXPECT_EQ(log_.count("ERROR", "Dropped a line longer than 65536 bytes"), 1u);
  // A single connect message shows that the link dropped the line without dropping the connection.
  EXPECT_EQ(log_.count("INFO", connected_to(server_.port())), 1u);
}

TEST_F(TcpLinkTest, HostNameIsLookedUpAndReportedAsGiven) {
  if (!test::localhost_is_ipv4_loopback()) GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here";
  make_listener();
  ASSERT_TRUE(listener_->start("localhost", server_.port()));
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(log_.wait_for("INFO", "Connected to localhost:" + std::to_string(server_.port())));
  server_.write("#0,1,1.0\n");
  EXPECT_TRUE(log_.wait_for("localhost", "#0,1,1.0"));
}

TEST_F(TcpLinkTest, UnknownProtocolTextMeansTcp) {
  make_listener();
  ASSERT_TRUE(listener_->start("127.0.0.1", server_.port(), "serial"));
  ASSERT_TRUE(server_.accept());
  EXPECT_TRUE(log_.wait_for("INFO", connected_to(server_.port())));
}

TEST_F(TcpLinkTest, PortOutOfRangeIsReportedAndRetried) {
  make_listener();
  // Above 65535, yet start() returns true: the bad port shows up only as a logged error. Cut to 16
  // bits it would be 4464, a different port.
  ASSERT_TRUE(listener_->start("127.0.0.1", 70000));
  ASSERT_TRUE(log_.wait_for("INFO", kReconnecting, 2));
  stop_quietly();
  EXPECT_EQ(log_.events().front().source, "ERROR");
}

TEST_F(TcpLinkTest, DestroyingARunningListenerEndsItsThreads) {
  connect(long_waits());
  listener_.reset();  // joins: returns only once both threads have ended
  const std::size_t reported = log_.size();
  EXPECT_TRUE(server_.peer_closed());
  EXPECT_EQ(log_.size(), reported);
}

TEST_F(TcpLinkTest, FreshListenerHasFinishedAndStopIsHarmless) {
  make_listener();
  EXPECT_FALSE(listener_->is_running());
  // True before the first start as well: it means that no thread is running, not that one has run.
  EXPECT_TRUE(listener_->has_finished());
  listener_->stop();
  EXPECT_TRUE(listener_->has_finished());
  ASSERT_TRUE(listener_->start("127.0.0.1", server_.port()));
  EXPECT_FALSE(listener_->has_finished());
  ASSERT_TRUE(server_.accept());
  EXPECT_TRUE(log_.wait_for("INFO", connected_to(server_.port())));
}

TEST_F(TcpLinkTest, StoppedListenerCanBeStartedAgain) {
  connect();
  listener_->stop();
  // Waits until the old connection is really closed, so the accept() below can only take the new
  // one.
  ASSERT_TRUE(server_.peer_closed());
  ASSERT_TRUE(listener_->start("127.0.0.1", server_.port()));
  ASSERT_TRUE(server_.accept());
  ASSERT_TRUE(log_.wait_for("INFO", connected_to(server_.port()), 2));
  server_.write("#0,1,1.0\n");
  EXPECT_TRUE(log_.wait_for("127.0.0.1", "#0,1,1.0"));
}

TEST_F(TcpLinkTest, CallbackMayStopItsOwnListener) {
  make_listener();
  // stop() is called here from inside the link's own report, so it must not wait for the thread it
  // runs on. The event is logged first, to be counted below.
  listener_ = std::make_unique<ExpeditionLink>(
      interpreter_, [this](const std::string& source, const std::string& message) {
        log_.callback()(source, message);
        if (source == "ERROR") listener_->stop();
      });
  ASSERT_TRUE(listener_->start("127.0.0.1", test::free_tcp_port()));
  ASSERT_TRUE(wait_until([&] { return listener_->has_finished(); }, 2s));
  // Only the refusal: after a stop() in the callback the pause message must not follow.
  EXPECT_EQ(log_.size(), 1u);
}

TEST(ExpeditionLinkExit, ProgramExitsCleanlyWhileAListenerRuns) {
  // This style runs the test again in a fresh process, which suits code that starts threads. That
  // process creates its own server and port.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeTcpExpedition server;
  const int port = server.port();
  // std::exit() destroys static objects but not locals, hence the statics. They go in reverse
  // order, so the running listener ends before the interpreter, store and catalogue it uses.
  EXPECT_EXIT(
      {
        static ChannelCatalogue catalogue;
        static ExpeditionDataStore store{catalogue};
        static ExpeditionInterpreter interpreter(catalogue, store);
        static ExpeditionLink listener(interpreter, {}, test::fast_timings());
        listener.start("127.0.0.1", port);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv3
