#pragma once
// Where the program finds its files: read-only resources beside the program, per-machine
// settings under ProgramData. The configuration folder is formed once at start-up (the
// window's main, or the headless service's unless --config-dir names one) and handed down
// through the Bridge; the files in it are named from the folder given.

#include <filesystem>
#include <string_view>

namespace kv3 {

// `name` is relative with forward slashes ("kv3_bridge/channels.xml", "Help.txt").
std::filesystem::path get_resource_path(std::string_view name);
// The configuration folder by the PROGRAMDATA rule, from the environment of the moment.
std::filesystem::path get_config_dir();
// config.json and channels.xml in the configuration folder `config_dir`.
std::filesystem::path get_config_path(const std::filesystem::path& config_dir);
std::filesystem::path get_channels_path(const std::filesystem::path& config_dir);

// The resource directory for an executable in `exe_dir` (the rule is in paths.cpp).
std::filesystem::path find_resource_dir(const std::filesystem::path& exe_dir);
// The path of resource `name` for an executable in `exe_dir`: in the resource directory,
// under the name the layout found there gives it (a Unix install keeps the default channel
// table as channels.xml at the top). get_resource_path uses it with the running program's
// folder.
std::filesystem::path find_resource_path(const std::filesystem::path& exe_dir,
                                         std::string_view name);

}  // namespace kv3
