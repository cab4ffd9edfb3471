#pragma once
// The pieces of the firewall tool that need no window: the port check, the description the
// operator is asked about, and the PowerShell command that replaces the bridge's inbound
// rules. Plain functions, no Qt, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv3 {

inline constexpr std::string_view FIREWALL_API_RULE_NAME = "Kestrova3 Bridge";
inline constexpr std::string_view FIREWALL_UDP_RULE_NAME = "Kestrova3 Bridge (Expedition UDP)";

// A port as typed: blanks around it allowed, then ASCII decimal digits only, value 1 to
// 65535. Anything else is not a port. The result is the only form in which typed text
// reaches the command.
std::optional<std::uint16_t> parse_firewall_port(std::string_view text);

// "TCP port {api} (watch API)", with " and UDP port {udp} (Expedition data)" in UDP mode.
std::string firewall_description(std::uint16_t api_port, std::optional<std::uint16_t> udp_port);

// text as a PowerShell single-quoted string: quotes doubled, nothing expanded.
std::string powershell_single_quoted(std::string_view text);

// The statements, joined by "; ": remove and re-create the API rule, remove the UDP rule,
// and re-create it only in UDP mode (udp_port set).
std::string firewall_command(std::uint16_t api_port, std::optional<std::uint16_t> udp_port);

// The parameters handed to powershell.exe: -Command "{command}".
std::string powershell_parameters(const std::string& command);

}  // namespace kv3
