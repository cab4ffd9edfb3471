// The bridge as browsers on the boat's network see it, with a real Avahi daemon and
// avahi-browse. Multicast stays on loopback in a namespace of its own: the cases named
// OnTheNetwork and WithoutAvahiDaemon run inside tests/core/discovery/mdns_sandbox.sh (with
// and without its Avahi daemon) and skip elsewhere; WithoutDBus runs anywhere, on a D-Bus
// address where nothing listens.

#include <gtest/gtest.h>

#include <net/if.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "browser/child_process.h"
#include "bridge/bridge.h"
#include "discovery/avahi_announcer.h"
#include "support/announces_nothing.h"
#include "support/end_to_end_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kv3 {
namespace {

using test::wait_until;

// One resolved service as `avahi-browse -rtp` prints it.
struct Browsed {
  // Kept as the interface's name ("lo"), not its index.
  std::string interface;
  std::string name;
  std::string host;
  int port = 0;
  std::vector<std::string> txt;
};

// avahi-browse -p writes some characters of names as \DDD (decimal).
std::string unescaped(const std::string& text) {
  // Turns each backslash with three digits after it back into one byte: "navpc\032x" becomes
  // "navpc x", as "032" is read as decimal 32, a space. A character of several bytes comes back
  // byte by byte. A backslash without three digits after it is kept as it stands.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The TXT field: "key=value" "key=value" ...
std::vector<std::string> txt_items(const std::string& field) {
  // Takes what stands between each pair of quotes, so blanks inside a value survive:
  // "roles=master, main" stays one item. An empty field gives no items, and a quote that is never
  // closed ends the list.
  std::vector<std::string> items;
  std::size_t at = 0;
  while ((at = field.find('"', at)) != std::string::npos) {
    const std::size_t end = field.find('"', at + 1);
    if (end == std::string::npos) break;
    items.push_back(field.substr(at + 1, end - at - 1));
    // Moves past the closing quote; otherwise it would be taken for the next opening one.
    at = end + 1;
  }
  return items;
}

// Cuts the line into at most `fields` pieces, the last of which keeps any further separators:
// "a;b;c" with 2 fields gives "a" and "b;c". This way a semicolon inside the TXT field does not
// cut it short. A line with too few separators gives fewer pieces, so callers check the size.
std::vector<std::string> split(const std::string& line, char by, std::size_t fields) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < fields) {
    const std::size_t next = line.find(by, at);
    if (next == std::string::npos) break;
    out.push_back(line.substr(at, next - at));
    at = next + 1;
  }
  out.push_back(line.substr(at));
  return out;
}

// Every resolved service of `type` that the sandbox's daemon knows of now.
std::vector<Browsed> browse(const std::string& type) {
  std::vector<Browsed> found;
  // -r resolves each service, -t ends the program once the known ones are listed, so the read loop
  // below finishes, and -p prints the fields separated by semicolons.
  FILE* pipe = popen(("avahi-browse -rtp " + type + " 2>/dev/null").c_str(), "r");
  if (!pipe) return found;
  char buffer[4096];
  while (fgets(buffer, sizeof(buffer), pipe)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // =;interface;protocol;name;type;domain;host;address;port;txt
    const auto fields = split(line, ';', 10);
    // Only "=" lines are resolved; the "+" lines that report a service found have no host, port or
    // TXT. The size check guards the indexing up to field 9.
    if (fields.size() < 10 || fields[0] != "=") continue;
    // Protocol and address are dropped, so a service resolved over both IPv4 and IPv6 would be
    // listed twice.
    found.push_back({fields[1], unescaped(fields[3]), fields[6], std::atoi(fields[8].c_str()),
                     txt_items(fields[9])});
  }
  pclose(pipe);
  return found;
}

// The whole name must match, so the numbered "... (2)" is not counted as the plain name. Each call
// runs avahi-browse anew, which lets the tests poll it through wait_until.
std::vector<Browsed> browse_named(const std::string& type, const std::string& name) {
  std::vector<Browsed> named;
  for (Browsed& service : browse(type)) {
    if (service.name == name) named.push_back(std::move(service));
  }
  return named;
}

