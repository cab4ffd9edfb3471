// The bridge without a window: settings read with the window's fall-backs and saved with
// the store's overrides, the Start sequence (checks, lines, link, API servers), Stop, and
// the events from its threads. Real sockets on 127.0.0.1, a temporary configuration folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "files/config.h"
#include "files/paths.h"
#include "protocol/expedition_protocol.h"
#include "sim/sim_tcp_server.h"
#include "support/end_to_end_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

// Settings{.expedition_port = ...} leaves the others at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kv3 {
namespace {

using test::wait_until;

// Every event, kept in arrival order. Any thread.
class RecordedEvents final : public BridgeEvents {
 public:
  void log_line(const std::string& message) override { add(lines_, message); }
  void link_report(const std::string& source, const std::string& message) override {
    add(reports_, "[" + source + "] " + message);
  }
  void request_line(const std::string& line) override { add(requests_, line); }
  bool shows_request_lines() const override { return shows_lines.load(); }
  void statistics_changed() override {
    std::lock_guard lock(mutex_);
    ++statistics_;
  }
  void run_state_changed() override {
    std::lock_guard lock(mutex_);
    ++run_states_;
  }

  std::vector<std::string> lines() const { return copy(lines_); }
  std::vector<std::string> reports() const { return copy(reports_); }
  std::vector<std::string> requests() const { return copy(requests_); }
  int statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
  }
  int run_states() const {
    std::lock_guard lock(mutex_);
    return run_states_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    reports_.clear();
    requests_.clear();
  }
  std::atomic<bool> shows_lines{true};

 private:
  void add(std::vector<std::string>& to, const std::string& text) {
    std::lock_guard lock(mutex_);
    to.push_back(text);
  }
  std::vector<std::string> copy(const std::vector<std::string>& from) const {
    std::lock_guard lock(mutex_);
    return from;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> lines_, reports_, requests_;
  int statistics_ = 0;
  int run_states_ = 0;
};

// A temporary configuration folder for one Bridge.
class TempProgramData {
 public:
  const std::filesystem::path& config_dir() const { return dir_.path(); }
  void write_config(const std::string& json) const {
    test::write_text_file(get_config_path(config_dir()), json);
  }
  nlohmann::ordered_json read_config() const {
    return nlohmann::ordered_json::parse(test::read_text_file(get_config_path(config_dir())));
  }

