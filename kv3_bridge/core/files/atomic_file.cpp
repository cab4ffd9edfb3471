/*
 * Replaces a file through one helper object: its constructor settles the path to replace, open()
 * creates a uniquely named sibling, write() fills it, and commit() flushes, closes and renames it.
 * The calls must come in that order, stopping at the first false; the destructor then deletes
 * whatever was not renamed. The sweep for leftovers recognises them by the name pattern that
 * temp_name_beside() builds, so the two must change together. The bounded reader and the line-end
 * converters stand apart from this and work on strings in memory.
 */
#include "files/atomic_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kv3 {
namespace {

// Buffers of this size live on the stack of the copy and of the bounded read, so raising it costs
// stack in every calling thread.
constexpr std::size_t COPY_CHUNK_BYTES = 64 * 1024;

// A name no other writer uses at the same moment: process id, a per-process counter and
// the clock. The leading dot keeps it out of ordinary folder listings on Unix.
fs::path temp_name_beside(const fs::path& target, unsigned attempt) {
  // Atomic because several threads may save at once; each call gets its own number even within one
  // clock tick.
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  // Process ids get reused and the counter restarts with the program, so the clock helps tell a
  // new name from a leftover one.
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string suffix = ".tmp-" + std::to_string(pid) + "-" + std::to_string(++counter) +
                             "-" + std::to_string(ticks % 1000000007) + "-" +
                             std::to_string(attempt);
  fs::path name = target.filename();
  name += suffix;
  // Same folder as the target, because a rename cannot cross file systems. For cfg/channels.xml,
  // process 812, first call, ticks 55 and attempt 0 this gives cfg/.channels.xml.tmp-812-1-55-0.
  return target.parent_path() / (fs::path(".") += name);
}

bool is_digits(std::string_view text) {
  // Refusing empty text keeps a name with two dashes in a row from passing as a temporary name.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The file that really gets replaced: a symbolic link is followed so the link survives.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    // Follows a chain of links to its end, so the temporary file is made in the folder of the real
    // file.
    fs::path real = fs::canonical(path, ec);
    if (!ec) return real;
  }
  return path;
}

// A temporary file beside the target; removed again unless commit() renamed it.
class TempFile {
 public:
  explicit TempFile(const fs::path& target, AtLink at_link = AtLink::follow)
      : target_(at_link == AtLink::follow ? resolve_target(target) : target),
        follow_links_(at_link == AtLink::follow) {}
  ~TempFile() { discard(); }
  // A copy would close the same handle and delete the same temporary file a second time.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool open();
  bool write(std::string_view bytes);
  // Flushes the bytes to the disk and renames the file over the target.
  bool commit();

 private:
  void discard();
  bool target_refuses_writes() const;