// Both variables must be set, and the second must be exactly "1" or "0". A test for one kind of
// sandbox is therefore skipped in the other kind, and outside both.
bool inside_sandbox(bool with_avahi) {
  const char* inside = std::getenv("KV3_MDNS_SANDBOX");
  const char* avahi = std::getenv("KV3_MDNS_SANDBOX_AVAHI");
  return inside && std::string(inside) == "inside" && avahi &&
         std::string(avahi) == (with_avahi ? "1" : "0");
}

std::string our_name() { return bridge_service_name(local_host_name()); }
std::string our_host() {
  const std::string host = local_host_name();
  // Without a dot, find gives npos and the whole name is kept: "navpc" and "navpc.lan" both become
  // "navpc.local".
  return host.substr(0, host.find('.')) + ".local";
}

// kv3_bridged on its own configuration folder, its log in a file.
class Bridged {
 public:
  Bridged(const std::string& api_ip, int api_port,
          std::map<std::string, std::string> env = {}) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // process starts and reads it. Both ports are written as JSON strings.
    std::ofstream(dir_.path() / "config.json")
        << R"({"api_ip": ")" << api_ip << R"(", "api_port": ")" << api_port
        << R"(", "expedition_port": ")" << test::unused_tcp_port() << R"("})";
    process_ = std::make_unique<test::ChildProcess>(test::ChildOptions{
        {KV3_BRIDGED_PATH, "--config-dir", dir_.path().string()}, std::move(env),
        dir_.path() / "log.txt", {}});
  }
  std::string log() const { return test::read_text_file(dir_.path() / "log.txt"); }
  // Reads the log afresh on each call, so it can be polled while the process still writes. The
  // search is case-sensitive.
  int count(const std::string& text) const {
    const std::string all = log();
    int n = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  void stop() { process_->stop(); }

 private:
  // Declared before the process, hence destroyed after it: the folder holds the process's
  // configuration and log.
  test::TempDir dir_;
  std::unique_ptr<test::ChildProcess> process_;
};

class OnTheNetwork : public testing::Test {
 protected:
  // GTEST_SKIP returns from here and the test body does not run, so the announcing_ below is made
  // only inside the sandbox.
  void SetUp() override {
    if (!inside_sandbox(true)) {
      GTEST_SKIP() << "runs inside tests/core/discovery/mdns_sandbox.sh, never on real "
                      "interfaces";
    }
    // The sandbox's loopback is the only interface: the Bridges here announce through Avahi.
    announcing_ = std::make_unique<test::SystemAnnouncing>();
  }

  // The Expedition port is one that nothing held when it was picked, so these tests need no
  // Expedition.
  BridgeSettings settings(const std::string& api_ip, int api_port) const {
    BridgeSettings s;
    s.expedition_ip = "127.0.0.1";
    s.expedition_port = std::to_string(test::unused_tcp_port());
    s.api_ip = api_ip;
    s.api_port = std::to_string(api_port);
    return s;
  }
  // Bridges get the system's announcer only while this object lives; a test resets it to go back
  // to the silent one.
  std::unique_ptr<test::SystemAnnouncing> announcing_;
  test::TempDir dir_;
};

TEST_F(OnTheNetwork, KvBridgedAppearsWithItsPortAndTxtAndGoesAtStop) {
  const int port = test::unused_tcp_port();
  Bridged bridged("0.0.0.0", port);
  // The name shows up some time after the process starts, so the test polls; the log is printed if
  // it never does.
  ASSERT_TRUE(wait_until([&] { return !browse_named("_http._tcp", our_name()).empty(); }))
      << bridged.log();
  const auto services = browse_named("_http._tcp", our_name());
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].interface, "lo");
  EXPECT_EQ(services[0].host, our_host());
  EXPECT_EQ(services[0].port, port);
  EXPECT_EQ(services[0].txt, std::vector<std::string>{"path=/preview"});
  // Signal K's services, on the same port, with this vessel's id.
  for (const char* type : {"_signalk-http._tcp", "_signalk-ws._tcp"}) {
    // Each type is waited for by itself, as the web service being visible does not prove that
    // these are too.
    ASSERT_TRUE(wait_until([&] { return !browse_named(type, our_name()).empty(); })) << type;
    const auto signalk = browse_named(type, our_name());
    EXPECT_EQ(signalk.at(0).port, port) << type;
    const auto& txt = signalk.at(0).txt;
    // Only the prefix is compared, because the id belongs to this run's configuration folder and
    // is not known here.
    EXPECT_TRUE(std::any_of(txt.begin(), txt.end(), [](const std::string& entry) {
      return entry.starts_with("self=urn:mrn:signalk:uuid:");
    })) << type;
  }
  ASSERT_TRUE(wait_until([&] { return bridged.count("[INFO] Announced on the network") == 1; }));
  // The wait above found exactly one such line; this checks that this same line carries the right
  // name and host.
  EXPECT_EQ(bridged.count("[INFO] Announced on the network as \"" + our_name() + "\" (" +
                          our_host() + ")"),
            1)
      << bridged.log();

  bridged.stop();  // SIGTERM: Stop
  EXPECT_TRUE(wait_until([&] { return browse_named("_http._tcp", our_name()).empty(); }));
}