 private:
  test::TempDir dir_;
};

// --- Settings -------------------------------------------------------------------------

TEST(BridgeSettings, OddFilesGiveTheWindowsFallBacks) {
  const struct {
    const char* file;
    BridgeSettings expected;
  } cases[] = {
      {"", {}},
      {"[1, 2]", {}},
      {R"({"expedition_port": 6010, "auto_start": "yes", "expedition_protocol": " udp",
           "expedition_ip": null, "boatlength_m": 20, "convert_bearings": 1})",
       {.expedition_port = "6010", .boatlength_m = "20"}},
      {R"({"expedition_protocol": "udp"})", {.expedition_protocol = "UDP"}},
      {R"({"expedition_protocol": "Udp"})", {.expedition_protocol = "UDP"}},
      {R"({"expedition_protocol": "bogus"})", {}},
      {R"({"expedition_protocol": "UDP", "use_manual_magvar": true, "manual_magvar": "east",
           "channel_precision": {"x": 1, "12": "2", "13": 1.5, "14": -1, "5": 2, "7": 0}})",
       {.expedition_protocol = "UDP", .use_manual_magvar = true, .manual_magvar = "east",
        .channel_precision = {{5, 2}, {7, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempProgramData data;
    data.write_config(c.file);
    Bridge bridge(data.config_dir());
    EXPECT_EQ(bridge.load_settings(), c.expected);
    EXPECT_EQ(bridge.data_store().get_all_channel_precisions(), c.expected.channel_precision);
  }
}

// A file that cannot be taken at all: the defaults, a copy kept before any save writes
// over it, and the line that says so; without a copy, no save.
TEST(BridgeSettings, AnUnreadableFileIsKeptOrNeverSavedOver) {
  {
    TempProgramData data;
    data.write_config("{\"api_port\": oops");
    Bridge bridge(data.config_dir());
    EXPECT_EQ(bridge.load_settings(), BridgeSettings{});
    EXPECT_EQ(bridge.load_error(),
              "ERROR: config.json could not be read; the default settings are used and the "
              "file was kept as config.json.unreadable");
    EXPECT_EQ(test::read_text_file(get_unreadable_config_path(data.config_dir())), "{\"api_port\": oops");
    EXPECT_TRUE(bridge.save_settings());
    EXPECT_EQ(data.read_config()["api_port"], "5001");
  }
  {
    TempProgramData data;
    data.write_config("not json");
    std::filesystem::create_directories(get_unreadable_config_path(data.config_dir()) / "in the way");
    Bridge bridge(data.config_dir());
    bridge.load_settings();
    EXPECT_EQ(bridge.load_error(),
              "ERROR: config.json could not be read or copied; the default settings are used "
              "and will not be saved over it");
    EXPECT_FALSE(bridge.save_settings());
    EXPECT_EQ(test::read_text_file(get_config_path(data.config_dir())), "not json");
  }
  TempProgramData data;
  data.write_config("{}");
  Bridge bridge(data.config_dir());
  bridge.load_settings();
  EXPECT_EQ(bridge.load_error(), "");
}

TEST(BridgeSettings, TypedUnitTextsThatAreNotNumbersGiveTheStoreTheFallBack) {
  EXPECT_EQ(setting_value(" 12.5 ", 15.0), 12.5);
  for (const char* text : {"abc", "", "inf", "-infinity", "nan", "1,5"}) {
    EXPECT_EQ(setting_value(text, 15.0), 15.0) << text;
  }
}

TEST(BridgeSettings, SaveWritesTheKeptSettingsWithTheStoresOverrides) {
  TempProgramData data;
  data.write_config(R"({"api_port": "6001", "unknown": 1, "channel_precision": {"5": 2}})");
  Bridge bridge(data.config_dir());
  BridgeSettings settings = bridge.load_settings();
  EXPECT_EQ(settings.api_port, "6001");
  settings.expedition_ip = "10.0.0.7";
  settings.boatlength_m = "abc";
  bridge.set_settings(settings);
  bridge.data_store().set_all_channel_precisions({{1, 0}, {9, 1}});
  ASSERT_TRUE(bridge.save_settings());
  const auto saved = data.read_config();
  std::vector<std::string> keys;
  for (const auto& item : saved.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "expedition_ip", "expedition_port", "expedition_protocol",
                      "expedition_tx_port", "api_ip", "api_port", "auto_start",
                      "use_boatlengths", "boatlength_m", "convert_bearings", "use_manual_magvar",
                      "manual_magvar", "convert_depth_feet", "channel_precision"}));
  EXPECT_EQ(saved["expedition_ip"], "10.0.0.7");
  EXPECT_EQ(saved["api_port"], "6001");
  EXPECT_EQ(saved["boatlength_m"], "abc");
  EXPECT_EQ(saved["channel_precision"], nlohmann::ordered_json::parse(R"({"1": 0, "9": 1})"));
}

// --- Start and Stop ---------------------------------------------------------------------

class BridgeStart : public ::testing::Test {
 protected:
  BridgeStart() {
    settings_.expedition_ip = "127.0.0.1";
    settings_.expedition_port = std::to_string(test::unused_tcp_port());
    settings_.expedition_tx_port = std::to_string(test::unused_udp_port());
    settings_.api_ip = "127.0.0.1";
    settings_.api_port = another_port();
  }

  // A free TCP port that is neither the Rx Port nor the KV3 Port of the settings: two
  // look-ups can give the same port, and Start refuses equal ports.
  std::string another_port() const {
    std::string port;
    do {
      port = std::to_string(test::unused_tcp_port());
    } while (port == settings_.api_port || port == settings_.expedition_port);
    return port;
  }

