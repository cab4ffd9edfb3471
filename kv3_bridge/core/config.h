#pragma once
// The settings file config.json: the 14 keys of BridgeConfig, their defaults, and the
// typed readings the window uses. Used on the GUI thread only.

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/expedition_channels.h"

namespace kv3 {

// One JSON object: the 14 keys in their order, plus any unknown members of the file
// (carried along, never read, dropped by the next save).
using BridgeConfig = nlohmann::ordered_json;

// The 14 keys with their defaults, in the file's order.
BridgeConfig default_config();

// Never fails: a missing, unreadable or malformed file gives the defaults.
BridgeConfig load_config();
// Writes the record atomically; false on any file-system error (the old file stays whole).
bool save_config(const BridgeConfig& config);
// The exact text save_config writes (two-space indent, \u escapes, platform line ends).
std::string config_to_text(const BridgeConfig& config);

// Typed readings for the window; each falls back to the key's default when the stored
// value has another JSON type (see config.cpp for the rules).
std::string config_text(const BridgeConfig& config, std::string_view key);
bool config_bool(const BridgeConfig& config, std::string_view key);
std::map<ChannelNumber, int> config_channel_precision(const BridgeConfig& config);

}  // namespace kv3
