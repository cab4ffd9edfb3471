#pragma once
// File writes that never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, which is flushed and then renamed over the target.

#include <filesystem>
#include <string_view>

namespace kv3 {

// Writes `bytes` to `path` atomically. On any failure the old file (if any) stays whole,
// the temporary file is removed and the result is false.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Copies `from` over `to` atomically, byte for byte. False on any failure.
bool copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads a whole file as bytes. False when it cannot be opened or read.
bool read_file_bytes(const std::filesystem::path& path, std::string& out);

// The line end of the platform's text files: "\r\n" on Windows, "\n" elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kTextLineEnd = "\r\n";
#else
inline constexpr std::string_view kTextLineEnd = "\n";
#endif

}  // namespace kv3
