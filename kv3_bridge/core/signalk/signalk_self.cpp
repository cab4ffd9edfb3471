#include "signalk/signalk_self.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include "files/atomic_file.h"

namespace kv3 {
namespace {

constexpr std::string_view URN_PREFIX = "urn:mrn:signalk:uuid:";
constexpr std::uintmax_t MAX_FILE_BYTES = 1024;

std::string random_urn() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text(URN_PREFIX);
  char hex[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text;
}

// The id in the file, when it holds one (a line end after it allowed).
std::string read_urn(const std::filesystem::path& file) {
  std::string bytes;
  if (read_file_bytes(file, bytes, MAX_FILE_BYTES) != ReadStatus::ok) return {};
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
  return is_signalk_uuid_urn(bytes) ? bytes : std::string();
}

// Puts `content` in place only when no file is there yet: a finished temporary file is
// linked to the name, which fails when another process got there first.
bool create_exclusively(const std::filesystem::path& file, const std::string& content) {
  const std::filesystem::path temp =
      file.parent_path() / ("." + file.filename().string() + ".new-" + std::to_string(std::random_device{}()));
  if (!write_file_atomically(temp, content)) return false;
  std::error_code error;
  std::filesystem::create_hard_link(temp, file, error);
  const bool linked = !error;
  const bool exists = std::filesystem::exists(file, error);
  std::filesystem::remove(temp, error);
  if (linked) return true;
  // A file system without hard links: a plain atomic write (the last writer's id wins).
  return exists ? false : write_file_atomically(file, content);
}

}  // namespace

bool is_signalk_uuid_urn(std::string_view text) {
  if (text.size() != URN_PREFIX.size() + 36 || text.substr(0, URN_PREFIX.size()) != URN_PREFIX) {
    return false;
  }
  const std::string_view uuid = text.substr(URN_PREFIX.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string signalk_self_urn(const std::filesystem::path& config_dir) {
  static std::mutex mutex;  // one maker at a time in this process
  std::lock_guard guard(mutex);
  const std::filesystem::path file = config_dir / SIGNALK_SELF_FILE;
  if (std::string urn = read_urn(file); !urn.empty()) return urn;
  std::string urn = random_urn();
  std::error_code error;
  std::filesystem::create_directories(config_dir, error);
  const std::string line = urn + std::string(TEXT_LINE_END);
  if (create_exclusively(file, line)) return urn;
  // Another process made it since the first read, or the file holds no valid id.
  if (std::string theirs = read_urn(file); !theirs.empty()) return theirs;
  // A file without a valid id (damaged, or emptied): replaced whole.
  write_file_atomically(file, line);
  if (std::string kept = read_urn(file); !kept.empty()) return kept;
  return urn;
}

}  // namespace kv3