TEST_F(OnTheNetwork, ReannouncedOnTheNewPortAfterStopAndStart) {
  Bridge bridge(dir_.path());
  const int first = test::unused_tcp_port();
  ASSERT_TRUE(bridge.start(settings("0.0.0.0", first)).running());
  ASSERT_TRUE(wait_until([&] {
    const auto found = browse_named("_http._tcp", our_name());
    return found.size() == 1 && found[0].port == first;
  }));
  // A browser may see the service before the announcer has reported it, so the Bridge's own state
  // gets a separate wait.
  ASSERT_TRUE(wait_until([&] { return bridge.announcement().announced; }));
  EXPECT_EQ(bridge.announcement(), (Announcement{true, our_name(), our_host()}));

  bridge.stop();
  EXPECT_TRUE(wait_until([&] { return browse_named("_http._tcp", our_name()).empty(); }));
  EXPECT_FALSE(bridge.announcement().announced);

  // The ports must differ, or the last wait could not tell the new announcement from the first
  // one.
  int second = test::unused_tcp_port();
  while (second == first) second = test::unused_tcp_port();
  ASSERT_TRUE(bridge.start(settings("0.0.0.0", second)).running());
  EXPECT_TRUE(wait_until([&] {
    const auto found = browse_named("_http._tcp", our_name());
    return found.size() == 1 && found[0].port == second;
  }));
}

TEST_F(OnTheNetwork, ANameAlreadyTakenMovesToTheNumberedName) {
  // Holds the plain name on port 9. It must be visible before the Bridge starts, or the Bridge
  // could get the name first.
  test::ChildProcess other({{"avahi-publish", "-s", our_name(), "_http._tcp", "9"}, {}, {}, {}});
  ASSERT_TRUE(wait_until([&] {
    const auto found = browse_named("_http._tcp", our_name());
    return found.size() == 1 && found[0].port == 9;
  }));
  Bridge bridge(dir_.path());
  const int port = test::unused_tcp_port();
  ASSERT_TRUE(bridge.start(settings("0.0.0.0", port)).running());
  const std::string second = our_name() + " (2)";
  ASSERT_TRUE(wait_until([&] {
    const auto found = browse_named("_http._tcp", second);
    return found.size() == 1 && found[0].port == port;
  }));
  // The Bridge must also report the name it ended up with, not the one it asked for.
  EXPECT_TRUE(wait_until([&] { return bridge.announcement().service_name == second; }));
  EXPECT_EQ(browse_named("_http._tcp", our_name()).at(0).port, 9);  // the other keeps its own
}

TEST_F(OnTheNetwork, ALoopbackBridgeIsNotAnnounced) {
  Bridge loopback(dir_.path());
  ASSERT_TRUE(loopback.start(settings("127.0.0.1", test::unused_tcp_port())).running());
  // A bridge on all interfaces, started after it, is announced: by then the first one
  // would have been too.
  test::TempDir other_dir;
  Bridge everywhere(other_dir.path());
  const int port = test::unused_tcp_port();
  ASSERT_TRUE(everywhere.start(settings("0.0.0.0", port)).running());
  ASSERT_TRUE(wait_until([&] { return everywhere.announcement().announced; }));
  // Had the loopback Bridge been announced, it would hold the plain name with its own port and the
  // second would be "(2)". One entry with the second's port rules that out.
  const auto found = browse_named("_http._tcp", our_name());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].port, port);
  EXPECT_FALSE(loopback.announcement().announced);
}

