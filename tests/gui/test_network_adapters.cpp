// The "This PC:" row: the addresses of the interfaces that are up, most likely boat network
// first, from a fake interface list; the host-name lookup as the fall-back; and the test
// whether the Expedition address names this PC, on the same list.

#include <QLabel>

#include <gtest/gtest.h>

#include "gui/main_window/application.h"
#include "gui/platform/network_adapters.h"
#include "gui_test_support.h"
#include "main_window_view.h"

namespace kv3 {
namespace {

using test::TempProgramData;

// Installs fake sources for its lifetime.
struct FakeAddressSources {
  FakeAddressSources(std::vector<NetworkAdapter> adapters, std::vector<std::string> host_names) {
    sources.adapters = [adapters] { return adapters; };
    sources.host_name_lookup = [host_names] { return host_names; };
    set_local_address_sources(&sources);
  }
  ~FakeAddressSources() { set_local_address_sources(nullptr); }
  LocalAddressSources sources;
};

NetworkAdapter adapter(const char* name, AdapterKind kind, std::vector<std::string> ipv4,
                       const char* display_name = "", bool up = true) {
  return {name, display_name, refine_adapter_kind(kind, name, display_name), up,
          std::move(ipv4)};
}

// A navigation PC as found on boats: Wi-Fi and a wired instrument network, with docker,
// a VPN, Hyper-V and an unplugged port beside them.
std::vector<NetworkAdapter> boat_pc() {
  return {
      adapter("lo", AdapterKind::loopback, {"127.0.0.1"}),
      adapter("docker0", AdapterKind::wired, {"172.17.0.1"}),
      adapter("tun0", AdapterKind::virtual_adapter, {"10.8.0.2"}),
      adapter("{6A1F}", AdapterKind::wired, {"172.25.16.1"}, "vEthernet (WSL)"),
      adapter("eth1", AdapterKind::wired, {"203.0.113.7"}),
      adapter("eth2", AdapterKind::wired, {"169.254.10.3"}),
      adapter("wlan0", AdapterKind::wifi, {"192.168.1.20"}),
      adapter("eth0", AdapterKind::wired, {"10.0.0.5"}),
      adapter("ppp0", AdapterKind::other, {"100.64.3.2"}),
      adapter("eth3", AdapterKind::wired, {"192.168.50.2"}, "", /*up=*/false),
  };
}

TEST(NetworkAdapters, TheBoatNetworkComesFirst) {
  const std::vector<std::string> expected = {
      "10.0.0.5",     "192.168.1.20",  // wired and Wi-Fi, private ranges
      "203.0.113.7",                   // wired, other addresses
      "169.254.10.3",                  // wired, link-local
      "100.64.3.2",                    // neither wired nor Wi-Fi nor virtual
      "10.8.0.2",     "172.17.0.1", "172.25.16.1",  // virtual: VPN, docker, Hyper-V
  };
  EXPECT_EQ(adapter_addresses(boat_pc()), expected);
  // Whatever order the platform lists them in.
  std::vector<NetworkAdapter> reversed = boat_pc();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(adapter_addresses(reversed), expected);
}

TEST(NetworkAdapters, VirtualAdaptersAreKnownByTheirNames) {
  const struct {
    const char* name;
    const char* display_name;
    bool is_virtual;
  } cases[] = {
      {"docker0", "", true},      {"br-5f2a", "", true},   {"veth12ab", "", true},
      {"virbr0", "", true},       {"vboxnet0", "", true},  {"wg0", "", true},
      {"tailscale0", "", true},   {"eth0", "", false},     {"enp3s0", "", false},
      {"wlp2s0", "", false},      {"br0", "", false},
      {"{1}", "vEthernet (Default Switch)", true},
      {"{2}", "VirtualBox Host-Only Network", true},
      {"{3}", "VMware Network Adapter VMnet8", true},
      {"{4}", "NordVPN", true},   {"{5}", "Ethernet", false}, {"{6}", "Wi-Fi", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refine_adapter_kind(AdapterKind::wired, c.name, c.display_name) ==
                  AdapterKind::virtual_adapter,
              c.is_virtual)
        << c.name << " " << c.display_name;
  }
  EXPECT_EQ(refine_adapter_kind(AdapterKind::loopback, "docker0", ""), AdapterKind::loopback);
}

TEST(NetworkAdapters, RepeatsLoopbackAndOddEntriesAreLeftOut) {
  const std::vector<NetworkAdapter> adapters = {
      adapter("eth0", AdapterKind::wired, {"192.168.1.20", "127.0.1.1", "not an address", ""}),
      adapter("br-1", AdapterKind::wired, {"192.168.1.20"}),  // the same address again
      adapter("lo", AdapterKind::loopback, {"10.9.9.9"}),
  };
  EXPECT_EQ(adapter_addresses(adapters), std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(joined_addresses({}), NO_NETWORK_ADAPTERS);
  EXPECT_EQ(joined_addresses({"10.0.0.5", "192.168.1.20"}), "10.0.0.5, 192.168.1.20");
}

// The Debian case: the host name resolves to 127.0.1.1 only, the interface has the address.
TEST(NetworkAdapters, TheRowShowsTheInterfacesEvenWhenTheHostNameIsLoopback) {
  FakeAddressSources fake(boat_pc(), {"127.0.1.1"});
  TempProgramData data;
  Application gui(data.config_dir());
  EXPECT_EQ(test::MainWindowView(gui.window()).this_pc->text(),
            "10.0.0.5, 192.168.1.20, 203.0.113.7, 169.254.10.3, 100.64.3.2, 10.8.0.2, "
            "172.17.0.1, 172.25.16.1");
}

TEST(NetworkAdapters, TheHostNameLookupIsTheFallBack) {
  {
    FakeAddressSources fake({adapter("lo", AdapterKind::loopback, {"127.0.0.1"})},
                            {"192.168.1.9", "127.0.1.1", "10.0.0.5", "192.168.1.10"});
    EXPECT_EQ(this_pc_addresses_text(), "10.0.0.5, 192.168.1.10, 192.168.1.9");
  }
  FakeAddressSources nothing({}, {"127.0.1.1"});
  TempProgramData data;
  Application gui(data.config_dir());
  EXPECT_EQ(test::MainWindowView(gui.window()).this_pc->text(), "No network adapters found");
}

TEST(NetworkAdapters, TheLocalAddressTestUsesTheSameList) {
  FakeAddressSources fake(boat_pc(), {"10.1.1.1"});
  TempProgramData data;
  Application gui(data.config_dir());
  for (const char* address : {"192.168.1.20", " 10.0.0.5 ", "172.17.0.1", "127.0.0.1"}) {
    EXPECT_TRUE(names_this_pc(address, this_pc_addresses_text())) << address;
  }
  // Not shown in the row: a down adapter's address, and the host name's.
  for (const char* address : {"192.168.50.2", "10.1.1.1", "192.168.1.2"}) {
    EXPECT_FALSE(names_this_pc(address, this_pc_addresses_text())) << address;
  }
}

// This machine's own list, through Qt: the loopback interface is never shown.
TEST(NetworkAdapters, TheRealListNeverShowsLoopback) {
  const std::vector<NetworkAdapter> adapters = qt_network_adapters();
  for (const std::string& address : adapter_addresses(adapters)) {
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
  }
  TempProgramData data;
  Application gui(data.config_dir());
  EXPECT_EQ(test::MainWindowView(gui.window()).this_pc->text().toStdString(), this_pc_addresses_text());
}

}  // namespace
}  // namespace kv3
