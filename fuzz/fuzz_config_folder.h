#pragma once
// Gives a fuzzer process a configuration folder of its own, removed at exit.
// -fork workers must not share the files they rewrite on every run. A memory file system is
// preferred: rewriting a file on a disk file system can cost a millisecond (ext4 flushes a
// truncated file's new data), which would dominate each run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kv3::fuzz {

// A new folder under /dev/shm when it can be made there, else under PROGRAMDATA (the run
// script's temporary folder), else under /tmp; the files are made in it.
inline std::filesystem::path make_private_config_folder(const char* target_name) {
  const char* programdata = std::getenv("PROGRAMDATA");
  std::string folder;
  for (const char* base : {"/dev/shm", programdata, "/tmp"}) {
    if (base == nullptr || *base == '\0') continue;
    std::string pattern = std::string(base) + "/kv3-fuzz-" + target_name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      folder = pattern;
      break;
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr, "no temporary folder\n");
    std::abort();
  }
  static const std::string made = folder;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return folder;
}

}  // namespace kv3::fuzz
