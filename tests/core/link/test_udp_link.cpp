// The link in UDP mode against a fake Expedition peer on 127.0.0.1.
#include "link/expedition_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link_fakes.h"
#include "support/host_names.h"

namespace kv3 {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::EventLog;
using test::FakeUdpExpedition;
using test::wait_until;

// Fixed texts: the seconds named here and in `kRetrying` do not follow the timings, which the
// tests set to other values.
const std::string kSilence = "No UDP data received in last 5 seconds";
const std::string kReceiving = "Receiving UDP data from 127.0.0.1";
const std::string kRetrying = "Retrying in 3 seconds...";

std::string listening_on(int port) {
  return "Listening for UDP data on port " + std::to_string(port);
}
// The operating system's text for an error.
std::string os_text(asio::error::basic_errors error) {
  // The wording differs between systems, so the expected text is asked of the same system instead
  // of being written out.
  return boost::system::error_code(error).message();
}
// A socket that holds a free UDP port so that nobody else can bind it: no SO_REUSEADDR,
// and on Windows (where SO_REUSEADDR could take the port over) exclusive use.
std::unique_ptr<asio::ip::udp::socket> hold_udp_port(asio::io_context& io) {
  // Opens the socket without binding it, because the option below has to be set before bind().
  auto holder = std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::v4());
#ifdef _WIN32
  // Asio offers no ready-made type for this Windows option, so it is built from the template
  // behind its own options.
  holder->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#endif
  // Port 0 lets the system choose a free one, and the wildcard address holds it on every local
  // IPv4 address. The caller frees the port by destroying the socket.
  holder->bind({asio::ip::address_v4::any(), 0});
  return holder;
}
// The complete datagram expected for a channel: for 172 it is "#S,GETCHANNELNAME,172*56" and the
// line end.
std::string request_for(int channel) {
  const std::string command = "#S,GETCHANNELNAME," + std::to_string(channel);
  return command + "*" + calculate_command_checksum(command) + "\r\n";
}

// The link hears datagrams on `port_` and sends its requests to the fake's own port, so the two
// directions can be checked apart.
class UdpLinkTest : public ::testing::Test {
 protected:
  // Starts listening on a free port, requests going to the fake (or `tx_port`).
  void listen(LinkTimings timings = test::fast_timings(), std::string protocol = "UDP",
              std::optional<int> tx_port = std::nullopt) {
    port_ = test::free_udp_port();
    listener_ = std::make_unique<ExpeditionLink>(interpreter_, log_.callback(), timings);
    // The transmit port is optional rather than 0 by default because 0 is a value under test. An
    // omitted one becomes the fake's port, while 0 and 70000 are passed on as they are.
    ASSERT_TRUE(listener_->start("127.0.0.1", port_, protocol, tx_port.value_or(expedition_.port())));
    // A datagram sent before the socket is bound would be lost without an error, so no test may
    // send earlier than this message.
    ASSERT_TRUE(log_.wait_for("INFO", listening_on(port_)));
  }
  void stop_quietly() {
    listener_->stop();
    // Taken after stop() has returned: whatever either thread reports between here and its end
    // makes the last check fail.
    const std::size_t reported = log_.size();
    EXPECT_TRUE(wait_until([&] { return listener_->has_finished(); }, 2s));
    EXPECT_EQ(log_.size(), reported) << "reported after stop: " << log_.events().back().message;
  }

  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_};
  ExpeditionInterpreter interpreter_{catalogue_, store_};
  EventLog log_;
  FakeUdpExpedition expedition_;
  int port_ = 0;
  // Last member, so it is destroyed first, while the log and interpreter its threads use still
  // exist.
  std::unique_ptr<ExpeditionLink> listener_;
};

// Each wait is far longer than the 2 s allowed for stopping, so only an interrupted wait can pass.
LinkTimings long_waits() {
  LinkTimings timings = test::fast_timings();
  timings.retry_pause = 30s;
  timings.udp_silence = 30s;
  timings.send_pacing = 30s;
  return timings;
}

