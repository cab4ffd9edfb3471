// Faults around the bridge, on 127.0.0.1 and on real files: an Expedition that refuses,
// accepts and closes at once, accepts and never speaks, or listens and never accepts, over
// hundreds of reconnect cycles (open file descriptors and memory stay flat); the UDP listen
// port and the API port held by another program (the bridge keeps going, the other program
// keeps its port); a read-only configuration folder (config.json and channels.xml stay
// intact byte for byte).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

// After the standard headers: Asio reads their configuration (aligned_alloc).
#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/api_server.h"
#include "catalogue/expedition_channels.h"
#include "fault_support.h"
#include "files/channels_file.h"
#include "files/config.h"
#include "files/paths.h"
#include "link/expedition_link.h"
#include "store/data_store.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3 {
namespace {

using test::Figures;
using test::figures_now;
using test::MessageCounter;
using test::MisbehavingExpedition;
using test::OtherHttpProgram;
using test::ReadOnlyFolder;
using test::unused_tcp_port;
using test::wait_until;

// ---- Process figures --------------------------------------------------------------------

// Checks that the figures after `cycles` more cycles are those before, within a small slack:
// `fd_slack` for a socket that may be open at the moment of sampling, and 2 MiB of memory
// (allocator caches and the like; a leak of even 4 KiB a cycle would exceed it).
void expect_flat(const std::string& what, const Figures& before, const Figures& after,
                 std::size_t cycles, long fd_slack) {
  if (before.fds && after.fds) {
    EXPECT_LE(*after.fds, *before.fds + fd_slack) << what << ": file descriptors grew";
  }
#ifndef KV3_SANITIZED_BUILD
  if (before.rss_kib && after.rss_kib) {
    EXPECT_LE(*after.rss_kib, *before.rss_kib + 2048) << what << ": memory grew";
  }
#endif
  std::printf("[figures] %s: %zu cycles, fds %s -> %s, RSS %s -> %s KiB\n", what.c_str(), cycles,
              before.fds ? std::to_string(*before.fds).c_str() : "n/a",
              after.fds ? std::to_string(*after.fds).c_str() : "n/a",
              before.rss_kib ? std::to_string(*before.rss_kib).c_str() : "n/a",
              after.rss_kib ? std::to_string(*after.rss_kib).c_str() : "n/a");
}

// Hundreds of cycles where the figures can be read; a few elsewhere, where the cycles only
// show that the link keeps going (and a refused connect takes about a second on Windows).
std::size_t cycle_count(std::size_t with_figures) {
  return test::open_fd_count() ? with_figures : std::min<std::size_t>(with_figures, 10);
}

// ---- Link helpers -----------------------------------------------------------------------

LinkTimings cycling_timings() {
  LinkTimings timings;
  timings.connect_timeout = 2000ms;
  timings.retry_pause = 1ms;
  timings.udp_silence = 30s;
  timings.send_pacing = 20ms;
  return timings;
}

std::string endpoint_text(int port) { return "127.0.0.1:" + std::to_string(port); }
const std::string kReconnecting = "Reconnecting in 3 seconds...";

// Runs one listener until `cycles` reconnects are counted, sampling after `warmup` of them.
void run_reconnect_cycles(const std::string& what, const std::string& event_source,
                          const std::string& event, int port, LinkTimings timings,
                          std::size_t warmup, std::size_t cycles) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  MessageCounter counter;
  ExpeditionLink listener(interpreter, counter.callback(), timings);
  ASSERT_TRUE(listener.start("127.0.0.1", port));
  ASSERT_TRUE(counter.wait_for(event_source, event, warmup));
  const Figures before = figures_now();
  ASSERT_TRUE(counter.wait_for(event_source, event, warmup + cycles));
  ASSERT_TRUE(counter.wait_for("INFO", kReconnecting, warmup + cycles - 1));
  const Figures after = figures_now();
  listener.stop();
  EXPECT_TRUE(wait_until([&] { return listener.has_finished(); }, 5s));
  // Every cycle is the one event and the reconnect notice; nothing else is reported.
  for (const std::string& kind : counter.kinds()) {
    EXPECT_TRUE(kind == event_source + " " + event || kind == "INFO " + kReconnecting ||
                kind == "INFO Connected to " + endpoint_text(port))
        << what << ": unexpected " << kind;
  }
  expect_flat(what, before, after, cycles, 2);
}

// ---- Expedition misbehaving -------------------------------------------------------------