  BridgeSettings with(void (*change)(BridgeSettings&)) const {
    BridgeSettings s = settings_;
    change(s);
    return s;
  }

  static BridgeOptions quick() {
    BridgeOptions options;
    options.link_timings.retry_pause = std::chrono::milliseconds(50);
    return options;
  }

  TempProgramData data_;
  RecordedEvents events_;
  BridgeSettings settings_;
  Bridge bridge_{data_.config_dir(), &events_, quick()};
};

TEST_F(BridgeStart, TcpStartConnectsServesAndSaysSo) {
  const StartResult result = bridge_.start(settings_);
  EXPECT_FALSE(result.refusal);
  EXPECT_TRUE(result.running());
  EXPECT_EQ(result.api_server, ApiServerStart::started);
  EXPECT_TRUE(bridge_.is_running());
  EXPECT_EQ(events_.lines(),
            (std::vector<std::string>{
                "Connecting to Expedition at 127.0.0.1:" + settings_.expedition_port,
                "KV3 API started on http://127.0.0.1:" + settings_.api_port}));
  const auto response = test::http_get(std::stoi(settings_.api_port), "/status");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  ASSERT_TRUE(wait_until([&] { return events_.requests().size() >= 2; }));
  EXPECT_TRUE(events_.requests()[0].ends_with("GET /status -> 200"));

  events_.clear();
  bridge_.stop();
  EXPECT_FALSE(bridge_.is_running());
  EXPECT_EQ(events_.lines(), std::vector<std::string>{"Server stopped"});
  // The watch keeps being served after Stop.
  EXPECT_TRUE(test::http_get(std::stoi(settings_.api_port), "/watch"));
}

TEST_F(BridgeStart, UdpStartNamesThePortsAndAddsTheNoteForThisMachine) {
  settings_.expedition_protocol = "UDP";
  for (const std::string address : {"127.0.0.1", " LocalHost ", "", "192.0.2.44"}) {
    SCOPED_TRACE(address);
    settings_.expedition_ip = address;
    events_.clear();
    ASSERT_TRUE(bridge_.start(settings_).running());
    std::vector<std::string> expected = {"Listening for Expedition UDP data on port " +
                                         settings_.expedition_port + ", sending requests to " +
                                         address + ":" + settings_.expedition_tx_port};
    if (address != "192.0.2.44") {
      expected.push_back(
          "NOTE: Expedition ignores UDP sent from its own PC, so User channel names cannot be "
          "fetched. Set them in the channel editor, or use TCP when Expedition is on this PC.");
    }
    expected.push_back("KV3 API started on http://127.0.0.1:" + settings_.api_port);
    EXPECT_EQ(events_.lines(), expected);
    bridge_.stop_link();
  }
}

TEST(BridgeOptionsTest, TheCallerDecidesWhichAddressesNameThisMachine) {
  TempProgramData data;
  RecordedEvents events;
  BridgeOptions options;
  options.is_local_address = [](const std::string& address) { return address == "10.1.1.1"; };
  Bridge bridge(data.config_dir(), &events, options);
  BridgeSettings settings;
  settings.expedition_protocol = "UDP";
  settings.expedition_ip = "10.1.1.1";
  settings.expedition_port = std::to_string(test::unused_udp_port());
  settings.expedition_tx_port = std::to_string(test::unused_udp_port());
  settings.api_ip = "127.0.0.1";
  settings.api_port = std::to_string(test::unused_tcp_port());
  ASSERT_TRUE(bridge.start(settings).running());
  ASSERT_EQ(events.lines().size(), 3u);
  EXPECT_TRUE(events.lines()[1].starts_with("NOTE: "));
}

