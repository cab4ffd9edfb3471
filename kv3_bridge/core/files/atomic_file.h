#pragma once
// File writes that never leave a half-written file behind: the bytes go to a temporary
// file in the same folder, which is flushed and then renamed over the target. Also a
// bounded whole-file reader for the files that come from outside (config.json,
// channels.xml). Plain functions; safe from any thread (they share no state but a counter).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv3 {

// Writes `bytes` to `path` atomically. On any failure the old file (if any) stays whole,
// the temporary file is removed and the result is false. A target that exists but may not
// be written (read-only) is refused, as a plain overwrite would be. A symbolic link as the
// target is followed: the file it points to is replaced, the link stays.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whether `file_name` has the form of the temporary files the two writers above use
// (".NAME.tmp-PID-COUNT-TICKS-ATTEMPT").
bool is_atomic_temp_name(std::string_view file_name);

// Temporary files of a write that never finished (the program was killed mid-save) are
// stale once nothing has written them for this long; a save takes milliseconds.
inline constexpr std::chrono::seconds STALE_TEMP_AGE{30};

// Removes from `folder` (not below it) the regular files with a temporary file's name that
// were last written at least `min_age` ago. Returns how many were removed; never fails.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder,
                                    std::chrono::seconds min_age = STALE_TEMP_AGE);

// What a write does when its target is a symbolic link.
enum class AtLink {
  follow,   // the file the link points to is replaced; the link stays (the operator's files)
  replace,  // the link itself is replaced by the new file; what it points to is untouched
};

// Copies `from` over `to` atomically, byte for byte. False on any failure (then `to` is
// as it was). With AtLink::replace a link at `to` is never followed: neither its target's
// permissions nor its contents are read or written (for files the program names itself
// beside the operator's, which someone else may have put a link in place of).
bool copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to,
                          AtLink at_link = AtLink::follow);

// Reads a whole file as bytes. False when it cannot be opened or read.
bool read_file_bytes(const std::filesystem::path& path, std::string& out);

// How a bounded read ended.
enum class ReadStatus {
  ok,
  missing,     // no such file
  not_a_file,  // a folder, a device, a pipe...
  too_large,   // more than the limit
  failed,      // could not be opened or read
};

// Reads a whole regular file of at most `max_bytes` bytes. `out` is empty unless ok.
ReadStatus read_file_bytes(const std::filesystem::path& path, std::string& out,
                           std::uintmax_t max_bytes);

// The line end of the platform's text files: "\r\n" on Windows, "\n" elsewhere.
#ifdef _WIN32
inline constexpr std::string_view TEXT_LINE_END = "\r\n";
#else
inline constexpr std::string_view TEXT_LINE_END = "\n";
#endif

// `text` with every "\n" written as TEXT_LINE_END.
std::string with_platform_line_ends(std::string_view text);

// `text` as read from any platform: CR LF and a lone CR each become one "\n".
std::string with_lf_line_ends(std::string_view text);

// A path as UTF-8 text, for messages (path::string() may throw on Windows).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace kv3
