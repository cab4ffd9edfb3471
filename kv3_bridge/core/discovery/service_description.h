#pragma once
// What the bridge announces on the boat's network (DNS-SD): one service per type, its
// instance name, port and TXT record. Plain values and pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv3 {

// One DNS-SD service: "{name}.{type}.local" on `port`, with its TXT record's key=value
// pairs in order.
struct ServiceDescription {
  std::string name;
  std::string type;  // "_http._tcp"
  int port = 0;
  std::vector<std::pair<std::string, std::string>> txt;

  bool operator==(const ServiceDescription&) const = default;
};

inline constexpr const char* HTTP_SERVICE_TYPE = "_http._tcp";
inline constexpr const char* SIGNALK_HTTP_SERVICE_TYPE = "_signalk-http._tcp";
inline constexpr const char* SIGNALK_WS_SERVICE_TYPE = "_signalk-ws._tcp";
// The software name Signal K clients are told (swname).
inline constexpr const char* SIGNALK_SOFTWARE_NAME = "Kestrova3 Bridge";

// "Kestrova3 Bridge on {host}": the host's name up to its first dot ("Kestrova3 Bridge"
// without one). DNS-SD allows at most
// 63 bytes in an instance name: a longer host name is cut at a character boundary.
std::string bridge_service_name(std::string_view host_name);
// The name a conflict moves to: `base` for 1, "{base} (2)" for 2 and so on, cut (at a
// character boundary) so that the whole stays within 63 bytes.
std::string numbered_service_name(std::string_view base, int number);

// The watch API's web service: a browser that lists `_http._tcp` opens the preview page.
ServiceDescription watch_http_service(const std::string& name, int port);
// Signal K's REST and WebSocket services on the watch API's port, with the TXT keys Signal K
// clients read: txtvers=1, roles=master, main, self={urn}, swname, swvers={version}.
ServiceDescription signalk_http_service(const std::string& name, int port,
                                        const std::string& self_urn,
                                        const std::string& version);
ServiceDescription signalk_ws_service(const std::string& name, int port,
                                      const std::string& self_urn, const std::string& version);

// What one Start announces.
struct BridgeServiceInfo {
  std::string name;  // bridge_service_name(), or a numbered form after a conflict
  int port = 0;
  std::string version;
  // Set when the watch API serves Signal K: the vessel's urn ("urn:mrn:signalk:uuid:...").
  std::optional<std::string> signalk_self_urn;
};
// The web service, then, when Signal K is served, its two services.
std::vector<ServiceDescription> bridge_services(const BridgeServiceInfo& info);

// This machine's host name as the system has it ("" when it cannot be read).
std::string local_host_name();

}  // namespace kv3
