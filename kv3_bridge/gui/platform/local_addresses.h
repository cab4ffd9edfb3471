#pragma once
// This PC's IPv4 addresses as the Network panel shows them ("This PC:"), and the test
// whether an address the operator typed names this PC. The addresses come from the
// network interfaces, most likely boat network first; the host-name lookup is the fall-back.
// The lookups block on the name resolver; they run on the GUI thread.

#include <string>
#include <string_view>
#include <vector>

namespace kv3 {

inline constexpr const char* NO_NETWORK_ADAPTERS = "No network adapters found";

// What kind of link an interface is, as far as the platform (or its name) tells.
enum class AdapterKind { wired, wifi, other, virtual_adapter, loopback };

// One network interface: its names, kind, whether it is up (and has a link), its IPv4s.
struct NetworkAdapter {
  std::string name;          // "eth0"; on Windows the adapter's system name
  std::string display_name;  // "Wi-Fi", "vEthernet (WSL)"; may equal `name`
  AdapterKind kind = AdapterKind::other;
  bool up = false;
  std::vector<std::string> ipv4;  // dotted quads
};

// `kind` as the platform reports it, made virtual when the names are those of a virtual
// adapter (docker, bridges of virtual machines, VPN tunnels, Hyper-V's vEthernet...).
AdapterKind refine_adapter_kind(AdapterKind kind, const std::string& name,
                                const std::string& display_name);

// The IPv4 addresses of the adapters that are up and not loopback, without 127.* and
// without repeats, in a stable order with the most likely boat network first: wired and
// Wi-Fi adapters, then others, then virtual ones; within each, private ranges (10/8,
// 172.16/12, 192.168/16), then other addresses, then link-local 169.254/16; then by
// address.
std::vector<std::string> adapter_addresses(const std::vector<NetworkAdapter>& adapters);

// `addresses` in their order joined by ", "; NO_NETWORK_ADAPTERS when there are none.
std::string joined_addresses(const std::vector<std::string>& addresses);

// Every IPv4 address the resolver gives for this machine's host name, through the host
// table and through the address-information lookup; failures add nothing.
std::vector<std::string> lookup_local_ipv4_addresses();
// The addresses that do not begin with "127.", without repeats, sorted as texts and joined
// by ", "; NO_NETWORK_ADAPTERS when none is left.
std::string local_addresses_text(const std::vector<std::string>& addresses);
// Whether `address` (trimmed, any case) is "localhost", empty, 127.*, or one of the
// entries of `addresses_text` (a text made by local_addresses_text or joined_addresses).
bool names_this_pc(std::string_view address, std::string_view addresses_text);

}  // namespace kv3
