/*
 * Turns the watch API's address into the scope of an announcement. announce_scope() settles the
 * wildcard and loopback by text alone and asks `lookup` about the rest; interface_index_of_ipv4(),
 * the default lookup, walks the system's list of interfaces in a Windows or a POSIX form. Both
 * forms compare binary addresses and give an absent index for text that is no IPv4 address or for
 * a failed system call, which announce_scope() reports as an address not found.
 */
#include "discovery/announce_scope.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

#include <cstring>

#include "text/ascii.h"
#include "text/number_parse.h"

namespace kv3 {

namespace {

// The address as four bytes in network order; absent when it is not a dotted quad.
std::optional<in_addr> parse_ipv4(std::string_view address) {
  in_addr parsed{};
  // inet_pton reads up to a terminating zero, which a string_view need not have.
  const std::string text(address);
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed;
}

}  // namespace

#ifdef _WIN32
std::optional<std::uint32_t> interface_index_of_ipv4(std::string_view address) {
  const auto wanted = parse_ipv4(address);
  if (!wanted) return std::nullopt;
  // A first guess: when it is too small, the call writes the size it needs here and the next
  // attempt uses that. The list can grow between two calls, hence a third attempt.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return std::nullopt;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* sa = unicast->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      if (in->sin_addr.s_addr == wanted->s_addr) return adapter->IfIndex;
    }
  }
  return std::nullopt;
}
#else
std::optional<std::uint32_t> interface_index_of_ipv4(std::string_view address) {
  const auto wanted = parse_ipv4(address);
  if (!wanted) return std::nullopt;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::uint32_t> index;
  // Ends by its condition, not by a return, so that the list is freed on every path.
  for (ifaddrs* entry = list; entry && !index; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (in->sin_addr.s_addr != wanted->s_addr) continue;
    // 0 means the name has no index, perhaps because the interface has just gone; the search then
    // goes on.
    if (const unsigned found = if_nametoindex(entry->ifa_name)) index = found;
  }
  freeifaddrs(list);
  return index;
}
#endif

AnnounceScope announce_scope(std::string_view api_ip, const InterfaceLookup& lookup) {
  const std::string_view address = trim_blanks(api_ip);
  AnnounceScope scope;
  if (address == "0.0.0.0") {
    scope.kind = AnnounceScope::Kind::every_interface;
    return scope;
  }
  if (equals_ignoring_ascii_case(address, "localhost") || address.substr(0, 4) == "127.") {
    return scope;
  }
  if (const auto index = lookup(address)) {
    scope.kind = AnnounceScope::Kind::one_interface;
    scope.interface_index = *index;
    return scope;
  }
  scope.reason = "no network interface of this PC has the address " + std::string(address);
  return scope;
}

}  // namespace kv3
