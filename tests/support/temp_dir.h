#pragma once
// A temporary folder for one test, removed at the end, and a scoped environment variable
// (for a temporary PROGRAMDATA).

#include <filesystem>
#include <optional>
#include <string>

namespace kv3::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes text to a file, creating its folders.
void write_text_file(const std::filesystem::path& path, const std::string& text);
// Reads a whole file; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace kv3::test
