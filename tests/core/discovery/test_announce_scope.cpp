// Where a Start's services are announced, by the KV3 broadcast IP: every interface, the one
// that has the address, or nowhere (loopback; an address no interface has).

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

#include "discovery/announce_scope.h"

namespace kv3 {
namespace {

using Kind = AnnounceScope::Kind;

// One row of the table: the address as a user might type it, and what announce_scope must make of
// it. The index is 0 unless one interface is chosen.
struct ScopeCase {
  std::string api_ip;
  Kind kind;
  std::uint32_t index;
  bool has_reason;
};

// GoogleTest finds this overload through the argument's namespace; the quotes make blanks and the
// empty address visible in a failure.
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << '"' << c.api_ip << '"'; }

class AnnounceScopeTest : public testing::TestWithParam<ScopeCase> {};

TEST_P(AnnounceScopeTest, FollowsTheAddressTheWatchApiIsBoundTo) {
  // This PC has 192.168.1.20 on interface 3 and 10.0.0.5 on interface 7.
  const std::map<std::string, std::uint32_t> interfaces{{"192.168.1.20", 3}, {"10.0.0.5", 7}};
  const InterfaceLookup lookup = [&](std::string_view address) -> std::optional<std::uint32_t> {
    const auto found = interfaces.find(std::string(address));
    if (found == interfaces.end()) return std::nullopt;
    return found->second;
  };
  const AnnounceScope scope = announce_scope(GetParam().api_ip, lookup);
  EXPECT_EQ(scope.kind, GetParam().kind);
  EXPECT_EQ(scope.interface_index, GetParam().index);
  // Nowhere comes in two forms: loopback gives no reason, while an unknown or empty address must
  // give one.
  EXPECT_EQ(!scope.reason.empty(), GetParam().has_reason) << scope.reason;
  EXPECT_EQ(scope.announces(), GetParam().kind != Kind::nowhere);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AnnounceScopeTest,
    testing::Values(ScopeCase{"0.0.0.0", Kind::every_interface, 0, false},
                    ScopeCase{" 0.0.0.0 ", Kind::every_interface, 0, false},
                    ScopeCase{"127.0.0.1", Kind::nowhere, 0, false},
                    ScopeCase{"127.4.5.6", Kind::nowhere, 0, false},
                    ScopeCase{"LocalHost", Kind::nowhere, 0, false},
                    ScopeCase{"192.168.1.20", Kind::one_interface, 3, false},
                    ScopeCase{"10.0.0.5\t", Kind::one_interface, 7, false},
                    ScopeCase{"192.168.1.99", Kind::nowhere, 0, true},
                    ScopeCase{"", Kind::nowhere, 0, true}),
    [](const testing::TestParamInfo<ScopeCase>& info) {
      std::string name = "case" + std::to_string(info.index) + "_";
      for (char c : info.param.api_ip) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Asks the machine's real interfaces, unlike the table above; text that is no address must give no
// index.
TEST(InterfaceIndexOfIpv4, FindsLoopbacksInterfaceAndNoneForOthers) {
  EXPECT_TRUE(interface_index_of_ipv4("127.0.0.1").has_value());
  EXPECT_FALSE(interface_index_of_ipv4("192.0.2.77").has_value());  // documentation range
  EXPECT_FALSE(interface_index_of_ipv4("not an address").has_value());
  EXPECT_FALSE(interface_index_of_ipv4("").has_value());
}

}  // namespace
}  // namespace kv3
