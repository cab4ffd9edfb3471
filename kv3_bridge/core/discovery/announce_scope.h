#pragma once
// Where a Start's services are announced, decided by the KV3 broadcast IP the watch API is
// bound to: on every interface for 0.0.0.0, only on the interface that holds the address
// otherwise, and nowhere for a loopback address (nobody else could reach it). Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv3 {

struct AnnounceScope {
  enum class Kind { every_interface, one_interface, nowhere };
  Kind kind = Kind::nowhere;
  std::uint32_t interface_index = 0;  // one_interface: the system's index of it
  std::string reason;                 // nowhere: why, for the INFO line ("" for loopback)

  bool announces() const { return kind != Kind::nowhere; }
};

// The system's index of the interface that has the IPv4 `address`; absent when none has.
std::optional<std::uint32_t> interface_index_of_ipv4(std::string_view address);

using InterfaceLookup = std::function<std::optional<std::uint32_t>(std::string_view)>;

// The scope for the watch API's address as typed (surrounding white space ignored):
// "0.0.0.0" every interface; "localhost" and 127.* nowhere, without a reason; an address
// that `lookup` finds the one interface; anything else nowhere, with the reason.
AnnounceScope announce_scope(std::string_view api_ip,
                             const InterfaceLookup& lookup = interface_index_of_ipv4);

}  // namespace kv3