// Drives the announcer directly, without a Bridge, so port and version can be fixed values;
// nothing has to listen on 5001 to be announced there.
TEST_F(OnTheNetwork, SignalKServicesCarryTheirTxtOnTheInterfaceAsked) {
  AvahiAnnouncer announcer({});
  BridgeServiceInfo info{our_name(), 5001, "9.8.7",
                         "urn:mrn:signalk:uuid:c0d79334-4e25-4245-8892-54e8ccc8021d"};
  // Passes the index of "lo" instead of the 0 that stands for every interface.
  announcer.announce(bridge_services(info), if_nametoindex("lo"));
  // Compared as a whole list, so the order of the entries counts as well as their text.
  const std::vector<std::string> txt{"txtvers=1", "roles=master, main",
                                     "self=" + *info.signalk_self_urn,
                                     "swname=Kestrova3 Bridge", "swvers=9.8.7"};
  for (const char* type : {"_signalk-http._tcp", "_signalk-ws._tcp"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(wait_until([&] { return browse_named(type, our_name()).size() == 1; }));
    const Browsed service = browse_named(type, our_name()).at(0);
    EXPECT_EQ(service.interface, "lo");
    EXPECT_EQ(service.port, 5001);
    EXPECT_EQ(service.txt, txt);
  }
  announcer.withdraw();
  EXPECT_TRUE(wait_until([&] { return browse_named("_signalk-ws._tcp", our_name()).empty(); }));
}

// With a daemon that would announce it, a test's Bridge that did not ask for the system's
// announcer (as in every other test program) puts nothing on the network.
TEST_F(OnTheNetwork, ABridgeOfATestThatDidNotAskIsNotAnnounced) {
  // Must come before the Bridge is made, so that this one gets the silent announcer.
  announcing_.reset();
  Bridge quiet(dir_.path());
  ASSERT_TRUE(quiet.start(settings("0.0.0.0", test::unused_tcp_port())).running());
  // A bridge that asked, started after it, is announced under the same name: by then the
  // first one would have been too, and this one would be "(2)".
  announcing_ = std::make_unique<test::SystemAnnouncing>();
  test::TempDir other_dir;
  Bridge asked(other_dir.path());
  const int port = test::unused_tcp_port();
  ASSERT_TRUE(asked.start(settings("0.0.0.0", port)).running());
  ASSERT_TRUE(wait_until([&] { return asked.announcement().announced; }));
  // The plain name, without "(2)", shows that the quiet Bridge had not taken it.
  EXPECT_EQ(asked.announcement().service_name, our_name());
  const auto found = browse_named("_http._tcp", our_name());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].port, port);
  EXPECT_FALSE(quiet.announcement().announced);
}

// Start succeeds and serves; the one INFO line says why nothing is announced.
void expect_served_with_one_info_line(const std::map<std::string, std::string>& env,
                                      const std::string& why) {
  const int port = test::unused_tcp_port();
  Bridged bridged("0.0.0.0", port, env);
  ASSERT_TRUE(wait_until([&] { return bridged.count("[INFO] Not announced") == 1; }))
      << bridged.log();
  // The reason is matched only as the beginning of the logged text, so callers may pass just its
  // first words.
  EXPECT_EQ(bridged.count("[INFO] Not announced on the network (DNS-SD): " + why), 1)
      << bridged.log();
  const auto status = test::http_get(port, std::string_view("/status"));
  ASSERT_TRUE(status) << bridged.log();
  EXPECT_EQ(status->status, 200);
  // Counted again after the request was served, to catch a second line logged in the meantime.
  EXPECT_EQ(bridged.count("Not announced"), 1);
  // The capital A matters: "Not announced on" does not contain "Announced on", so only a success
  // line would count.
  EXPECT_EQ(bridged.count("Announced on"), 0);
}

TEST(WithoutAvahiDaemon, OneInfoLineAndTheBridgeServes) {
  if (!inside_sandbox(false)) {
    GTEST_SKIP() << "runs inside tests/core/discovery/mdns_sandbox.sh --no-avahi";
  }
  expect_served_with_one_info_line({}, "the Avahi daemon does not run");
}

TEST(WithoutDBus, OneInfoLineAndTheBridgeServes) {
  // Only the child process gets this variable. Its socket path does not exist, so connecting fails
  // even where the machine has a system bus, and no sandbox check is needed.
  expect_served_with_one_info_line(
      {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kv3-no-system-bus"}},
      "the D-Bus system bus");
}

}  // namespace
}  // namespace kv3
