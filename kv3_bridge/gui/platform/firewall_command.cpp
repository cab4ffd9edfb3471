/*
 * Builds, as text, the PowerShell command that replaces the bridge's inbound firewall rules;
 * nothing here runs it. Typed ports become numbers in parse_firewall_port(), firewall_command()
 * puts them into remove and create statements, and powershell_parameters() wraps the result for
 * the command line.
 */
#include "gui/platform/firewall_command.h"

#include "text/number_parse.h"

namespace kv3 {
namespace {

std::string new_rule(std::string_view name, std::string_view protocol, std::uint16_t port) {
  return "New-NetFirewallRule -DisplayName " + powershell_single_quoted(name) +
         " -Direction Inbound -Protocol " + std::string(protocol) + " -LocalPort " +
         std::to_string(port) + " -Action Allow -Profile Private,Domain";
}

// Removal comes before creation because Windows accepts several rules with the same display name,
// so repeated runs would pile them up. SilentlyContinue covers the first run, when there is no
// rule to remove.
std::string remove_rule(std::string_view name) {
  return "Remove-NetFirewallRule -DisplayName " + powershell_single_quoted(name) +
         " -ErrorAction SilentlyContinue";
}

}  // namespace

std::optional<std::uint16_t> parse_firewall_port(std::string_view text) {
  const std::string_view digits = trim_blanks(text);
  if (digits.empty()) return std::nullopt;
  unsigned long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so the value never passes 655359: "65536" is refused at its fifth
    // digit. Leading zeros are accepted, so "0080" gives 80.
    if (value > 65535) return std::nullopt;  // also keeps long digit runs from overflowing
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string firewall_description(std::uint16_t api_port, std::optional<std::uint16_t> udp_port) {
  std::string text = "TCP port " + std::to_string(api_port) + " (watch API)";
  if (udp_port) text += " and UDP port " + std::to_string(*udp_port) + " (Expedition data)";
  return text;
}

// An inner quote is written twice, so it's becomes 'it''s'.
std::string powershell_single_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

std::string firewall_command(std::uint16_t api_port, std::optional<std::uint16_t> udp_port) {
  std::string command = remove_rule(FIREWALL_API_RULE_NAME);
  command += "; " + new_rule(FIREWALL_API_RULE_NAME, "TCP", api_port);
  // Removed in TCP mode too, so that a rule left by an earlier run in UDP mode goes.
  command += "; " + remove_rule(FIREWALL_UDP_RULE_NAME);
  if (udp_port) command += "; " + new_rule(FIREWALL_UDP_RULE_NAME, "UDP", *udp_port);
  return command;
}

// Adds no escaping, so `command` must hold no double quotes; firewall_command() quotes its names
// with single ones.
std::string powershell_parameters(const std::string& command) {
  return "-Command \"" + command + "\"";
}

}  // namespace kv3
