#include "files/config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>

#include "files/atomic_file.h"
#include "files/paths.h"
#include "text/ascii.h"
#include "text/number_parse.h"
#include "text/utf8.h"

// How the settings file is taken.
//
// load_config takes the file's values as stored, whatever their JSON type, so that the
// record says what the file says. A number too large for a double (1e999: valid JSON that
// the JSON library refuses) is taken as its text, so it costs only its own member. The
// whole file is ignored (all the defaults) when it cannot be read, is larger than 1 MiB, is
// not valid UTF-8 (a UTF-8 byte-order mark is accepted), is not valid JSON, nests deeper
// than 64 levels, or holds something other than an object at its top level; the window
// then keeps a copy of it (keep_unreadable_config) before its first save.
//
// The typed readings below are what the window and the store use; they never throw:
//  - config_text: a JSON text is taken as it stands; a number or a boolean stored for a
//    text key is shown as its JSON text (5001, 15.0, true); null, an array or an object
//    gives the key's default. A missing key gives its default ("" for unknown keys).
//  - config_bool: only a JSON boolean counts; anything else (1, "true", null) gives the
//    key's default (false for every flag).
//  - config_channel_precision: an object gives the members whose name is a whole number
//    (white space and a sign allowed, as channel numbers are read everywhere) and whose
//    value is a JSON number equal to 0, 1 or 2 (2 and 2.0 alike); every other member is
//    left out on its own. Anything but an object gives no overrides.