TEST_F(UdpLinkTest, LinesOfADatagramAreReportedWithTheSenderAddress) {
  listen();
  expedition_.send_to(port_, "#0,1,5.2*32\r\n#0,2,7.1\r\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,2,7.1"));
  // The sender is announced once, ahead of its first line. The empty piece after the final line
  // feed is not reported.
  const std::vector<Event> expected = {{"INFO", listening_on(port_)},
                                       {"INFO", kReceiving},
                                       {"127.0.0.1", "#0,1,5.2*32"},
                                       {"127.0.0.1", "#0,2,7.1"}};
  EXPECT_EQ(log_.events(), expected);
  EXPECT_EQ(store_.get_status().boat_id, "0");
}

TEST_F(UdpLinkTest, WhiteSpaceOnlyAndEmptyDatagramsGiveNothing) {
  listen();
  expedition_.send_to(port_, " \r\n\t \n");
  // A datagram of length zero is valid in UDP and must not be taken for the end of the data.
  expedition_.send_to(port_, "");
  expedition_.send_to(port_, "#0,3,1.0");  // a marker: everything before it has been handled
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,3,1.0"));
  EXPECT_EQ(log_.messages_from("127.0.0.1"), (std::vector<std::string>{"#0,3,1.0"}));
}

TEST_F(UdpLinkTest, NoTextIsCarriedFromOneDatagramToTheNext) {
  listen();
  // Has no line end, yet counts as complete: the end of a datagram ends its last line. In TCP mode
  // the same text would wait for its rest.
  expedition_.send_to(port_, "#0,1,5");
  expedition_.send_to(port_, ".2\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", ".2"));
  EXPECT_EQ(log_.messages_from("127.0.0.1"), (std::vector<std::string>{"#0,1,5", ".2"}));
}

// Each invalid byte is U+FFFD, so the digits around it are no number; a character cut at
// the end of a datagram is not completed by the next one.
TEST_F(UdpLinkTest, InvalidBytesNeverJoinDigitsAndNothingIsCompletedByTheNextDatagram) {
  listen();
  expedition_.send_to(port_, "#0,1,1\xff" "2\n#0,A,J2\xC2");
  // Together with the \xC2 that ended the first datagram this byte would make a degree sign; alone
  // it is invalid.
  expedition_.send_to(port_, "\xB0\n");
  // Matches the second datagram, whose whole text is one U+FFFD, so both have been handled by
  // then.
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "\xEF\xBF\xBD"));
  EXPECT_EQ(log_.messages_from("127.0.0.1"),
            (std::vector<std::string>{"#0,1,1\xEF\xBF\xBD" "2", "#0,A,J2\xEF\xBF\xBD",
                                      "\xEF\xBF\xBD"}));
  EXPECT_EQ(store_.get_channel("1"), std::nullopt);
  ASSERT_TRUE(store_.get_channel("Sail"));
  // The damaged sail name is still stored, with the mark in place of the cut character.
  EXPECT_EQ(store_.get_channel("Sail")->display_value, "J2\xEF\xBF\xBD");
}

// Any host of the LAN can send datagrams of ever new numbers: the store stops at its limit
// and the operator is told once.
TEST_F(UdpLinkTest, DatagramsOfEverNewChannelsStopAtTheLimitWithOneError) {
  listen();
  // 50 datagrams of 100 lines carry the channels 1000 to 5999. The first 4096 of them end at 5095,
  // so 5096 is the first refused.
  for (int datagram = 0; datagram < 50; ++datagram) {
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "#0," + std::to_string(1000 + datagram * 100 + i) + ",1\n";
    expedition_.send_to(port_, lines);
    // Waits for the last line of each datagram before sending the next, so that the socket's
    // buffer cannot overflow and lose some. Lines with refused channels are still reported.
    ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0," + std::to_string(1099 + datagram * 100) + ",1"));
  }
  EXPECT_EQ(store_.get_status().channel_count, MAX_STORE_RECORDS);
  EXPECT_EQ(log_.messages_from("ERROR"),
            std::vector<std::string>{"Channel limit of 4096 reached: channel 5096 and any later "
                                     "new channel are not stored"});
}

