/*
 * Asks the resolver for the IPv4 addresses of this machine's host name, joins them into one
 * display text and tests a typed address against that text. The lookup's list may hold repeats and
 * empty entries; local_addresses_text filters them out, so it must run before anything is shown or
 * compared. names_this_pc splits the joined text again, so both must keep the same ", " separator.
 */
#include "gui/local_addresses.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/number_parse.h"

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
  // The last byte is held back, so the zeroed buffer stays terminated even when a long name is
  // cut.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  // A failed conversion gives an empty text, which local_addresses_text skips.
  if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return {};
  return text;
}

// The host table's answer for the name (its list of IPv4 addresses).
void add_host_table_addresses(const std::string& name, std::vector<std::string>& out) {
  // The resolver owns this result: it is not freed here, and a later lookup may overwrite it, so
  // the addresses are copied out at once.
  const hostent* host = ::gethostbyname(name.c_str());
  if (!host || host->h_addrtype != AF_INET) return;
  for (char** entry = host->h_addr_list; entry && *entry; ++entry) {
    in_addr address{};
    std::copy_n(*entry, sizeof address, reinterpret_cast<char*>(&address));
    out.push_back(ipv4_text(address));
  }
}

void add_address_info(const std::string& name, std::vector<std::string>& out) {
  addrinfo hints{};
  // With no socket type set, one address may come back several times; the set in
  // local_addresses_text removes the repeats.
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &results) != 0) return;
  for (const addrinfo* r = results; r; r = r->ai_next) {
    if (r->ai_family != AF_INET || !r->ai_addr) continue;
    out.push_back(ipv4_text(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr));
  }
  ::freeaddrinfo(results);
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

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
    if (!address.empty() && address.rfind("127.", 0) != 0) kept.insert(address);
  }
  if (kept.empty()) return NO_NETWORK_ADAPTERS;
  std::string text;
  for (const std::string& address : kept) {
    if (!text.empty()) text += ", ";
    text += address;
  }
  return text;
}

bool names_this_pc(std::string_view address, std::string_view addresses_text) {
  const std::string wanted = lower(trim_blanks(address));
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