TEST_F(BridgeStart, ChecksRefuseWithTheLineAndBoxAndStartNothing) {
  const WarningBox api_box{"Port Conflict",
                           "The Expedition port and Broadcast port are both set to 5010.\n\n"
                           "These must be different. Please change one of them."};
  const WarningBox tx_box{
      "Port Conflict",
      "The Expedition Port and Tx Port are both set to 5011.\n\n"
      "In UDP mode Expedition must receive on a different port to the one it sends on, "
      "otherwise it receives its own data and the Bridge gets nothing.\n\n"
      "Set Tx Port to Expedition's \"Port Rx\" (e.g. 5011) and Port to Expedition's "
      "\"Port Tx\" (e.g. 5010)."};
  const struct {
    const char* name;
    void (*change)(BridgeSettings&);
    std::string message;
    std::optional<WarningBox> box;
  } cases[] = {
      {"rx letters", [](BridgeSettings& s) { s.expedition_port = "abc"; },
       "ERROR: Invalid port number", std::nullopt},
      {"api too large", [](BridgeSettings& s) { s.api_port = "65536"; },
       "ERROR: Invalid port number", std::nullopt},
      {"udp empty tx",
       [](BridgeSettings& s) {
         s.expedition_protocol = "UDP";
         s.expedition_tx_port = "";
       },
       "ERROR: Invalid port number", std::nullopt},
      {"rx is api", [](BridgeSettings& s) { s.expedition_port = s.api_port = " 5010"; },
       "ERROR: Expedition port and Broadcast port are both 5010", api_box},
      {"udp: rx is api and tx",
       [](BridgeSettings& s) {
         s.expedition_protocol = "UDP";
         s.expedition_port = s.api_port = s.expedition_tx_port = "5010";
       },
       "ERROR: Expedition port and Broadcast port are both 5010", api_box},
      {"udp: rx is tx",
       [](BridgeSettings& s) {
         s.expedition_protocol = "UDP";
         s.expedition_port = "5011";
         s.expedition_tx_port = "5011 ";
       },
       "ERROR: Expedition Port and Tx Port are both 5011", tx_box},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(get_channels_path(data_.config_dir()));
    const StartResult result = bridge_.start(with(c.change));
    ASSERT_TRUE(result.refusal);
    EXPECT_EQ(result.refusal->message, c.message);
    EXPECT_EQ(result.refusal->box, c.box);
    EXPECT_FALSE(result.running());
    EXPECT_FALSE(result.api_server);
    EXPECT_FALSE(bridge_.is_running());
    // Refused: the caller logs the line after the box; the catalogue was reloaded anyway.
    EXPECT_TRUE(events_.lines().empty());
    EXPECT_TRUE(std::filesystem::exists(get_channels_path(data_.config_dir())));
  }
  EXPECT_TRUE(bridge_.api_servers().empty());
}

TEST_F(BridgeStart, TcpModeDoesNotReadTheTxPort) {
  settings_.expedition_tx_port = "letters";
  EXPECT_TRUE(bridge_.start(settings_).running());
}

TEST_F(BridgeStart, ApiServersAcrossStarts) {
  ASSERT_EQ(bridge_.start(settings_).api_server, ApiServerStart::started);
  bridge_.stop();
  // The same port again, or a specific address under an all-addresses server: kept.
  EXPECT_EQ(bridge_.start(settings_).api_server, ApiServerStart::already_served);
  bridge_.stop();
  settings_.api_port = another_port();
  settings_.api_ip = "0.0.0.0";
  EXPECT_EQ(bridge_.start(settings_).api_server, ApiServerStart::started);
  bridge_.stop();
  settings_.api_ip = "127.0.0.1";
  EXPECT_EQ(bridge_.start(settings_).api_server, ApiServerStart::already_served);
  EXPECT_EQ(bridge_.api_servers().size(), 2u);
  // Another program's server on a port: this one gives up, and the log says why in the
  // system's words instead of claiming it started.
  ApiServer other(create_watch_api(bridge_.data_store()), "127.0.0.1",
                  std::stoi(another_port()));
  ASSERT_TRUE(other.start());
  settings_.api_port = std::to_string(other.port());
  events_.clear();
  EXPECT_EQ(bridge_.start(settings_).api_server, ApiServerStart::not_bound);
  // The reason is the operating system's own text, whatever its wording.
  const std::vector<std::string> lines = events_.lines();
  const std::string error =
      "ERROR: KV3 API could not listen on 127.0.0.1:" + settings_.api_port + ": ";
  EXPECT_TRUE(lines.back().starts_with(error) && lines.back().size() > error.size())
      << lines.back();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("KV3 API"); }),
            0);
  EXPECT_FALSE(bridge_.run_state().api_serving);
  EXPECT_EQ(bridge_.api_servers().size(), 2u);
  EXPECT_TRUE(other.is_serving());
}

