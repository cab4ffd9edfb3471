// The Bridge announces the watch API from Start to Stop: what it asks the announcer for
// (the web service on the KV3 Port, on which interfaces), when it withdraws it, and how the
// announcer's reports reach the events. The announcer here records instead of multicasting.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "bridge/bridge.h"
#include "kv3_version.h"
#include "signalk/signalk_self.h"
#include "support/announces_nothing.h"
#include "support/end_to_end_support.h"
#include "support/temp_dir.h"

namespace kv3 {
namespace {

// What the Bridge asked for, in order: "announce {port} on {index}" / "withdraw".
struct AnnouncerLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<ServiceDescription> services;  // of the latest announce
  AnnouncerEvents events;                    // the Bridge's, to report through
  Announcement current;
};

class RecordingAnnouncer : public ServiceAnnouncer {
 public:
  explicit RecordingAnnouncer(AnnouncerLog& log) : log_(log) {}
  void announce(const std::vector<ServiceDescription>& services,
                std::uint32_t interface_index) override {
    std::lock_guard lock(log_.mutex);
    log_.calls.push_back("announce " + std::to_string(services.at(0).port) + " on " +
                         std::to_string(interface_index));
    log_.services = services;
  }
  void withdraw() override {
    std::lock_guard lock(log_.mutex);
    log_.calls.push_back("withdraw");
  }
  Announcement current() const override {
    std::lock_guard lock(log_.mutex);
    return log_.current;
  }

 private:
  AnnouncerLog& log_;
};

class Events final : public BridgeEvents {
 public:
  void log_line(const std::string& message) override { add("line " + message); }
  void link_report(const std::string& source, const std::string& message) override {
    if (source == "INFO" && message.find("Expedition") == std::string::npos &&
        message.find("Reconnecting") == std::string::npos) {
      add("[INFO] " + message);
    }
  }
  void request_line(const std::string&) override {}
  void statistics_changed() override {}
  void run_state_changed() override {
    std::lock_guard lock(mutex_);
    ++changes_;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  void add(std::string text) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(text));
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
  int changes_ = 0;
};

class BridgeAnnouncing : public testing::Test {
 protected:
  BridgeAnnouncing() {
    settings_.expedition_ip = "127.0.0.1";
    settings_.expedition_port = std::to_string(test::unused_tcp_port());
    settings_.api_port = another_port();
  }

  std::string another_port() const {
    std::string port;
    do {
      port = std::to_string(test::unused_tcp_port());
    } while (port == settings_.api_port || port == settings_.expedition_port);
    return port;
  }

  BridgeOptions options() {
    BridgeOptions options;
    options.make_announcer = [this](AnnouncerEvents events) {
      log_.events = std::move(events);
      ++made_;
      return std::make_unique<RecordingAnnouncer>(log_);
    };
    return options;
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(log_.mutex);
    return log_.calls;
  }

  test::TempDir dir_;
  AnnouncerLog log_;
  int made_ = 0;
  Events events_;
  BridgeSettings settings_;
  Bridge bridge_{dir_.path(), &events_, options()};
};

TEST_F(BridgeAnnouncing, AnnouncesTheKv3PortFromStartToStopAndAgainAfterAPortChange) {
  settings_.api_ip = "0.0.0.0";
  ASSERT_TRUE(bridge_.start(settings_).running());
  EXPECT_EQ(calls(), std::vector<std::string>{"announce " + settings_.api_port + " on 0"});
  // The web service, and Signal K's two on the same port with this vessel's id.
  const std::string name = bridge_service_name(local_host_name());
  const int port = std::stoi(settings_.api_port);
  const std::string self = signalk_self_urn(dir_.path());
  EXPECT_EQ(log_.services,
            (std::vector<ServiceDescription>{watch_http_service(name, port),
                                             signalk_http_service(name, port, self, VERSION),
                                             signalk_ws_service(name, port, self, VERSION)}));

  bridge_.stop();
  const std::string first = settings_.api_port;
  settings_.api_port = another_port();
  ASSERT_TRUE(bridge_.start(settings_).running());
  bridge_.stop_link();  // the program closing withdraws too
  EXPECT_EQ(calls(), (std::vector<std::string>{"announce " + first + " on 0", "withdraw",
                                               "announce " + settings_.api_port + " on 0",
                                               "withdraw"}));
  EXPECT_EQ(made_, 1);  // one announcer for the program's life
}

TEST_F(BridgeAnnouncing, ALoopbackAddressIsAnnouncedNowhereAndSaysNothing) {
  for (const char* address : {"127.0.0.1", "localhost"}) {
    settings_.api_ip = address;
    ASSERT_TRUE(bridge_.start(settings_).running()) << address;
    bridge_.stop();
  }
  EXPECT_EQ(made_, 0);
  for (const std::string& seen : events_.seen()) {
    EXPECT_EQ(seen.find("[INFO]"), std::string::npos) << seen;
  }
}

TEST_F(BridgeAnnouncing, NothingIsAnnouncedWhenTheKv3PortIsTakenByAnotherProgram) {
  ApiServer other(create_watch_api(bridge_.data_store()), "0.0.0.0", std::stoi(another_port()));
  ASSERT_TRUE(other.start());  // another program on the port
  settings_.api_ip = "0.0.0.0";
  settings_.api_port = std::to_string(other.port());
  const StartResult result = bridge_.start(settings_);
  ASSERT_TRUE(result.running());
  ASSERT_EQ(result.api_server, ApiServerStart::not_bound);
  EXPECT_TRUE(calls().empty());
}

TEST_F(BridgeAnnouncing, TheAnnouncersReportsReachTheEventsAfterTheStartLines) {
  settings_.api_ip = "0.0.0.0";
  ASSERT_TRUE(bridge_.start(settings_).running());
  ASSERT_TRUE(log_.events.info && log_.events.changed);
  log_.events.info("Not announced on the network (DNS-SD): no responder");
  const int before = events_.changes();
  {
    std::lock_guard lock(log_.mutex);
    log_.current = {true, "Kestrova3 Bridge on navpc (2)", "navpc.local"};
  }
  log_.events.changed();
  EXPECT_EQ(events_.changes(), before + 1);
  EXPECT_EQ(bridge_.announcement().service_name, "Kestrova3 Bridge on navpc (2)");
  const auto seen = events_.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2], "line KV3 API started on http://0.0.0.0:" + settings_.api_port);
  EXPECT_EQ(seen.back(), "[INFO] Not announced on the network (DNS-SD): no responder");
}