TEST(ExpeditionFaults, RefusedConnectionsOverHundredsOfCyclesLeakNothing) {
  const int port = unused_tcp_port();
  run_reconnect_cycles("refused", "ERROR", "Connection refused to " + endpoint_text(port), port,
                       cycling_timings(), cycle_count(50), cycle_count(500));
}

TEST(ExpeditionFaults, ConnectionsClosedAtOnceOverHundredsOfCyclesLeakNothing) {
  MisbehavingExpedition expedition(MisbehavingExpedition::Mode::close_at_once);
  run_reconnect_cycles("accepted and closed", "INFO", "Connection closed by server",
                       expedition.port(), cycling_timings(), cycle_count(50), cycle_count(500));
  EXPECT_GE(expedition.accepted(), cycle_count(50) + cycle_count(500));
}

TEST(ExpeditionFaults, ConnectsThatNeverCompleteOverHundredsOfCyclesLeakNothing) {
  // Listening but never accepting, its backlog full: each connect hangs until the time-out.
  asio::io_context io;
  asio::ip::tcp::acceptor full(io);
  full.open(asio::ip::tcp::v4());
  full.bind({asio::ip::address_v4::loopback(), 0});
  full.listen(0);
  const int port = full.local_endpoint().port();
  asio::ip::tcp::socket filler(io);
  filler.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  LinkTimings timings = cycling_timings();
  timings.connect_timeout = 5ms;
  run_reconnect_cycles("never accepting", "ERROR", "Connection timeout to " + endpoint_text(port),
                       port, timings, cycle_count(20), cycle_count(200));
}

// A silent Expedition holds the connection for ever, so here the operator cycles: Start,
// connected, Stop, again and again. Each stopped listener must give back its socket, its
// event loop and its thread.
TEST(ExpeditionFaults, StartAndStopAgainstASilentExpeditionOverHundredsOfCyclesLeakNothing) {
  MisbehavingExpedition expedition(MisbehavingExpedition::Mode::never_speak);
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  const std::string connected = "Connected to " + endpoint_text(expedition.port());
  const auto one_cycle = [&] {
    MessageCounter counter;
    ExpeditionLink listener(interpreter, counter.callback(), cycling_timings());
    ASSERT_TRUE(listener.start("127.0.0.1", expedition.port()));
    ASSERT_TRUE(counter.wait_for("INFO", connected, 1));
    listener.stop();
    ASSERT_TRUE(wait_until([&] { return listener.has_finished(); }, 5s));
    EXPECT_EQ(counter.kinds(), std::set<std::string>{"INFO " + connected});
  };
  const auto quiet = [&] { return wait_until([&] { return expedition.open_connections() == 0; }); };
  const std::size_t kWarmup = cycle_count(20);
  const std::size_t kCycles = cycle_count(300);
  for (std::size_t i = 0; i < kWarmup; ++i) ASSERT_NO_FATAL_FAILURE(one_cycle());
  ASSERT_TRUE(quiet());
  const Figures before = figures_now();
  for (std::size_t i = 0; i < kCycles; ++i) ASSERT_NO_FATAL_FAILURE(one_cycle());
  // The bridge may see its connection before Expedition's thread has noted the accept.
  ASSERT_TRUE(wait_until([&] { return expedition.accepted() == kWarmup + kCycles; }));
  ASSERT_TRUE(quiet()) << "the bridge left connections open";
  expect_flat("accepted and silent (Start/Stop)", before, figures_now(), kCycles, 0);
}

// ---- The UDP listen port held by another program ----------------------------------------

// A UDP socket of another program on a free port of all interfaces, with or without
// SO_REUSEADDR (Windows: exclusive use, or shared).
std::unique_ptr<asio::ip::udp::socket> other_programs_udp_socket(asio::io_context& io,
                                                                 bool shares) {
  auto socket = std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::v4());
  if (shares) socket->set_option(asio::socket_base::reuse_address(true));
#ifdef _WIN32
  if (!shares) {
    socket->set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
  }
#endif
  socket->bind({asio::ip::address_v4::any(), 0});
  return socket;
}

// One datagram the socket receives within a second, if any.
std::optional<std::string> receive_one(asio::io_context& io, asio::ip::udp::socket& socket) {
  std::array<char, 512> buffer{};
  std::optional<std::string> got;
  bool done = false;
  socket.async_receive(asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t n) {
    done = true;
    if (!error) got = std::string(buffer.data(), n);
  });
  io.restart();
  io.run_for(1s);
  if (!done) {
    socket.cancel();
    io.restart();
    io.run();
  }
  return got;
}

