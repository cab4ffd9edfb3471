/*
 * Builds the values an announcer registers: the instance name from the host's name, and one
 * description per service type. bridge_services() gives all of them the same name and port, so
 * only the type and the TXT record tell them apart. Names are cut to the DNS limit in bytes, never
 * inside a UTF-8 character.
 */
#include "discovery/service_description.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace kv3 {

namespace {

// DNS labels hold at most 63 bytes.
constexpr std::size_t MAX_LABEL = 63;

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it continues a character, that character began before
  // the cut and goes as a whole: a two-byte letter with a limit of 1 leaves nothing.
  std::size_t end = limit;
  // Back over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::vector<std::pair<std::string, std::string>> signalk_txt(const std::string& self_urn,
                                                             const std::string& version) {
  return {{"txtvers", "1"},
          {"roles", "master, main"},
          {"self", self_urn},
          {"swname", SIGNALK_SOFTWARE_NAME},
          {"swvers", version}};
}

}  // namespace

std::string bridge_service_name(std::string_view host_name) {
  // Without a dot find() gives npos and the whole name is kept; "navpc.lan" gives "navpc".
  const std::string_view host = host_name.substr(0, host_name.find('.'));
  if (host.empty()) return "Kestrova3 Bridge";
  // The view points into a temporary, so it is copied within the same expression. The fixed words
  // take 20 bytes, which leaves 43 for the host.
  return std::string(cut_utf8("Kestrova3 Bridge on " + std::string(host), MAX_LABEL));
}

std::string numbered_service_name(std::string_view base, int number) {
  if (number <= 1) return std::string(cut_utf8(base, MAX_LABEL));
  const std::string suffix = " (" + std::to_string(number) + ")";
  // The base gives way, not the number: " (2)" takes 4 bytes and leaves 59, " (10)" leaves 58.
  // Otherwise long names would lose their numbers and stay the same after a conflict.
  return std::string(cut_utf8(base, MAX_LABEL - suffix.size())) + suffix;
}

ServiceDescription watch_http_service(const std::string& name, int port) {
  return {name, HTTP_SERVICE_TYPE, port, {{"path", "/preview"}}};
}

ServiceDescription signalk_http_service(const std::string& name, int port,
                                        const std::string& self_urn,
                                        const std::string& version) {
  return {name, SIGNALK_HTTP_SERVICE_TYPE, port, signalk_txt(self_urn, version)};
}

ServiceDescription signalk_ws_service(const std::string& name, int port,
                                      const std::string& self_urn, const std::string& version) {
  return {name, SIGNALK_WS_SERVICE_TYPE, port, signalk_txt(self_urn, version)};
}

std::vector<ServiceDescription> bridge_services(const BridgeServiceInfo& info) {
  std::vector<ServiceDescription> services{watch_http_service(info.name, info.port)};
  if (info.signalk_self_urn) {
    services.push_back(
        signalk_http_service(info.name, info.port, *info.signalk_self_urn, info.version));
    services.push_back(
        signalk_ws_service(info.name, info.port, *info.signalk_self_urn, info.version));
  }
  return services;
}

std::string local_host_name() {
#ifdef _WIN32
  char name[MAX_COMPUTERNAME_LENGTH + 256] = {};
  // In: the room in the buffer. Out, on success: the length without the terminating zero.
  DWORD size = sizeof(name);
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) return {};
  return std::string(name, size);
#else
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, as a name that was cut need not be terminated.
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
#endif
}

}  // namespace kv3
