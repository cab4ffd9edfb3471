// Fuzzes config.json: each input becomes the settings file in a temporary configuration
// folder, then load_config must give an object that starts with the 14 keys in their order,
// take every member of a file that is a plain JSON object, and survive the typed readings;
// what it loaded, written in the saved form (config_to_text), must load back equal (known
// keys only), and the saved form must be a fixed point.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files/config.h"
#include "files/paths.h"
#include "fuzz_config_folder.h"
#include "text/utf8.h"

namespace fs = std::filesystem;

namespace {

// This process's configuration folder (made in LLVMFuzzerInitialize).
std::filesystem::path config_dir;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_config: %s\n", what);
  std::abort();
}

void write_config_file(std::string_view bytes) {
  std::FILE* file = std::fopen(kv3::get_config_path(config_dir).c_str(), "wb");
  check(file != nullptr, "cannot open config.json for writing");
  check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "short write");
  check(std::fclose(file) == 0, "close failed");
}

// Nesting depth of arrays and objects (a scalar is 0).
int depth_of(const kv3::BridgeConfig& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
  }
  return 0;
}

void check_shape(const kv3::BridgeConfig& config, const kv3::BridgeConfig& defaults) {
  check(config.is_object(), "not an object");
  check(config.size() >= defaults.size(), "keys missing");
  auto it = config.items().begin();
  for (const auto& [key, value] : defaults.items()) {
    check(it.key() == key, "known keys out of order");
    ++it;
  }
}

// The members of a file that the loader must have taken: a well-formed object of modest
// depth (the loader's limits on size and depth are far above these inputs).
void check_members_taken(std::string_view text, const kv3::BridgeConfig& config) {
  if (!kv3::is_valid_utf8(text)) return;
  const kv3::BridgeConfig parsed = kv3::BridgeConfig::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || depth_of(parsed) > 32) return;
  for (const auto& [key, value] : parsed.items()) {
    const auto found = config.find(key);
    check(found != config.end(), "member of the file dropped");
    check(*found == value, "member of the file changed");
  }
}

void check_typed_readings(const kv3::BridgeConfig& config, const kv3::BridgeConfig& defaults) {
  for (const auto& [key, value] : defaults.items()) {
    const std::string text = kv3::config_text(config, key);
    const bool flag = kv3::config_bool(config, key);
    // Only a JSON boolean sets a flag (config_bool is only asked about the flags).
    if (value.is_boolean() && !config[key].is_boolean()) check(!flag, "a non-boolean set a flag");
    if (value.is_string() && !config[key].is_structured() && !config[key].is_null()) {
      check(!text.empty() || (config[key].is_string() && config[key].get<std::string>().empty()),
            "a stored scalar read as empty text");
    }
  }
  // An unknown key reads as "" unless the file stored it (then as any other text key).
  if (!config.contains("no such key")) {
    check(kv3::config_text(config, "no such key").empty(), "unknown key not empty");
  }
  for (const auto& [channel, digits] : kv3::config_channel_precision(config)) {
    check(digits >= 0 && digits <= 2, "precision outside 0-2");
  }
}

kv3::BridgeConfig known_keys_only(const kv3::BridgeConfig& config,
                                  const kv3::BridgeConfig& defaults) {
  kv3::BridgeConfig out = kv3::BridgeConfig::object();
  for (const auto& [key, value] : config.items()) {
    if (defaults.contains(key)) out[key] = value;
  }
  return out;
}

void check_round_trip(const kv3::BridgeConfig& config, const kv3::BridgeConfig& defaults) {
  const std::string saved = kv3::config_to_text(config);
  write_config_file(saved);
  const kv3::BridgeConfig again = kv3::load_config(config_dir);
  if (again != known_keys_only(config, defaults)) {
    std::fprintf(stderr, "saved:\n%s\n", saved.c_str());
    check(false, "saved settings load back different");
  }
  check(kv3::config_to_text(again) == saved, "saved form not stable");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config_dir = kv3::fuzz::make_private_config_folder("config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv3::BridgeConfig defaults = kv3::default_config();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  write_config_file(text);
  const kv3::BridgeConfig config = kv3::load_config(config_dir);
  check_shape(config, defaults);
  check_members_taken(text, config);
  check_typed_readings(config, defaults);
  // The defaults (what most broken inputs give) make the same round trip every time.
  static bool defaults_done = false;
  if (config == defaults && defaults_done) return 0;
  defaults_done = defaults_done || config == defaults;
  check_round_trip(config, defaults);
  return 0;
}