namespace kv3 {
namespace {

constexpr std::uintmax_t MAX_CONFIG_BYTES = 1024 * 1024;
constexpr int MAX_CONFIG_DEPTH = 64;

const SettingField* field_for(std::string_view key) {
  for (const SettingField& field : SETTINGS) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

bool is_known_key(std::string_view key) { return field_for(key) != nullptr; }

// The record of the defaults, made once.
const BridgeConfig& defaults() {
  static const BridgeConfig record = config_from_settings(BridgeSettings{});
  return record;
}

const BridgeConfig* default_for(std::string_view key) {
  if (!is_known_key(key)) return nullptr;
  return &defaults().at(std::string(key));
}

// The stored value of a key, or null when the record has none.
const BridgeConfig* stored(const BridgeConfig& config, std::string_view key) {
  if (!config.is_object()) return nullptr;
  const auto it = config.find(key);
  return it == config.end() ? nullptr : &*it;
}

// The position just past the JSON string that opens at `at` (past the end when unclosed).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// `text` with every number outside strings that is too large for a double put in quotes:
// the JSON library fails the whole text on one, and as a text it is still what was stored.
std::string quote_numbers_too_large(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i + 1;
    if (text[i] == '"') {
      end = string_end(text, i);
    } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string_view number = text.substr(i, end - i);
      const std::optional<double> value = parse_decimal_number(number);
      if (value && std::isinf(*value)) {
        out.append(1, '"').append(number).append(1, '"');
        i = end;
        continue;
      }
    }
    out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

// Parses the file's text; absent when it is not a JSON object within the depth limit.
std::optional<BridgeConfig> parse_config_object(const std::string& text) {
  bool too_deep = false;
  const BridgeConfig::parser_callback_t guard =
      [&too_deep](int depth, BridgeConfig::parse_event_t event, BridgeConfig&) {
        const bool opens = event == BridgeConfig::parse_event_t::object_start ||
                           event == BridgeConfig::parse_event_t::array_start;
        if (opens && depth >= MAX_CONFIG_DEPTH) {
          too_deep = true;
          return false;  // not kept: nothing deeper is built
        }
        return true;
      };
  BridgeConfig parsed =
      BridgeConfig::parse(quote_numbers_too_large(text), guard, /*allow_exceptions=*/false);
  if (too_deep || parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<int> precision_value(const BridgeConfig& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  for (int digits = 0; digits <= 2; ++digits) {
    if (number == digits) return digits;
  }
  return std::nullopt;
}

// The defaults with the file's members over them; `state` says what was found.
BridgeConfig read_config(const std::filesystem::path& config_dir, ConfigFileState& state) {
  BridgeConfig config = defaults();
  std::string text;
  const ReadStatus read = read_file_bytes(get_config_path(config_dir), text, MAX_CONFIG_BYTES);
  state = read == ReadStatus::missing ? ConfigFileState::missing : ConfigFileState::unreadable;
  if (read != ReadStatus::ok || !is_valid_utf8(text)) return config;
  const std::optional<BridgeConfig> parsed = parse_config_object(text);
  if (!parsed) return config;
  // Known keys keep their place; unknown members follow in the file's order.
  for (const auto& [key, value] : parsed->items()) config[key] = value;
  state = ConfigFileState::loaded;
  return config;
}

}  // namespace

BridgeConfig default_config() { return defaults(); }

BridgeConfig load_config(const std::filesystem::path& config_dir, ConfigFileState* state) {
  ConfigFileState found = ConfigFileState::unreadable;
  BridgeConfig config = read_config(config_dir, found);
  if (state != nullptr) *state = found;
  return config;
}

std::filesystem::path get_unreadable_config_path(const std::filesystem::path& config_dir) {
  std::filesystem::path path = get_config_path(config_dir);
  path += ".unreadable";
  return path;
}

std::filesystem::path get_earlier_unreadable_config_path(const std::filesystem::path& config_dir,
                                                        int age) {
  std::filesystem::path path = get_unreadable_config_path(config_dir);
  path += "." + std::to_string(age);
  return path;
}

namespace {

// Moves each kept copy one age on (the oldest is replaced by the one before it), so that
// the newest name is free. Names are moved, never followed: a link planted at one of them
// stays a link and is never written through. False when a name holds something else (a
// folder) or cannot be moved: the copies are then left as they are.
bool age_unreadable_copies(const std::filesystem::path& config_dir) {
  namespace fs = std::filesystem;
  for (int age = UNREADABLE_CONFIG_COPIES - 1; age >= 1; --age) {
    const fs::path from = age == 1 ? get_unreadable_config_path(config_dir)
                                   : get_earlier_unreadable_config_path(config_dir, age - 1);
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(from, ec).type();
    if (type == fs::file_type::not_found) continue;
    if (type != fs::file_type::regular && type != fs::file_type::symlink) return false;
    fs::rename(from, get_earlier_unreadable_config_path(config_dir, age), ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace

bool keep_unreadable_config(const std::filesystem::path& config_dir) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(get_config_path(config_dir), ec)) return false;
  if (!age_unreadable_copies(config_dir)) return false;
  // A new file renamed into place, as every save: a link at the name is replaced, not
  // followed (it once had its target overwritten with config.json's bytes).
  return copy_file_atomically(get_config_path(config_dir), get_unreadable_config_path(config_dir),
                              AtLink::replace);
}

std::string config_to_text(const BridgeConfig& config) {
  BridgeConfig out = BridgeConfig::object();
  if (config.is_object()) {
    for (const auto& [key, value] : config.items()) {
      if (is_known_key(key)) out[key] = value;
    }
  }
  const std::string text =
      out.dump(2, ' ', /*ensure_ascii=*/true, BridgeConfig::error_handler_t::replace);
  return with_platform_line_ends(text);
}

bool save_config(const std::filesystem::path& config_dir, const BridgeConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return false;
  return write_file_atomically(get_config_path(config_dir), config_to_text(config));
}

std::string config_text(const BridgeConfig& config, std::string_view key) {
  const BridgeConfig* fallback = default_for(key);
  const std::string fallback_text =
      (fallback != nullptr && fallback->is_string()) ? fallback->get<std::string>() : "";
  const BridgeConfig* value = stored(config, key);
  if (value == nullptr) return fallback_text;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) {
    return value->dump(-1, ' ', false, BridgeConfig::error_handler_t::replace);
  }
  return fallback_text;
}

bool config_bool(const BridgeConfig& config, std::string_view key) {
  const BridgeConfig* value = stored(config, key);
  if (value != nullptr && value->is_boolean()) return value->get<bool>();
  const BridgeConfig* fallback = default_for(key);
  return fallback != nullptr && fallback->is_boolean() && fallback->get<bool>();
}

std::map<ChannelNumber, int> config_channel_precision(const BridgeConfig& config) {
  std::map<ChannelNumber, int> overrides;
  const BridgeConfig* value = stored(config, "channel_precision");
  if (value == nullptr || !value->is_object()) return overrides;
  for (const auto& [name, digits] : value->items()) {
    const std::optional<std::int64_t> channel = parse_whole_number(name);
    const std::optional<int> precision = precision_value(digits);
    if (channel && precision) overrides[*channel] = *precision;
  }
  return overrides;
}

BridgeSettings settings_from_config(const BridgeConfig& config) {
  BridgeSettings settings;
  for (const SettingField& field : SETTINGS) {
    const std::string_view key = field.key;
    switch (field.check) {
      case SettingCheck::text:
        settings.*std::get<std::string BridgeSettings::*>(field.member) = config_text(config, key);
        break;
      case SettingCheck::protocol:
        // A hand-edited "udp" is UDP; any other text is TCP, which is what the link makes of it.
        settings.*std::get<std::string BridgeSettings::*>(field.member) =
            equals_ignoring_ascii_case(config_text(config, key), "UDP") ? "UDP" : "TCP";
        break;
      case SettingCheck::flag:
        settings.*std::get<bool BridgeSettings::*>(field.member) = config_bool(config, key);
        break;
      case SettingCheck::precision_overrides:
        settings.*std::get<std::map<ChannelNumber, int> BridgeSettings::*>(field.member) =
            config_channel_precision(config);
        break;
    }
  }
  return settings;
}

BridgeConfig config_from_settings(const BridgeSettings& settings) {
  BridgeConfig config = BridgeConfig::object();
  for (const SettingField& field : SETTINGS) {
    BridgeConfig& value = config[std::string(field.key)];
    std::visit(
        [&](auto member) {
          using Value = std::decay_t<decltype(settings.*member)>;
          if constexpr (std::is_same_v<Value, std::map<ChannelNumber, int>>) {
            value = BridgeConfig::object();
            for (const auto& [channel, decimals] : settings.*member) {
              value[std::to_string(channel)] = decimals;
            }
          } else {
            value = settings.*member;
          }
        },
        field.member);
  }
  return config;
}

}  // namespace kv3
