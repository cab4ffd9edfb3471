#pragma once
// The operator's settings as the program holds them between config.json and its users:
// the network fields and unit settings exactly as typed (texts are parsed only where they
// are used), with the fall-backs the window has always applied to an odd file. Plain
// values; whoever holds one owns it.

#include <map>
#include <string>
#include <string_view>

#include "catalogue/expedition_channels.h"
#include "files/config.h"

namespace kv3 {

struct BridgeSettings {
  std::string expedition_ip = "127.0.0.1";
  std::string expedition_port = "5010";
  // "TCP" or "UDP": the only two the window offers.
  std::string expedition_protocol = "TCP";
  std::string expedition_tx_port = "5011";
  std::string api_ip = "0.0.0.0";
  std::string api_port = "5001";
  bool auto_start = false;
  bool use_boatlengths = false;
  std::string boatlength_m = "15.0";
  bool convert_bearings = false;
  bool use_manual_magvar = false;
  std::string manual_magvar = "0.0";
  bool convert_depth_feet = false;
  // The store's precision overrides: channel number to 0, 1 or 2.
  std::map<ChannelNumber, int> channel_precision;

  bool operator==(const BridgeSettings&) const = default;
};

// The settings a loaded record gives: each key through its typed reading (config.h), and the
// protocol "UDP" in any case taken as "UDP", any other as "TCP" (what the link makes of it).
BridgeSettings settings_from_config(const BridgeConfig& config);
// The record save_config writes: the 14 keys in the file's order.
BridgeConfig config_from_settings(const BridgeSettings& settings);

// A typed unit setting (boat length, manual MagVar) as the number given to the store:
// `fallback` when the text is not a decimal number or not a finite one.
double setting_value(std::string_view text, double fallback);

}  // namespace kv3