void send_datagram(asio::io_context& io, int port, const std::string& text) {
  asio::ip::udp::socket sender(io, {asio::ip::address_v4::loopback(), 0});
  sender.send_to(asio::buffer(text),
                 {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
}

TEST(UdpPortFaults, APortHeldByAnotherProgramIsRetriedWithoutLeaksAndTheHolderKeepsIt) {
  asio::io_context io;
  auto holder = other_programs_udp_socket(io, /*shares=*/false);
  const int port = holder->local_endpoint().port();
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  MessageCounter counter;
  ExpeditionLink listener(interpreter, counter.callback(), cycling_timings());
  ASSERT_TRUE(listener.start("127.0.0.1", port, "UDP", port));
  const std::string retrying = "Retrying in 3 seconds...";
  const std::size_t warmup = cycle_count(30);
  const std::size_t cycles = cycle_count(300);
  ASSERT_TRUE(counter.wait_for("INFO", retrying, warmup));
  const Figures before = figures_now();
  ASSERT_TRUE(counter.wait_for("INFO", retrying, warmup + cycles));
  expect_flat("UDP port held", before, figures_now(), cycles, 2);
#ifndef _WIN32
  EXPECT_GE(counter.count("ERROR", "UDP port " + std::to_string(port) + ": " +
                                       boost::system::error_code(asio::error::address_in_use).message()),
            warmup + cycles);
#endif

  // The other program still gets what is sent to its port, and the bridge none of it.
  send_datagram(io, port, "#0,1,5.0\n");
  EXPECT_EQ(receive_one(io, *holder), "#0,1,5.0\n");
  EXPECT_EQ(counter.count("127.0.0.1", "#0,1,5.0"), 0u);

  // Once the port is free the retrying bridge takes it.
  holder.reset();
  ASSERT_TRUE(counter.wait_for("INFO", "Listening for UDP data on port " + std::to_string(port), 1));
  send_datagram(io, port, "#0,1,6.0\n");
  EXPECT_TRUE(counter.wait_for("127.0.0.1", "#0,1,6.0", 1));
  listener.stop();
  EXPECT_TRUE(wait_until([&] { return listener.has_finished(); }, 5s));
}

#ifdef __linux__
// A program that asked to share the port (SO_REUSEADDR, as listeners of Expedition's
// broadcasts do) shares it: the bridge, which sets SO_REUSEADDR too, binds beside it and the
// other program keeps its socket. (Linux hands unicast datagrams to the socket bound last.)
TEST(UdpPortFaults, AProgramThatSharesThePortIsJoinedNotDisplaced) {
  asio::io_context io;
  auto holder = other_programs_udp_socket(io, /*shares=*/true);
  const int port = holder->local_endpoint().port();
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  MessageCounter counter;
  ExpeditionLink listener(interpreter, counter.callback(), cycling_timings());
  ASSERT_TRUE(listener.start("127.0.0.1", port, "UDP", port));
  ASSERT_TRUE(counter.wait_for("INFO", "Listening for UDP data on port " + std::to_string(port), 1));
  EXPECT_EQ(holder->local_endpoint().port(), port);
  EXPECT_TRUE(holder->is_open());
  listener.stop();
  EXPECT_TRUE(wait_until([&] { return listener.has_finished(); }, 5s));
}
#endif

// ---- The API port held by another program -----------------------------------------------

std::string get_body(int port, const std::string& path) {
  test::HttpClient client(port);
  const auto result = client.get(path);
  return result ? result->body : "(no answer: " + client.error() + ")";
}

struct ApiPortCase {
  const char* name;
  OtherHttpProgram::Options other;
  const char* bridge_host;
};

void PrintTo(const ApiPortCase& c, std::ostream* os) { *os << c.name; }

class ApiPortFaults : public ::testing::TestWithParam<ApiPortCase> {};

TEST_P(ApiPortFaults, TheBridgeDoesNotStartAndTheOtherProgramKeepsServing) {
  const ApiPortCase& c = GetParam();
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  const auto app = create_watch_api(store);
  std::optional<OtherHttpProgram> other(std::in_place, c.other);
  const int port = other->port();
  ASSERT_EQ(get_body(port, "/status"), "holder");

  // Tried again and again (the operator pressing Start): each attempt fails and leaks
  // nothing, and the other program answers every request in between.
  Figures before;
  const std::size_t kAttempts = cycle_count(100);
  for (std::size_t i = 0; i < kAttempts + 5; ++i) {
    if (i == 5) before = figures_now();
    ApiServer server(app, c.bridge_host, port);
    ASSERT_FALSE(server.start()) << "attempt " << i;
    EXPECT_FALSE(server.is_serving());
  }
  expect_flat(std::string("API port held, ") + c.name, before, figures_now(), kAttempts, 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(get_body(port, "/status"), "holder") << "request " << i;

  // Once the other program has gone, the same port serves the watch.
  other.reset();
  ApiServer server(app, c.bridge_host, port);
  ASSERT_TRUE(server.start());
  EXPECT_NE(get_body(port, "/status").find("\"connected\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    HeldPorts, ApiPortFaults,
    ::testing::Values(
        ApiPortCase{"plain socket on loopback", {"127.0.0.1", false, false}, "127.0.0.1"},
        ApiPortCase{"plain socket on loopback, bridge on all", {"127.0.0.1", false, false},
                    "0.0.0.0"},
        ApiPortCase{"SO_REUSEADDR on all, bridge on loopback", {"0.0.0.0", true, false},
                    "127.0.0.1"},
        ApiPortCase{"SO_REUSEADDR on all", {"0.0.0.0", true, false}, "0.0.0.0"},
        ApiPortCase{"SO_REUSEADDR and SO_REUSEPORT on all", {"0.0.0.0", true, true}, "0.0.0.0"}),
    [](const ::testing::TestParamInfo<ApiPortCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

// ---- A read-only configuration folder ---------------------------------------------------

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> folder_listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class ReadOnlyConfigFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeConfig config = default_config();
    config["api_port"] = "6001";
    config["use_boatlengths"] = true;
    ASSERT_TRUE(save_config(folder_, config));
    test::write_text_file(get_channels_path(folder_),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- mine -->\n<channels>\n"
                          "  <ch id=\"1\" name=\"Boat speed\" colour=\"G\" precision=\"2\"/>\n"
                          "</channels>\n");
    config_before_ = file_bytes(get_config_path(folder_));
    channels_before_ = file_bytes(get_channels_path(folder_));
    listing_before_ = folder_listing(folder_);
  }
  // The files of the folder made in SetUp.
  void expect_files_intact() {
    EXPECT_EQ(file_bytes(folder_ / "config.json"), config_before_);
    EXPECT_EQ(file_bytes(folder_ / "channels.xml"), channels_before_);
    EXPECT_EQ(folder_listing(folder_), listing_before_) << "no temporary file is left";
  }

  test::TempDir temp_;
  const fs::path folder_ = temp_.path() / "Norrow Marine" / "Kestrova3 Bridge";
  std::string config_before_;
  std::string channels_before_;
  std::set<std::string> listing_before_;
  ChannelCatalogue catalogue_;
};

TEST_F(ReadOnlyConfigFolder, EverySaveFailsAndBothFilesStayIntactByteForByte) {
  ReadOnlyFolder read_only(folder_);
  if (!read_only.holds()) GTEST_SKIP() << "this file system cannot make a folder read-only for us";

  BridgeConfig changed = load_config(folder_);
  changed["api_port"] = "7001";
  changed["manual_magvar"] = std::string(100000, '9');  // larger than the old file
  EXPECT_FALSE(save_config(folder_, changed));
  EXPECT_EQ(kv3::save_channels_to_xml(folder_, {ChannelDefinition{1, "Changed"}}),
            SaveChannelsResult::write_failed);
  EXPECT_FALSE(reset_channels_to_defaults(folder_));
  expect_files_intact();

  // What is stored is still read as it stands.
  EXPECT_EQ(config_text(load_config(folder_), "api_port"), "6001");
  kv3::reload_channels(folder_, catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names, (std::map<ChannelNumber, std::string>{{1, "Boat speed"}}));
  EXPECT_EQ(catalogue_.snapshot().colors.at(1), "green");
  expect_files_intact();
}

TEST_F(ReadOnlyConfigFolder, AFirstRunUnderAReadOnlyFolderKeepsTheDefaultsAndMakesNothing) {
  // A fresh machine whose ProgramData cannot be written: no folder, no files.
  test::TempDir other;
  const fs::path fresh = other.path() / "Norrow Marine" / "Kestrova3 Bridge";
  ReadOnlyFolder read_only(other.path());
  if (!read_only.holds()) GTEST_SKIP() << "this file system cannot make a folder read-only for us";

  EXPECT_EQ(load_config(fresh), default_config());
  EXPECT_FALSE(save_config(fresh, default_config()));
  kv3::reload_channels(fresh, catalogue_);
  EXPECT_FALSE(catalogue_.snapshot().names.empty()) << "the default table is read in place";
  EXPECT_TRUE(folder_listing(other.path()).empty());
  expect_files_intact();  // the other folder's files, untouched
}

}  // namespace
}  // namespace kv3
