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
// The configuration folder chosen at start-up (the headless service's --config-dir): from
// then on get_config_dir() gives that folder instead of the one the PROGRAMDATA rule forms.
// Called before any other thread runs; an empty path puts the rule back.
void choose_config_dir(std::filesystem::path dir);
std::filesystem::path get_config_path();
std::filesystem::path get_channels_path();

// The resource directory for an executable in `exe_dir` (the rule is in paths.cpp);
// get_resource_path uses it with the running program's folder.
std::filesystem::path find_resource_dir(const std::filesystem::path& exe_dir);

}  // namespace kv3
