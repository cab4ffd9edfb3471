#pragma once
// Where the program finds its files: read-only resources beside the program, per-machine
// settings under ProgramData. Nothing is cached; each path is formed from the environment
// of the moment.

#include <filesystem>
#include <string_view>

namespace kv3 {

// `name` is relative with forward slashes ("kv3_bridge/channels.xml", "Help.txt").
std::filesystem::path get_resource_path(std::string_view name);
std::filesystem::path get_config_dir();
std::filesystem::path get_config_path();
std::filesystem::path get_channels_path();

}  // namespace kv3
