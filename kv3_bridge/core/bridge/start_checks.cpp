/*
 * Start's settings pass through parsing, then the port comparisons, and the first failure ends the
 * checks. The result is either the parsed ports or a refusal with its console line, plus a warning
 * box for a conflict. Nothing is opened or resolved here: the checks work on the settings' text
 * alone.
 */
#include "bridge/start_checks.h"

#include "text/ascii.h"
#include "text/number_parse.h"

namespace kv3 {
namespace {

constexpr const char* PORT_CONFLICT = "Port Conflict";

WarningBox api_port_conflict_box(int exp_port) {
  return {PORT_CONFLICT,
          "The Expedition port and Broadcast port are both set to " + std::to_string(exp_port) +
              ".\n\nThese must be different. Please change one of them."};
}

WarningBox tx_port_conflict_box(int exp_port) {
  return {PORT_CONFLICT,
          "The Expedition Port and Tx Port are both set to " + std::to_string(exp_port) +
              ".\n\n"
              "In UDP mode Expedition must receive on a different port to the one it sends "
              "on, otherwise it receives its own data and the Bridge gets nothing.\n\n"
              "Set Tx Port to Expedition's \"Port Rx\" (e.g. 5011) and Port to Expedition's "
              "\"Port Tx\" (e.g. 5010)."};
}

}  // namespace

std::optional<int> parse_port(std::string_view text) {
  const auto number = parse_whole_number(text);
  // The range is tested before the narrowing cast. 0 and 65535 pass; -1 and 65536 do not.
  if (!number || *number < 0 || *number > 65535) return std::nullopt;
  return static_cast<int>(*number);
}

std::variant<StartPorts, StartRefusal> check_start_ports(const BridgeSettings& settings) {
  // The match is exact and case-sensitive; any other text selects TCP mode.
  const bool udp = settings.expedition_protocol == "UDP";
  const auto exp_port = parse_port(settings.expedition_port);
  const auto api_port = parse_port(settings.api_port);
  // The Tx Port field is read in UDP mode only.
  const auto tx_port = udp ? parse_port(settings.expedition_tx_port) : std::optional<int>(0);
  if (!exp_port || !api_port || !tx_port) {
    return StartRefusal{"ERROR: Invalid port number", std::nullopt};
  }
  const std::string port_text = std::to_string(*exp_port);
  if (*exp_port == *api_port) {
    return StartRefusal{"ERROR: Expedition port and Broadcast port are both " + port_text,
                        api_port_conflict_box(*exp_port)};
  }
  // The mode test is needed because port 0 parses: in TCP mode an Expedition port of 0 would
  // otherwise equal the placeholder Tx port.
  if (udp && *tx_port == *exp_port) {
    return StartRefusal{"ERROR: Expedition Port and Tx Port are both " + port_text,
                        tx_port_conflict_box(*exp_port)};
  }
  return StartPorts{udp, *exp_port, *api_port, *tx_port};
}

bool names_loopback(std::string_view address) {
  const std::string_view text = trim_blanks(address);
  return text.empty() || equals_ignoring_ascii_case(text, "localhost") || text.starts_with("127.");
}

}  // namespace kv3
