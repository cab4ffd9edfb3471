#pragma once
// Where the "This PC:" row gets its addresses: the network interfaces as Qt lists them,
// with the host-name lookup as the fall-back; tests put their own lists in instead.
// GUI thread only.

#include <functional>
#include <string>
#include <vector>

#include "gui/platform/local_addresses.h"

namespace kv3 {

// This machine's interfaces (QNetworkInterface), with their kinds refined by name.
std::vector<NetworkAdapter> qt_network_adapters();

// The two sources of this PC's addresses.
struct LocalAddressSources {
  std::function<std::vector<NetworkAdapter>()> adapters = qt_network_adapters;
  std::function<std::vector<std::string>()> host_name_lookup = lookup_local_ipv4_addresses;
};

// The sources in use: the real ones unless a test installed its own.
const LocalAddressSources& local_address_sources();
// Test seam: nullptr puts the real sources back. The caller keeps ownership.
void set_local_address_sources(const LocalAddressSources* sources);

// The "This PC:" text: the adapters' addresses, most likely boat network first; when they
// give none, the host-name lookup's (sorted as text); else NO_NETWORK_ADAPTERS.
std::string this_pc_addresses_text();

}  // namespace kv3