TEST_F(BridgeStart, LinkReportsAndSentencesReachTheEvents) {
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  settings_.expedition_port = std::to_string(expedition.port());
  ASSERT_TRUE(bridge_.start(settings_).running());
  ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
  expedition.send_raw("#0,1,5.43*" + calculate_checksum("0,1,5.43") + "\r\n");
  ASSERT_TRUE(wait_until([&] { return bridge_.data_store().get_status().channel_count > 0; }));
  ASSERT_TRUE(wait_until([&] {
    const auto reports = events_.reports();
    return std::find(reports.begin(), reports.end(),
                     "[127.0.0.1] #0,1,5.43*" + calculate_checksum("0,1,5.43")) != reports.end();
  }));
  EXPECT_EQ(events_.reports().front(),
            "[INFO] Connected to 127.0.0.1:" + settings_.expedition_port);
  // The first report, and the sentence that brought the first channel, refresh the statistics.
  EXPECT_GE(events_.statistics(), 2);
}

// The Statistics panel shows the channel count: sentences that leave it as it was refresh
// nothing, a new channel refreshes it.
TEST_F(BridgeStart, OnlySentencesThatChangeTheChannelCountRefreshTheStatistics) {
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  settings_.expedition_port = std::to_string(expedition.port());
  ASSERT_TRUE(bridge_.start(settings_).running());
  ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
  const auto sentences_seen = [&](std::size_t n) {
    return wait_until([&] { return events_.reports().size() >= n + 1; });  // and "Connected"
  };
  expedition.send_raw("#0,1,5.43\r\n");
  ASSERT_TRUE(sentences_seen(1));
  const int after_first = events_.statistics();
  for (int i = 0; i < 10; ++i) expedition.send_raw("#0,1,5." + std::to_string(i) + "\r\n");
  ASSERT_TRUE(sentences_seen(11));
  EXPECT_EQ(events_.statistics(), after_first);
  expedition.send_raw("#0,1,5.5,2,7.0\r\n");
  ASSERT_TRUE(sentences_seen(12));
  EXPECT_EQ(events_.statistics(), after_first + 1);
}

// Answers reach the events' statistics only when what the panel shows of them changed, and
// their lines only while they are shown; every answer is counted all the same.
TEST_F(BridgeStart, AnswersRefreshTheStatisticsOnlyWhenTheirFiguresChange) {
  WatchApiApp& app = *bridge_.api_app();
  events_.shows_lines = false;
  const int before = events_.statistics();
  for (int i = 0; i < 10; ++i) app.log_request("10.0.0.5", "GET", "/watch", app.watch_data());
  // The first answer leaves "--"; the second gives "0.5s"; the rest change nothing.
  EXPECT_EQ(events_.statistics(), before + 1);
  EXPECT_TRUE(events_.requests().empty());
  EXPECT_TRUE(bridge_.request_statistics().request_interval());

  bridge_.data_store().update_channel_string("BSP", "6.5");
  events_.shows_lines = true;
  app.log_request("10.0.0.5", "GET", "/watch", app.watch_data());  // channels sent: 1
  EXPECT_EQ(events_.statistics(), before + 2);
  EXPECT_EQ(bridge_.request_statistics().api_channels_sent(), 1);
  ASSERT_EQ(events_.requests().size(), 2u);
  EXPECT_EQ(events_.requests()[0], "10.0.0.5 GET /watch -> 200");
}