TEST_F(UdpLinkTest, SilenceIsReportedOnceThenTheNextDatagramIsAnnouncedAgain) {
  LinkTimings timings = test::fast_timings();
  // The 200 ms waits below each cover five such periods, enough for a wrong or repeated report to
  // show.
  timings.udp_silence = 40ms;
  listen(timings);
  // Idle from the start: no silence report before any data came.
  EXPECT_FALSE(log_.wait_for("INFO", kSilence, 1, 200ms));
  expedition_.send_to(port_, "#0,1,1.0\n");
  ASSERT_TRUE(log_.wait_for("INFO", kSilence));
  // Several more silent periods pass: still one report.
  EXPECT_FALSE(log_.wait_for("INFO", kSilence, 2, 200ms));
  expedition_.send_to(port_, "#0,1,2.0\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1,2.0"));
  // The second `kReceiving` is the point here: a reported silence makes the link announce the next
  // datagram as if it were the first.
  const std::vector<Event> expected = {{"INFO", listening_on(port_)}, {"INFO", kReceiving},
                                       {"127.0.0.1", "#0,1,1.0"},    {"INFO", kSilence},
                                       {"INFO", kReceiving},         {"127.0.0.1", "#0,1,2.0"}};
  EXPECT_EQ(log_.events(), expected);
}

TEST_F(UdpLinkTest, OtherSendersBringNoNewReceivingMessage) {
  listen();
  // Same address but another port, so its lines carry the same source text.
  FakeUdpExpedition other;
  expedition_.send_to(port_, "#0,1,1.0\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#0,1,1.0"));
  other.send_to(port_, "#1,1,1.0\n");
  ASSERT_TRUE(log_.wait_for("127.0.0.1", "#1,1,1.0"));
  EXPECT_EQ(log_.count("INFO", kReceiving), 1u);
}

TEST_F(UdpLinkTest, RequestsLeaveFromTheListenPortToTheTxPortPacedApart) {
  LinkTimings timings = test::fast_timings();
  timings.send_pacing = 100ms;
  listen(timings);
  // All three calls return at once; the link holds the requests back and spaces them itself.
  for (int channel : {172, 173, 174}) {
    EXPECT_TRUE(listener_->send_command("#S,GETCHANNELNAME," + std::to_string(channel)));
  }
  std::vector<FakeUdpExpedition::Received> got;
  for (int i = 0; i < 3; ++i) {
    auto received = expedition_.receive();
    ASSERT_TRUE(received);
    got.push_back(*received);
  }
  EXPECT_EQ(got[0].text, "#S,GETCHANNELNAME,172*56\r\n");
  EXPECT_EQ(got[1].text, request_for(173));
  EXPECT_EQ(got[2].text, request_for(174));
  // A request leaves from the port the link listens on, so a reply sent straight back to its
  // sender reaches the listener.
  for (const auto& received : got) EXPECT_EQ(received.sender.port(), port_);
  // The sender waits the full pacing gap; a little slack for the receiving side.
  EXPECT_GE(got[1].at - got[0].at, 90ms);
  EXPECT_GE(got[2].at - got[1].at, 90ms);
}

TEST_F(UdpLinkTest, RequestsGoToAHostGivenByName) {
  if (!test::localhost_is_ipv4_loopback()) GTEST_SKIP() << "localhost does not resolve to 127.0.0.1 here";
  port_ = test::free_udp_port();
  listener_ = std::make_unique<ExpeditionLink>(interpreter_, log_.callback(), test::fast_timings());
  ASSERT_TRUE(listener_->start("localhost", port_, "UDP", expedition_.port()));
  ASSERT_TRUE(log_.wait_for("INFO", listening_on(port_)));
  ASSERT_TRUE(listener_->send_command("#S,GETCHANNELNAME,172"));
  const auto received = expedition_.receive();
  ASSERT_TRUE(received);
  EXPECT_EQ(received->text, request_for(172));
}