// The default settings (the watch API on every interface, 0.0.0.0) on ports nothing holds.
BridgeSettings default_settings_on_free_ports() {
  BridgeSettings settings;
  settings.expedition_port = std::to_string(test::unused_tcp_port());
  do {
    settings.api_port = std::to_string(test::unused_tcp_port());
  } while (settings.api_port == settings.expedition_port);
  return settings;
}

long info_lines(const std::vector<std::string>& seen) {
  return std::count_if(seen.begin(), seen.end(),
                       [](const std::string& line) { return line.starts_with("[INFO] "); });
}

// A test program's Bridge on every interface, with the platform's announcer: nothing goes
// on the machine's network, and the INFO line says so as the platform's would. A test that
// asks gets the system's announcer, for as long as it asks.
TEST(TestProgramAnnouncer, AnnouncesNothingUntilATestAsksForTheSystemsOwn) {
  test::TempDir dir;
  Events events;
  Bridge bridge(dir.path(), &events);
  const BridgeSettings settings = default_settings_on_free_ports();
  ASSERT_EQ(settings.api_ip, "0.0.0.0");
  ASSERT_TRUE(bridge.start(settings).running());
  const auto seen = events.seen();
  EXPECT_EQ(info_lines(seen), 1);
  EXPECT_EQ(seen.back(), "[INFO] " + not_announced_text(test::TEST_NOT_ANNOUNCED_REASON));
  EXPECT_FALSE(bridge.announcement().announced);
  bridge.stop();

  const auto kind = [](const std::unique_ptr<ServiceAnnouncer>& made) {
    return std::type_index(typeid(*made));
  };
  const auto system = kind(make_system_announcer({}));
  EXPECT_EQ(kind(make_platform_announcer({})), std::type_index(typeid(NullAnnouncer)));
  {
    test::SystemAnnouncing asked;
    EXPECT_EQ(kind(make_platform_announcer({})), system);
  }
  EXPECT_EQ(kind(make_platform_announcer({})), std::type_index(typeid(NullAnnouncer)));
}

// The platform's own announcer where it has no responder to announce through (Linux: no
// D-Bus system bus; Windows: no DnsServiceRegister, as under wine): Start succeeds, serves,
// and one INFO line says why nothing is announced.
TEST(PlatformAnnouncerWithoutResponder, StartServesAndSaysSoInOneInfoLine) {
#ifdef _WIN32
  HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
  const bool registers = dnsapi && GetProcAddress(dnsapi, "DnsServiceRegister");
  if (dnsapi) FreeLibrary(dnsapi);
  if (registers) GTEST_SKIP() << "this Windows announces: no test does that on its network";
  const std::string why = "this Windows has no DNS-SD service registration";
#else
  test::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kv3-no-bus");
  const std::string why = "the D-Bus system bus";
#endif
  test::SystemAnnouncing system_announcer;  // which has nothing to announce through here
  test::TempDir dir;
  Events events;
  Bridge bridge(dir.path(), &events);
  const StartResult result = bridge.start(default_settings_on_free_ports());  // 0.0.0.0
  ASSERT_TRUE(result.running());
  EXPECT_EQ(result.api_server, ApiServerStart::started);
  const auto seen = events.seen();
  EXPECT_EQ(info_lines(seen), 1);
  EXPECT_TRUE(seen.back().starts_with("[INFO] Not announced on the network (DNS-SD): " + why))
      << seen.back();
  EXPECT_FALSE(bridge.announcement().announced);
  bridge.stop();
}

}  // namespace
}  // namespace kv3
