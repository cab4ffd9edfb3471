#include "bridge/bridge_settings.h"

#include <cmath>

#include "text/ascii.h"
#include "text/number_parse.h"

namespace kv3 {

BridgeSettings settings_from_config(const BridgeConfig& config) {
  auto text = [&config](std::string_view key) { return config_text(config, key); };
  auto flag = [&config](std::string_view key) { return config_bool(config, key); };
  BridgeSettings s;
  s.expedition_ip = text("expedition_ip");
  s.expedition_port = text("expedition_port");
  // A hand-edited "udp" is UDP; any other text is TCP, which is what the link makes of it.
  s.expedition_protocol =
      equals_ignoring_ascii_case(text("expedition_protocol"), "UDP") ? "UDP" : "TCP";
  s.expedition_tx_port = text("expedition_tx_port");
  s.api_ip = text("api_ip");
  s.api_port = text("api_port");
  s.auto_start = flag("auto_start");
  s.use_boatlengths = flag("use_boatlengths");
  s.boatlength_m = text("boatlength_m");
  s.convert_bearings = flag("convert_bearings");
  s.use_manual_magvar = flag("use_manual_magvar");
  s.manual_magvar = text("manual_magvar");
  s.convert_depth_feet = flag("convert_depth_feet");
  s.channel_precision = config_channel_precision(config);
  return s;
}

BridgeConfig config_from_settings(const BridgeSettings& s) {
  BridgeConfig config = BridgeConfig::object();
  config["expedition_ip"] = s.expedition_ip;
  config["expedition_port"] = s.expedition_port;
  config["expedition_protocol"] = s.expedition_protocol;
  config["expedition_tx_port"] = s.expedition_tx_port;
  config["api_ip"] = s.api_ip;
  config["api_port"] = s.api_port;
  config["auto_start"] = s.auto_start;
  config["use_boatlengths"] = s.use_boatlengths;
  config["boatlength_m"] = s.boatlength_m;
  config["convert_bearings"] = s.convert_bearings;
  config["use_manual_magvar"] = s.use_manual_magvar;
  config["manual_magvar"] = s.manual_magvar;
  config["convert_depth_feet"] = s.convert_depth_feet;
  BridgeConfig precision = BridgeConfig::object();
  for (const auto& [channel, decimals] : s.channel_precision) {
    precision[std::to_string(channel)] = decimals;
  }
  config["channel_precision"] = precision;
  return config;
}

double setting_value(std::string_view text, double fallback) {
  const auto number = parse_decimal_number(text);
  return number && std::isfinite(*number) ? *number : fallback;
}

}  // namespace kv3
