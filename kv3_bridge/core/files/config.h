#pragma once
// The settings file config.json and the operator's settings it holds. BridgeSettings gives
// each setting's member and default; SETTINGS gives its key in the file and how a stored
// value is checked. Together they drive the defaults, the load, the save, the window's
// initial values and the service: adding a setting is a member and a row. Each file
// operation is given the configuration folder (config_dir). Used on the controlling thread
// only.

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "catalogue/expedition_channels.h"

namespace kv3 {

// The operator's settings as the program holds them between config.json and its users:
// the network fields and unit settings exactly as typed (texts are parsed only where they
// are used). Each member's initial value is the setting's default. Plain values; whoever
// holds one owns it.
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

// How a stored value is taken (config.cpp gives the rules).
enum class SettingCheck {
  text,                // any JSON text; a number or boolean as its JSON text
  protocol,            // a text; "UDP" in any case is "UDP", anything else "TCP"
  flag,                // only a JSON boolean
  precision_overrides  // an object of channel number to 0, 1 or 2
};

// One setting: its key in config.json, the member that holds it, how a stored value is
// checked.
struct SettingField {
  std::string_view key;
  std::variant<std::string BridgeSettings::*, bool BridgeSettings::*,
               std::map<ChannelNumber, int> BridgeSettings::*>
      member;
  SettingCheck check;
};

// Every setting, in the file's order.
inline constexpr std::array<SettingField, 14> SETTINGS = {{
    {"expedition_ip", &BridgeSettings::expedition_ip, SettingCheck::text},
    {"expedition_port", &BridgeSettings::expedition_port, SettingCheck::text},
    {"expedition_protocol", &BridgeSettings::expedition_protocol, SettingCheck::protocol},
    {"expedition_tx_port", &BridgeSettings::expedition_tx_port, SettingCheck::text},
    {"api_ip", &BridgeSettings::api_ip, SettingCheck::text},
    {"api_port", &BridgeSettings::api_port, SettingCheck::text},
    {"auto_start", &BridgeSettings::auto_start, SettingCheck::flag},
    {"use_boatlengths", &BridgeSettings::use_boatlengths, SettingCheck::flag},
    {"boatlength_m", &BridgeSettings::boatlength_m, SettingCheck::text},
    {"convert_bearings", &BridgeSettings::convert_bearings, SettingCheck::flag},
    {"use_manual_magvar", &BridgeSettings::use_manual_magvar, SettingCheck::flag},
    {"manual_magvar", &BridgeSettings::manual_magvar, SettingCheck::text},
    {"convert_depth_feet", &BridgeSettings::convert_depth_feet, SettingCheck::flag},
    {"channel_precision", &BridgeSettings::channel_precision, SettingCheck::precision_overrides},
}};

// One JSON object: the keys of SETTINGS in their order, plus any unknown members of the
// file (carried along, never read, dropped by the next save). Only the type is named here;
// whoever reads or builds one includes <nlohmann/json.hpp>.
using BridgeConfig = nlohmann::ordered_json;

// The keys with their defaults, in the file's order.
BridgeConfig default_config();

// What load_config found: no file, a file it took, or a file it could not take at all
// (unreadable, too large, not UTF-8, not a JSON object...), which the next save would
// overwrite with the defaults.
enum class ConfigFileState { missing, loaded, unreadable };

// Never fails: a missing, unreadable or malformed file gives the defaults. `state`, when
// given, receives what was found.
BridgeConfig load_config(const std::filesystem::path& config_dir,
                         ConfigFileState* state = nullptr);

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

// Typed readings; each falls back to the key's default when the stored value has another
// JSON type (see config.cpp for the rules).
std::string config_text(const BridgeConfig& config, std::string_view key);
bool config_bool(const BridgeConfig& config, std::string_view key);
std::map<ChannelNumber, int> config_channel_precision(const BridgeConfig& config);

// The settings a loaded record gives: each setting through its check.
BridgeSettings settings_from_config(const BridgeConfig& config);
// The record save_config writes: the keys of SETTINGS in the file's order.
BridgeConfig config_from_settings(const BridgeSettings& settings);

}  // namespace kv3