// 177,000 over-long lines in 10 s once gave 177,000 ERROR lines in the console and the
// service log. The Bridge hands the link's reports on with repeats counted: the line once,
// then "... N more" once a second.
TEST_F(BridgeStart, AFloodOfOneLinkErrorReachesTheEventsOnceWithItsCount) {
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  settings_.expedition_port = std::to_string(expedition.port());
  ASSERT_TRUE(bridge_.start(settings_).running());
  ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
  const std::string too_long(MAX_LINE_BYTES + 1, 'x');
  constexpr int kLines = 200;
  for (int i = 0; i < kLines; ++i) expedition.send_raw(too_long + "\n");
  expedition.send_raw("#0,1,5.43\r\n");
  ASSERT_TRUE(wait_until([&] { return bridge_.data_store().get_channel("BSP").has_value(); }));
  const std::string dropped =
      "[ERROR] Dropped a line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes";
  const auto errors = [&] {
    std::vector<std::string> found;
    for (const auto& report : events_.reports()) {
      if (report.starts_with(dropped)) found.push_back(report);
    }
    return found;
  };
  // Once its second is over, the count comes without another line to carry it.
  ASSERT_TRUE(wait_until([&] { return errors().size() >= 2; }, std::chrono::seconds(5)));
  const std::vector<std::string> lines = errors();
  EXPECT_EQ(lines.front(), dropped);
  EXPECT_LE(lines.size(), 4u) << ::testing::PrintToString(lines);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(dropped + " ... ") && lines[i].ends_with(" more"))
        << lines[i];
  }
  // Sentences are data, never held back.
  const std::vector<std::string> reports = events_.reports();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "[127.0.0.1] #0,1,5.43"), 1);
}

