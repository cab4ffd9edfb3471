// What the bridge announces: the instance name from the host name (and after conflicts,
// within DNS-SD's 63 bytes), and each service's type, port and TXT record.

#include <gtest/gtest.h>

#include <string>

#include "discovery/service_description.h"

namespace kv3 {
namespace {

using Txt = std::vector<std::pair<std::string, std::string>>;

struct NameCase {
  std::string host;
  std::string expected;
};

// GoogleTest finds this through the namespace of NameCase and shows the host when a case fails,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.host << '"'; }

class BridgeServiceName : public testing::TestWithParam<NameCase> {};

TEST_P(BridgeServiceName, IsTheHostsFirstLabelAfterTheProgramsName) {
  EXPECT_EQ(bridge_service_name(GetParam().host), GetParam().expected);
}

// In the last case the prefix and 42 letters make 62 bytes, so the two-byte character would take
// bytes 63 and 64. The result stays at 62 bytes, and the "x" behind it does not move up into the
// free byte.
INSTANTIATE_TEST_SUITE_P(
    Hosts, BridgeServiceName,
    testing::Values(NameCase{"navpc", "Kestrova3 Bridge on navpc"},
                    NameCase{"navpc.boat.lan", "Kestrova3 Bridge on navpc"},
                    NameCase{"NAV-PC", "Kestrova3 Bridge on NAV-PC"},
                    NameCase{"", "Kestrova3 Bridge"},
                    // 20 bytes of prefix + 43 of host: exactly 63.
                    NameCase{std::string(43, 'h'), "Kestrova3 Bridge on " + std::string(43, 'h')},
                    NameCase{std::string(80, 'h'), "Kestrova3 Bridge on " + std::string(43, 'h')},
                    // A two-byte character across the 63rd byte is left out whole.
                    NameCase{std::string(42, 'h') + "\xc3\xa9" + "x",
                             "Kestrova3 Bridge on " + std::string(42, 'h')}),
    [](const testing::TestParamInfo<NameCase>& info) {
      // Cases are named by index because GoogleTest accepts only letters, digits and underscores
      // in these names, and the hosts hold dots and hyphens or are empty.
      return "host" + std::to_string(info.index);
    });

TEST(NumberedServiceName, AConflictMovesToTheNextNumberInBrackets) {
  // Number 1 stands for the first try and adds no suffix; the brackets begin at 2.
  EXPECT_EQ(numbered_service_name("Kestrova3 Bridge on navpc", 1), "Kestrova3 Bridge on navpc");
  EXPECT_EQ(numbered_service_name("Kestrova3 Bridge on navpc", 2),
            "Kestrova3 Bridge on navpc (2)");
  EXPECT_EQ(numbered_service_name("Kestrova3 Bridge on navpc", 12),
            "Kestrova3 Bridge on navpc (12)");
}

TEST(NumberedServiceName, StaysWithin63BytesByCuttingTheNameNotTheNumber) {
  // The 60 letters are cut to 43, so the base already fills the limit and any suffix has to
  // displace part of it.
  const std::string base = bridge_service_name(std::string(60, 'h'));
  ASSERT_EQ(base.size(), 63u);
  const std::string numbered = numbered_service_name(base, 2);
  EXPECT_EQ(numbered.size(), 63u);
  // The suffix " (2)" takes 4 bytes, which leaves 63 - 4 = 59 bytes for the start of the base.
  EXPECT_EQ(numbered.substr(numbered.size() - 4), " (2)");
  EXPECT_EQ(numbered.substr(0, 59), base.substr(0, 59));
}

TEST(WatchHttpService, IsAWebServiceWhosePathIsThePreviewPage) {
  const ServiceDescription service = watch_http_service("Kestrova3 Bridge on navpc", 5001);
  EXPECT_EQ(service.name, "Kestrova3 Bridge on navpc");
  EXPECT_EQ(service.type, "_http._tcp");
  EXPECT_EQ(service.port, 5001);
  EXPECT_EQ(service.txt, (Txt{{"path", "/preview"}}));
}

TEST(SignalKServices, CarryTheKeysSignalKClientsRead) {
  const std::string urn = "urn:mrn:signalk:uuid:c0d79334-4e25-4245-8892-54e8ccc8021d";
  // TXT entries are compared as a vector of pairs, so their order counts as well as their
  // contents. Both Signal K services must carry this same list.
  const Txt expected{{"txtvers", "1"},
                     {"roles", "master, main"},
                     {"self", urn},
                     {"swname", "Kestrova3 Bridge"},
                     {"swvers", "9.8.7"}};
  const ServiceDescription http = signalk_http_service("Kestrova3 Bridge on navpc", 5001, urn,
                                                       "9.8.7");
  EXPECT_EQ(http.type, "_signalk-http._tcp");
  EXPECT_EQ(http.port, 5001);
  EXPECT_EQ(http.txt, expected);
  const ServiceDescription ws = signalk_ws_service("Kestrova3 Bridge on navpc", 5001, urn,
                                                   "9.8.7");
  EXPECT_EQ(ws.type, "_signalk-ws._tcp");
  EXPECT_EQ(ws.port, 5001);
  EXPECT_EQ(ws.txt, expected);
}

TEST(BridgeServices, AreTheWebServiceAloneUntilSignalKIsServed) {
  BridgeServiceInfo info{"Kestrova3 Bridge on navpc", 6001, "9.8.7", std::nullopt};
  auto services = bridge_services(info);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0], watch_http_service(info.name, 6001));

  // Setting the URN is the only change to the info, so it alone decides whether one service or
  // three come back.
  info.signalk_self_urn = "urn:mrn:imo:mmsi:230099999";
  services = bridge_services(info);
  ASSERT_EQ(services.size(), 3u);
  // The order is fixed too: the web service first, then Signal K over HTTP, then over WebSocket.
  EXPECT_EQ(services[1], signalk_http_service(info.name, 6001, *info.signalk_self_urn, "9.8.7"));
  EXPECT_EQ(services[2], signalk_ws_service(info.name, 6001, *info.signalk_self_urn, "9.8.7"));
}

}  // namespace
}  // namespace kv3
