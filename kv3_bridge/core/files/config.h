#pragma once
// The settings file config.json: the 14 keys of BridgeConfig, their defaults, and the
// typed readings the window uses. Each file operation is given the configuration folder
// (config_dir). Used on the controlling thread only.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalogue/expedition_channels.h"

namespace kv3 {

// One JSON object: the 14 keys in their order, plus any unknown members of the file
// (carried along, never read, dropped by the next save).
using BridgeConfig = nlohmann::ordered_json;

// The 14 keys with their defaults, in the file's order.
BridgeConfig default_config();

// Never fails: a missing, unreadable or malformed file gives the defaults.
BridgeConfig load_config(const std::filesystem::path& config_dir);

// What load_config found: no file, a file it took, or a file it could not take at all
// (unreadable, too large, not UTF-8, not a JSON object...), which the next save would
// overwrite with the defaults.
enum class ConfigFileState { missing, loaded, unreadable };
struct LoadedConfig {
  BridgeConfig config;
  ConfigFileState state = ConfigFileState::missing;
};
LoadedConfig load_config_with_state(const std::filesystem::path& config_dir);

// "config.json.unreadable" beside the settings file: the newest kept copy.
std::filesystem::path get_unreadable_config_path(const std::filesystem::path& config_dir);
// How many copies are kept: the newest and the earlier ones "config.json.unreadable.1"
// (the one before) up to ".4" (the oldest).
inline constexpr int UNREADABLE_CONFIG_COPIES = 5;
// "config.json.unreadable.{age}", age 1 to UNREADABLE_CONFIG_COPIES - 1.
std::filesystem::path get_earlier_unreadable_config_path(const std::filesystem::path& config_dir,
                                                        int age);
// Copies the settings file, byte for byte, to get_unreadable_config_path(), so a file
// load_config could not take is kept before a save writes over it. The copies kept before
// move one age on (the oldest goes); the copy is a new file renamed into place, and a
// symbolic link at any of the names is moved or replaced, never followed. False when the
// copy could not be made.
bool keep_unreadable_config(const std::filesystem::path& config_dir);
// Writes the record atomically, creating the folder (and its parents) first; false on any
// file-system error (the old file stays whole).
bool save_config(const std::filesystem::path& config_dir, const BridgeConfig& config);
// The exact text save_config writes (two-space indent, \u escapes, platform line ends).
std::string config_to_text(const BridgeConfig& config);

// Typed readings for the window; each falls back to the key's default when the stored
// value has another JSON type (see config.cpp for the rules).
std::string config_text(const BridgeConfig& config, std::string_view key);
bool config_bool(const BridgeConfig& config, std::string_view key);
std::map<ChannelNumber, int> config_channel_precision(const BridgeConfig& config);

}  // namespace kv3
