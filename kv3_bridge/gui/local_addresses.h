#pragma once
// This PC's IPv4 addresses as the Network panel shows them ("This PC:"), and the test
// whether an address the operator typed names this PC. The lookups block on the name
// resolver; they run on the GUI thread.

#include <string>
#include <string_view>
#include <vector>

namespace kv3 {

inline constexpr const char* NO_NETWORK_ADAPTERS = "No network adapters found";

// Every IPv4 address the resolver gives for this machine's host name, through the host
// table and through the address-information lookup; failures add nothing.
std::vector<std::string> lookup_local_ipv4_addresses();
// The addresses that do not begin with "127.", without repeats, sorted as texts and joined
// by ", "; NO_NETWORK_ADAPTERS when none is left.
std::string local_addresses_text(const std::vector<std::string>& addresses);
// Whether `address` (trimmed, any case) is "localhost", empty, 127.*, or one of the
// entries of `addresses_text` (a text made by local_addresses_text).
bool names_this_pc(std::string_view address, std::string_view addresses_text);

}  // namespace kv3