  fs::path target_;
  bool follow_links_ = true;
  fs::path temp_;
  // Once set, discard() must leave the temporary name alone: the file now lives under the target's
  // name.
  bool committed_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

#ifdef _WIN32

bool TempFile::target_refuses_writes() const {
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

bool TempFile::open() {
  if (target_refuses_writes()) return false;
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = temp_name_beside(target_, attempt);
    // CREATE_NEW fails on a name already taken, so no existing file is overwritten; share mode 0
    // keeps others from opening the file while it is filled.
    handle_ = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) {
      temp_ = std::move(candidate);
      return true;
    }
    // Only a taken name is worth another attempt; other errors would just repeat.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return false;
}

bool TempFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // is offered as 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool TempFile::commit() {
  // The flush comes before the rename so that the target's name cannot lead to data that never
  // reached the disk. The close must also come first, since a file opened without sharing cannot
  // be moved.
  const bool flushed = FlushFileBuffers(handle_) != 0;
  const bool closed = CloseHandle(handle_) != 0;
  handle_ = INVALID_HANDLE_VALUE;
  if (!flushed || !closed) return false;
  if (!MoveFileExW(temp_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  committed_ = true;
  return true;
}

void TempFile::discard() {
  // Closed before deleting, because the unshared handle would block the deletion.
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  if (!committed_ && !temp_.empty()) DeleteFileW(temp_.c_str());
}

#else

bool TempFile::target_refuses_writes() const {
  struct stat st {};
  if (!follow_links_) {
    // Only the name is replaced: a link there is no reason to refuse, a folder is.
    if (::lstat(target_.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
  }
  if (::stat(target_.c_str(), &st) != 0) return false;  // no target yet
  if (S_ISDIR(st.st_mode)) return true;
  // A rename needs rights on the folder only, so without this check a read-only file would be
  // replaced.
  return ::access(target_.c_str(), W_OK) != 0;
}

bool TempFile::open() {
  if (target_refuses_writes()) return false;
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = temp_name_beside(target_, attempt);
    // O_EXCL makes creation fail if the name exists, even as a link. The umask narrows 0666 for a
    // new target.
    fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_ = std::move(candidate);
      // The replacement keeps the permissions of the file it replaces (never of a file a
      // link points to when the link itself is replaced).
      struct stat st {};
      const int found = follow_links_ ? ::stat(target_.c_str(), &st) : ::lstat(target_.c_str(), &st);
      // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
      if (found == 0 && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 07777);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TempFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A signal arrived before any byte was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TempFile::commit() {
  const bool synced = ::fsync(fd_) == 0;
  const bool closed = ::close(fd_) == 0;
  // Cleared even when close failed: the number may already belong to another thread's file, and
  // discard() would close it.
  fd_ = -1;
  if (!synced || !closed) return false;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
  committed_ = true;
  // Make the rename itself durable; the file is already whole either way.
  fs::path folder = target_.parent_path();
  // A bare file name has an empty parent path, which open() would not accept.
  if (folder.empty()) folder = ".";
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

#endif

}  // namespace

bool write_file_atomically(const fs::path& path, std::string_view bytes) {
  TempFile temp(path);
  return temp.open() && temp.write(bytes) && temp.commit();
}

bool is_atomic_temp_name(std::string_view file_name) {
  constexpr std::string_view TEMP_MARK = ".tmp-";
  // The last mark counts, since the target's own name may contain the same text.
  const std::size_t mark = file_name.rfind(TEMP_MARK);
  // A leading dot and a target name of at least one character before the mark.
  if (!file_name.starts_with('.') || mark == std::string_view::npos || mark < 2) return false;
  std::string_view numbers = file_name.substr(mark + TEMP_MARK.size());
  // For 812-1-55-0 the first three groups must end at a dash and the fourth must have none left,
  // so a fifth number is refused.
  for (int group = 0; group < 4; ++group) {
    const std::size_t dash = numbers.find('-');
    const bool last = group == 3;
    if (last != (dash == std::string_view::npos)) return false;
    if (!is_digits(numbers.substr(0, dash))) return false;
    numbers.remove_prefix(last ? numbers.size() : dash + 1);
  }
  return true;
}

std::size_t remove_stale_temp_files(const fs::path& folder, std::chrono::seconds min_age) {
  std::size_t removed = 0;
  // The file clock, so that it can be subtracted from last_write_time().
  const auto now = fs::file_time_type::clock::now();
  std::error_code list_ec;
  for (fs::directory_iterator it(folder, list_ec), end; !list_ec && it != end;
       it.increment(list_ec)) {
    std::error_code ec;
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    if (!is_atomic_temp_name(path_to_utf8(path.filename()))) continue;
    // is_regular_file() follows links, hence the separate test that leaves links in place.
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
    const auto written = entry.last_write_time(ec);
    // A file dated in the future has a negative age and stays.
    if (ec || now - written < min_age) continue;
    if (fs::remove(path, ec)) ++removed;
  }
  return removed;
}

bool copy_file_atomically(const fs::path& from, const fs::path& to, AtLink at_link) {
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  TempFile temp(to, at_link);
  if (!temp.open()) return false;
  std::array<char, COPY_CHUNK_BYTES> buffer{};
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read comes up short and sets the fail state, yet its bytes count: 100000 bytes
    // arrive as 65536 and 34464.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0 && !temp.write(std::string_view(buffer.data(), got))) return false;
  }
  // Only a clean end of file may be committed; after a read error the copy would be cut short.
  if (in.bad() || !in.eof()) return false;
  return temp.commit();
}

bool read_file_bytes(const fs::path& path, std::string& out) {
  // The largest possible limit, so the size check cannot trip.
  return read_file_bytes(path, out, static_cast<std::uintmax_t>(-1)) == ReadStatus::ok;
}

ReadStatus read_file_bytes(const fs::path& path, std::string& out, std::uintmax_t max_bytes) {
  out.clear();
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before ec, which may be set for a missing file too.
  if (status.type() == fs::file_type::not_found) return ReadStatus::missing;
  if (ec) return ReadStatus::failed;
  if (status.type() != fs::file_type::regular) return ReadStatus::not_a_file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadStatus::failed;
  try {
    std::array<char, COPY_CHUNK_BYTES> buffer{};
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      // Counts bytes actually read, so a file that grows meanwhile is still bounded. out never
      // exceeds the limit, so the subtraction cannot wrap, whereas adding could overflow. With a
      // limit of 100000 and 65536 held, 34465 more bytes are too many.
      if (got > max_bytes - out.size()) {
        out.clear();
        return ReadStatus::too_large;
      }
      out.append(buffer.data(), got);
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return ReadStatus::failed;
  } catch (const std::length_error&) {
    out.clear();
    return ReadStatus::failed;
  }
  if (in.bad() || !in.eof()) {
    out.clear();
    return ReadStatus::failed;
  }
  return ReadStatus::ok;
}

std::string with_platform_line_ends(std::string_view text) {
  if (TEXT_LINE_END == "\n") return std::string(text);
  std::string out;
  // Spare room for one added character in sixteen; the string still grows if lines are shorter.
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    // Expects text with bare line feeds: an existing CR is copied as it is and would end up
    // doubled on Windows.
    if (c == '\n') {
      out += TEXT_LINE_END;
    } else {
      out += c;
    }
  }
  return out;
}

std::string with_lf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc"; the bounds test covers a
      // CR at the very end.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string path_to_utf8(const fs::path& path) {
  // u8string() yields char8_t, which does not convert to std::string, so the bytes are copied over
  // unchanged.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kv3
