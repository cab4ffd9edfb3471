/*
 * Collects, ranks and formats this machine's IPv4 addresses, and tests whether a typed address is
 * one of them. adapter_addresses() ranks the addresses of interface records for joined_addresses()
 * to join. For the fall-back, lookup_local_ipv4_addresses() asks the resolver and
 * local_addresses_text() filters and sorts what it found. names_this_pc() splits such a text
 * again, so its separator must stay the one joined_addresses() writes.
 */
#include "gui/platform/local_addresses.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <tuple>

#include "text/ascii.h"
#include "text/number_parse.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kv3 {
namespace {

#ifdef _WIN32
// The resolver needs Winsock started; once for the process.
void ensure_winsock() {
  // The static's initializer runs on the first call only. A failed start is not retried; the
  // lookups then fail and add nothing.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
void ensure_winsock() {}
#endif

std::string host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is never offered, so the name is terminated even if
  // it was cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return {};
  return text;
}

// The host table's answer for the name (its list of IPv4 addresses).
void add_host_table_addresses(const std::string& name, std::vector<std::string>& out) {
  // The result is the resolver's own storage, not to be freed, and a later call may overwrite it;
  // the addresses are therefore copied out at once.
  const hostent* host = ::gethostbyname(name.c_str());
  if (!host || host->h_addrtype != AF_INET) return;
  for (char** entry = host->h_addr_list; entry && *entry; ++entry) {
    in_addr address{};
    // The entry is raw bytes in network order, copied because a char pointer need not be aligned
    // for an in_addr.
    std::copy_n(*entry, sizeof address, reinterpret_cast<char*>(&address));
    out.push_back(ipv4_text(address));
  }
}

void add_address_info(const std::string& name, std::vector<std::string>& out) {
  addrinfo hints{};
  // No socket type is set, so the resolver may list one address several times;
  // local_addresses_text() drops the repeats.
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0) return;
  for (const addrinfo* r = results; r; r = r->ai_next) {
    if (r->ai_family != AF_INET || !r->ai_addr) continue;
    out.push_back(ipv4_text(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr));
  }
  ::freeaddrinfo(results);
}

// Names of virtual adapters that the platform reports as plain Ethernet: Linux interface
// names (prefixes) and Windows display names (parts, any case).
constexpr std::string_view VIRTUAL_NAME_PREFIXES[] = {
    "docker", "br-",   "veth",  "virbr", "vboxnet", "vmnet",     "tun", "tap",
    "wg",     "zt",    "lxcbr", "lxdbr", "cni",     "tailscale", "podman", "flannel"};
// Entries must be lower case here and in the prefix list, since they are compared with lowered
// names.
constexpr std::string_view VIRTUAL_DISPLAY_NAME_PARTS[] = {
    "vethernet", "hyper-v", "virtualbox", "vmware", "vpn", "tap-", "wireguard", "tailscale",
    "zerotier",  "loopback"};

// The order of the enumerators is the ranking: adapter_addresses() sorts by it, lowest first.
enum class AddressRange { private_range, other, link_local };

std::optional<std::uint32_t> ipv4_number(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

AddressRange address_range(std::uint32_t n) {
  if ((n >> 24) == 10 || (n >> 20) == 0xAC1 || (n >> 16) == 0xC0A8) {
    return AddressRange::private_range;  // 10/8, 172.16/12, 192.168/16
  }
  if ((n >> 16) == 0xA9FE) return AddressRange::link_local;  // 169.254/16
  return AddressRange::other;
}

}  // namespace

// System names are matched at their start and display names anywhere: "docker0" and "vEthernet
// (WSL)" both turn virtual, while "br0" lacks the hyphen of "br-" and keeps its kind unless its
// display name matches.
AdapterKind refine_adapter_kind(AdapterKind kind, const std::string& name,
                                const std::string& display_name) {
  if (kind == AdapterKind::loopback || kind == AdapterKind::virtual_adapter) return kind;
  const std::string lower_name = to_ascii_lower(name);
  for (std::string_view prefix : VIRTUAL_NAME_PREFIXES) {
    if (lower_name.rfind(prefix, 0) == 0) return AdapterKind::virtual_adapter;
  }
  const std::string lower_display = to_ascii_lower(display_name);
  for (std::string_view part : VIRTUAL_DISPLAY_NAME_PARTS) {
    if (lower_display.find(part) != std::string::npos) return AdapterKind::virtual_adapter;
  }
  return kind;
}

std::vector<std::string> adapter_addresses(const std::vector<NetworkAdapter>& adapters) {
  struct Ranked {
    int kind;
    AddressRange range;
    std::uint32_t number;
    std::string text;
  };
  std::vector<Ranked> ranked;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up || adapter.kind == AdapterKind::loopback) continue;
    // Wired and Wi-Fi rank alike: which of them the watch's phone is on, only the boat knows.
    const int kind = adapter.kind == AdapterKind::wired || adapter.kind == AdapterKind::wifi ? 0
                     : adapter.kind == AdapterKind::other                                    ? 1
                                                                                             : 2;
    for (const std::string& text : adapter.ipv4) {
      const auto number = ipv4_number(text);
      // Text that is not a dotted quad is skipped, as is 127.* on an adapter not marked as
      // loopback.
      if (!number || (*number >> 24) == 127) continue;
      ranked.push_back({kind, address_range(*number), *number, text});
    }
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::tie(a.kind, a.range, a.number) < std::tie(b.kind, b.range, b.number);
  });
  std::vector<std::string> result;
  std::set<std::uint32_t> seen;  // an address on two adapters is listed where it ranks best
  for (const Ranked& r : ranked) {
    // insert() reports true only for the first sight of a number, and the best-ranked entry comes
    // first.
    if (seen.insert(r.number).second) result.push_back(r.text);
  }
  return result;
}

std::string joined_addresses(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return NO_NETWORK_ADAPTERS;
  std::string text;
  for (const std::string& address : addresses) {
    if (!text.empty()) text += ", ";
    text += address;
  }
  return text;
}

std::vector<std::string> lookup_local_ipv4_addresses() {
  ensure_winsock();
  std::vector<std::string> found;
  const std::string name = host_name();
  if (name.empty()) return found;
  add_host_table_addresses(name, found);
  add_address_info(name, found);
  return found;
}

std::string local_addresses_text(const std::vector<std::string>& addresses) {
  std::set<std::string> kept;  // std::string orders character by character
  for (const std::string& address : addresses) {
    // Empty texts can come from ipv4_text() when a conversion fails.
    if (!address.empty() && address.rfind("127.", 0) != 0) kept.insert(address);
  }
  return joined_addresses({kept.begin(), kept.end()});
}

bool names_this_pc(std::string_view address, std::string_view addresses_text) {
  const std::string wanted = to_ascii_lower(trim_blanks(address));
  // An empty field counts as this PC too.
  if (wanted.empty() || wanted == "localhost" || wanted.rfind("127.", 0) == 0) return true;
  if (addresses_text == NO_NETWORK_ADAPTERS) return false;
  std::string_view rest = addresses_text;
  while (!rest.empty()) {
    const std::size_t cut = rest.find(", ");
    if (rest.substr(0, cut) == wanted) return true;
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  return false;
}

}  // namespace kv3