TEST_F(UdpLinkTest, UserChannelDataSendsNameRequestsThroughTheQueue) {
  listen();
  // One sentence with two User channels gives two requests, in the order of the channels.
  expedition_.send_to(port_, "#0,172,1.0,173,2.0\r\n");
  auto first = expedition_.receive();
  auto second = expedition_.receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->text, request_for(172));
  EXPECT_EQ(second->text, request_for(173));
}

TEST_F(UdpLinkTest, LowerCaseUdpAndTxPortZeroSendToTheListenPort) {
  listen(test::fast_timings(), "udp", 0);
  // The request goes to 127.0.0.1 at the listen port, so the listener hears itself.
  ASSERT_TRUE(listener_->send_command("#S,GETCHANNELNAME,180"));
  // Cuts the two characters "\r\n" off the request, since a received line is reported without its
  // line end.
  const std::string echoed = request_for(180).substr(0, request_for(180).size() - 2);
  EXPECT_TRUE(log_.wait_for("127.0.0.1", echoed));
}

TEST_F(UdpLinkTest, PortHeldByAnotherSocketIsReportedRetriedAndThenBound) {
  asio::io_context io;
  auto holder = hold_udp_port(io);
  port_ = holder->local_endpoint().port();
  listener_ = std::make_unique<ExpeditionLink>(interpreter_, log_.callback(), test::fast_timings());
  ASSERT_TRUE(listener_->start("127.0.0.1", port_, "UDP", expedition_.port()));
  // Waiting for the second pause shows that the link goes on trying while the port is held.
  ASSERT_TRUE(log_.wait_for("INFO", kRetrying, 2));
#ifdef _WIN32
  // rfind() with position 0 tests whether the message starts with this text; the error text after
  // it is left open on Windows.
  EXPECT_EQ(log_.events()[0].message.rfind("UDP port " + std::to_string(port_) + ": ", 0), 0u);
#else
  EXPECT_EQ(log_.events()[0], Event("ERROR", "UDP port " + std::to_string(port_) + ": " +
                                                 os_text(asio::error::address_in_use)));
#endif
  EXPECT_EQ(log_.events()[1], Event("INFO", kRetrying));
  // Frees the port, so that one of the next tries, 20 ms apart, can bind it.
  holder.reset();
  ASSERT_TRUE(log_.wait_for("INFO", listening_on(port_)));
  expedition_.send_to(port_, "#0,1,1.0\n");
  EXPECT_TRUE(log_.wait_for("127.0.0.1", "#0,1,1.0"));
}