// 1,000 SIGHUPs once sent 1,966 name requests: each reload forgot which User channels had
// been asked for. The reset runs at most once per interval, the latest request winning.
TEST(BridgeReload, ABurstOfReloadsAsksExpeditionForTheNamesOncePerInterval) {
  TempProgramData data;
  RecordedEvents events;
  BridgeOptions options;
  options.name_request_reset_interval = std::chrono::milliseconds(600);
  Bridge bridge(data.config_dir(), &events, options);
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  BridgeSettings settings;
  settings.expedition_ip = "127.0.0.1";
  settings.expedition_port = std::to_string(expedition.port());
  settings.api_ip = "127.0.0.1";
  do {
    settings.api_port = std::to_string(test::unused_tcp_port());
  } while (settings.api_port == settings.expedition_port);
  ASSERT_TRUE(bridge.start(settings).running());
  ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
  const auto requests = [&] {
    std::size_t n = 0;
    for (const auto& line : expedition.received_lines()) {
      n += line.line.starts_with("#S,GETCHANNELNAME,172") ? 1 : 0;
    }
    return n;
  };
  expedition.send_raw("#0,172,1.5\r\n");
  ASSERT_TRUE(wait_until([&] { return requests() == 1; }));
  expedition.send_raw("#S,CHANNELNAME,172,x,Jib\r\n");
  ASSERT_TRUE(wait_until([&] { return bridge.catalogue().lookup_channel_name(172) == "Jib"; }));

  // 1,000 reloads while the data goes on: the names are asked for again once, when the
  // interval of the Start's own reset is over, not once per reload.
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    bridge.reload_channels();
    if (i % 20 == 0) expedition.send_raw("#0,172,1.5\r\n");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < deadline) {
    expedition.send_raw("#0,172,1.5\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // However fast the reloads ran (a sanitizer slows them): at most one reset per interval,
  // each asking once, and the retry every CHANNEL_NAME_RETRY_SECS of one unanswered request.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double bound = 1 + (seconds / 0.6 + 1) + (seconds / CHANNEL_NAME_RETRY_SECS + 1);
  EXPECT_GE(requests(), 2u) << "the reset asked for during the interval came after it";
  EXPECT_LE(static_cast<double>(requests()), bound) << seconds << " s";
}

// What the window's state line reads: waiting until the first sentence of this Start, the
// latest two link reports of this Start only, all gone at Stop.
TEST_F(BridgeStart, RunStateFollowsTheLinkOfThisStart) {
  EXPECT_EQ(bridge_.run_state().running, false);
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  settings_.expedition_port = std::to_string(expedition.port());
  ASSERT_TRUE(bridge_.start(settings_).running());
  RunState state = bridge_.run_state();
  EXPECT_TRUE(state.running);
  EXPECT_TRUE(state.api_serving);
  EXPECT_FALSE(state.sentence_seen);
  EXPECT_EQ(bridge_.api_url(), "http://127.0.0.1:" + settings_.api_port);
  const std::string connected = "[INFO] Connected to 127.0.0.1:" + settings_.expedition_port;
  ASSERT_TRUE(wait_until([&] { return !bridge_.link_messages().empty(); }));
  EXPECT_EQ(bridge_.link_messages(), std::vector<std::string>{connected});
  // The link reports the connection before the simulator has accepted it; sentences sent
  // before that reach no one.
  ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
  const int before = events_.run_states();
  for (int i = 0; i < 3; ++i) {
    expedition.send_raw("#0,1,5.43*" + calculate_checksum("0,1,5.43") + "\r\n");
  }
  ASSERT_TRUE(wait_until([&] { return bridge_.run_state().sentence_seen; }));
  EXPECT_TRUE(bridge_.run_state().store_connected);
  ASSERT_TRUE(wait_until([&] { return events_.run_states() > before; }));
  // Expedition goes: the reports that say why are kept, the oldest dropped past two.
  expedition.stop();
  ASSERT_TRUE(wait_until([&] {
    const auto messages = bridge_.link_messages();
    return messages.size() == Bridge::LINK_MESSAGES_KEPT && messages.front() != connected;
  })) << ::testing::PrintToString(bridge_.link_messages());
  bridge_.stop();
  EXPECT_FALSE(bridge_.run_state().running);
  EXPECT_TRUE(bridge_.link_messages().empty());
  EXPECT_EQ(bridge_.api_url(), "");
  // The next Start waits for its own first sentence.
  settings_.expedition_port = another_port();
  ASSERT_TRUE(bridge_.start(settings_).running());
  EXPECT_FALSE(bridge_.run_state().sentence_seen);
}

TEST_F(BridgeStart, StartWhileRunningReplacesTheLink) {
  ASSERT_TRUE(bridge_.start(settings_).running());
  ASSERT_TRUE(bridge_.start(settings_).running());
  EXPECT_TRUE(bridge_.is_running());
  bridge_.stop_link();
  EXPECT_FALSE(bridge_.is_running());
}

TEST(BridgeLifetime, GoesWhileDataAndRequestsFlow) {
  TempProgramData data;
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  RecordedEvents events;
  BridgeSettings settings;
  settings.expedition_port = std::to_string(expedition.port());
  settings.api_ip = "127.0.0.1";
  settings.api_port = std::to_string(test::unused_tcp_port());
  std::atomic<bool> polling{true};
  std::thread watch;
  {
    Bridge bridge(data.config_dir(), &events);
    ASSERT_TRUE(bridge.start(settings).running());
    watch = std::thread([&, port = std::stoi(settings.api_port)] {
      test::HttpClient client(port, std::chrono::seconds(1));
      while (polling) client.get("/watch");
    });
    ASSERT_TRUE(wait_until([&] { return expedition.client_count() == 1; }));
    for (int i = 0; i < 200; ++i) expedition.send_raw("#0,1,5." + std::to_string(i) + "\r\n");
    ASSERT_TRUE(wait_until([&] { return events.requests().size() > 20; }));
  }
  polling = false;
  watch.join();
}

}  // namespace
}  // namespace kv3
