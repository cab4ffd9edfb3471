#pragma once
// The checks a Start makes before it starts anything, and their texts: the port fields
// parsed, the two port conflicts with the warning box each shows, and the test whether the
// Expedition address names this machine by loopback. Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/bridge_settings.h"

namespace kv3 {

// A port field: a whole number, blanks around it allowed, that fits a 16-bit port.
std::optional<int> parse_port(std::string_view text);

// The three ports of a Start that passed its checks (Tx 0 in TCP mode).
struct StartPorts {
  bool udp = false;
  int exp_port = 0;
  int api_port = 0;
  int tx_port = 0;
};

// A warning box ("Port Conflict"): a title and paragraphs separated by an empty line.
struct WarningBox {
  std::string title;
  std::string text;

  bool operator==(const WarningBox&) const = default;
};

// Why a Start ended at a check: the Rx console line, and the box to show before it.
struct StartRefusal {
  std::string message;
  std::optional<WarningBox> box;
};

// The checks in their order: ports that do not parse (the Tx port only in UDP mode), then
// the Rx port equal to the API port, then in UDP mode the Tx port equal to the Rx port.
std::variant<StartPorts, StartRefusal> check_start_ports(const BridgeSettings& settings);

// Whether the address, trimmed and in any case, is "localhost", empty or 127.*.
bool names_loopback(std::string_view address);

}  // namespace kv3