TEST_F(UdpLinkTest, StopWhileReceivingEndsAtOnceWithoutMessage) {
  listen(long_waits());
  stop_quietly();
  // Only the listening message from before the stop.
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(UdpLinkTest, StopWhilePausingAfterABindFailureEndsAtOnceWithoutMessage) {
  asio::io_context io;
  // Keeps the port taken until the end of the test, so the link cannot leave its pause by binding.
  const auto holder = hold_udp_port(io);
  port_ = holder->local_endpoint().port();
  listener_ = std::make_unique<ExpeditionLink>(interpreter_, log_.callback(), long_waits());
  ASSERT_TRUE(listener_->start("127.0.0.1", port_, "UDP", expedition_.port()));
  ASSERT_TRUE(log_.wait_for("INFO", kRetrying));
  stop_quietly();
  EXPECT_EQ(log_.size(), 2u);
}

TEST_F(UdpLinkTest, QueuedRequestsAreDroppedAtStopAndThePacingPauseEnds) {
  listen(long_waits());
  for (int channel : {172, 173, 174}) {
    listener_->send_command("#S,GETCHANNELNAME," + std::to_string(channel));
  }
  ASSERT_TRUE(expedition_.receive());  // the first leaves at once; the others wait 30 s
  stop_quietly();
  // Two requests were still queued at stop(). Sent on the way out, they would arrive within this
  // short wait.
  EXPECT_FALSE(expedition_.receive(100ms));
  EXPECT_FALSE(listener_->send_command("#S,GETCHANNELNAME,175"));
}

TEST_F(UdpLinkTest, SendFailureIsReportedAndTheLinkGoesOn) {
  // Port 70000 does not exist, but listening does not depend on it: the fault appears only when a
  // request is sent.
  listen(test::fast_timings(), "UDP", 70000);
  EXPECT_TRUE(listener_->send_command("#S,GETCHANNELNAME,172"));  // queued
  ASSERT_TRUE(log_.wait_for("ERROR", "Send failed: " + os_text(asio::error::invalid_argument)));
  // Receiving must go on after the failed send.
  expedition_.send_to(port_, "#0,1,1.0\n");
  EXPECT_TRUE(log_.wait_for("127.0.0.1", "#0,1,1.0"));
}

TEST_F(UdpLinkTest, AFloodOfGarbageDatagramsLeavesTheListenerServing) {
  listen();
  std::string garbage(1400, '\0');
  for (int i = 0; i < 500; ++i) {
    for (std::size_t j = 0; j < garbage.size(); ++j) {
      // As 7 is odd, j * 7 runs through all 256 byte values in every 256 steps, so each datagram
      // holds line feeds, zeros and invalid UTF-8. The i * 131 shifts the start from one datagram
      // to the next.
      garbage[j] = static_cast<char>((i * 131 + j * 7) % 256);
    }
    expedition_.send_to(port_, garbage);
  }
  // The flood may overrun the socket's buffer and lose datagrams: repeat the good one.
  bool served = false;
  // Up to 50 tries of 200 ms each, about 10 s in all.
  for (int i = 0; i < 50 && !served; ++i) {
    expedition_.send_to(port_, "#0,1,1.0\n");
    served = log_.wait_for("127.0.0.1", "#0,1,1.0", 1, 200ms);
  }
  EXPECT_TRUE(served);
  // One listening message means that the socket was not closed and bound again during the flood.
  EXPECT_EQ(log_.count("INFO", listening_on(port_)), 1u);
}

TEST_F(UdpLinkTest, LargestDatagramIsReadWhole) {
  listen();
  // 5 + 60000 characters and a line feed make 60006 bytes, close to the 65507 that a UDP datagram
  // over IPv4 can carry.
  const std::string line = "#0,1," + std::string(60000, '1');
  expedition_.send_to(port_, line + "\n");
  EXPECT_TRUE(log_.wait_for("127.0.0.1", line));
}

TEST_F(UdpLinkTest, DestroyingARunningListenerEndsItsThreads) {
  listen(long_waits());
  listener_->send_command("#S,GETCHANNELNAME,172");
  listener_->send_command("#S,GETCHANNELNAME,173");
  // The first request has left, so the send thread is now waiting out the pacing gap with the
  // second one queued.
  ASSERT_TRUE(expedition_.receive());
  // Taken before the listener is destroyed, so a report made during the destruction would also be
  // noticed.
  const std::size_t reported = log_.size();
  listener_.reset();  // both threads joined, the send thread in its 30 s pause
  EXPECT_EQ(log_.size(), reported);
}

TEST_F(UdpLinkTest, NextListenerOnTheSamePortBindsAfterTheFirstStops) {
  listen(long_waits());
  listener_->stop();
  // Declared before `second`, so it is still there when that link is destroyed and its threads
  // end.
  EventLog second_log;
  // Started without waiting for the first to finish. If the port is not free yet, the 20 ms retry
  // pause gives it another try.
  ExpeditionLink second(interpreter_, second_log.callback(), test::fast_timings());
  ASSERT_TRUE(second.start("127.0.0.1", port_, "UDP", expedition_.port()));
  ASSERT_TRUE(second_log.wait_for("INFO", listening_on(port_)));
  // The first link must be gone before the datagram is sent, so that only the second can receive
  // it.
  ASSERT_TRUE(wait_until([&] { return listener_->has_finished(); }, 2s));
  expedition_.send_to(port_, "#0,1,1.0\n");
  EXPECT_TRUE(second_log.wait_for("127.0.0.1", "#0,1,1.0"));
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
}  // namespace kv3
