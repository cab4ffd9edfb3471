#include "files/paths.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "text/ascii.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace kv3 {
namespace {

// The resource that tells whether a folder holds the program's resources: the build and the
// installer always put the default channel table there together with the others.
constexpr std::string_view RESOURCE_MARKER = "kv3_bridge/channels.xml";

// Where a Unix install keeps the resources, relative to the folder of the executable
// (<prefix>/bin/KV3_Bridge and <prefix>/share/kestrova3-bridge/...).
#ifndef KV3_INSTALLED_DATA_DIR
#define KV3_INSTALLED_DATA_DIR "../share/kestrova3-bridge"
#endif

// A Unix install keeps the resources by what they are, not by the source folder they come
// from: the default channel table is share/kestrova3-bridge/channels.xml (cmake/Install.cmake
// installs it there); every other resource keeps its name.
std::string_view installed_resource_name(std::string_view name) {
  if (name == RESOURCE_MARKER) return "channels.xml";
  return name;
}

fs::path join_resource_name(fs::path folder, std::string_view name) {
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (!part.empty()) folder /= fs::path(std::u8string(part.begin(), part.end()));
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return folder;
}

fs::path executable_path() {
#ifdef _WIN32
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int i = 0; i < 8; ++i) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return fs::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
  return {};
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  std::error_code ec;
  fs::path real = fs::canonical(buffer.data(), ec);
  return ec ? fs::path(buffer.data()) : real;
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
#endif
}

fs::path executable_dir() {
  fs::path exe = executable_path();
  if (!exe.empty() && exe.has_parent_path()) return exe.parent_path();
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  return ec ? fs::path(".") : here;
}

bool holds_resources(const fs::path& folder, bool installed) {
  std::error_code ec;
  const std::string_view marker =
      installed ? installed_resource_name(RESOURCE_MARKER) : RESOURCE_MARKER;
  return fs::is_regular_file(join_resource_name(folder, marker), ec);
}

// The resource folder and whether it has the installed layout.
struct ResourceDir {
  fs::path folder;
  bool installed = false;
};

// The resource directory:
//  1. the folder of the executable when it holds the resources: the build copies them
//     beside every program and test, and the Windows installer puts them beside the .exe,
//     all under their resource names;
//  2. otherwise the installed data folder KV3_INSTALLED_DATA_DIR (relative paths are taken
//     from the executable's folder) when it holds them, in the installed layout
//     (installed_resource_name);
//  3. otherwise the executable's folder anyway, so that names still resolve somewhere
//     predictable (the files need not exist).
ResourceDir locate_resource_dir(const fs::path& exe_dir) {
  if (holds_resources(exe_dir, false)) return {exe_dir, false};
  fs::path installed(KV3_INSTALLED_DATA_DIR);
  if (installed.is_relative()) installed = exe_dir / installed;
  installed = installed.lexically_normal();
  if (holds_resources(installed, true)) return {installed, true};
  return {exe_dir, false};
}

}  // namespace

fs::path find_resource_dir(const fs::path& exe_dir) { return locate_resource_dir(exe_dir).folder; }

fs::path find_resource_path(const fs::path& exe_dir, std::string_view name) {
  const ResourceDir dir = locate_resource_dir(exe_dir);
  return join_resource_name(dir.folder, dir.installed ? installed_resource_name(name) : name);
}

namespace {

#ifdef _WIN32

// Windows looks environment names up without regard to case already.
std::optional<fs::path> programdata_from_env() {
  const wchar_t* value = _wgetenv(L"PROGRAMDATA");
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(std::wstring(value));
}

fs::path default_programdata() { return fs::path(L"C:\\ProgramData"); }

#else

// PROGRAMDATA in any case, as Windows would see it. Unix allows several spellings at once:
// the exact "PROGRAMDATA" wins, otherwise the first one in the environment.
std::optional<fs::path> programdata_from_env() {
  if (const char* exact = std::getenv("PROGRAMDATA")) {
    if (*exact == '\0') return std::nullopt;
    return fs::path(exact);
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    if (!equals_ignoring_ascii_case(text.substr(0, eq), "PROGRAMDATA")) continue;
    const std::string_view value = text.substr(eq + 1);
    if (value.empty()) return std::nullopt;
    return fs::path(std::string(value));
  }
  return std::nullopt;
}

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// "C:\ProgramData" means nothing here: the user's XDG configuration folder takes its place.
fs::path default_programdata() {
  if (auto xdg = non_empty_env("XDG_CONFIG_HOME")) {
    fs::path folder(*xdg);
    if (folder.is_absolute()) return folder;  // relative values are to be ignored
  }
  if (auto home = non_empty_env("HOME")) return fs::path(*home) / ".config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir) / ".config";
  }
  return fs::path(".config");
}

#endif

}  // namespace

fs::path get_resource_path(std::string_view name) {
  return find_resource_path(executable_dir(), name);
}

fs::path get_config_dir() {
  const fs::path base = programdata_from_env().value_or(default_programdata());
  return base / "Norrow Marine" / "Kestrova3 Bridge";
}

fs::path get_config_path(const fs::path& config_dir) { return config_dir / "config.json"; }

fs::path get_channels_path(const fs::path& config_dir) { return config_dir / "channels.xml"; }

}  // namespace kv3
