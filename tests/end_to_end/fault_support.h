#pragma once
// Helpers of the fault tests: the process's open file descriptors and resident memory, a
// counter of link messages, an Expedition that misbehaves, another program's HTTP server
// holding a port, and a folder made read-only even for root. The servers run on their own
// threads; everything else is used from the test thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

// After the standard headers: Asio reads their configuration (aligned_alloc).
#include <boost/asio.hpp>

#include "link/expedition_link.h"
#include "support/wait_until.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

// Sanitizers keep freed memory in quarantine and add shadow memory, so the resident size is
// not a measure of leaks there (LeakSanitizer checks those builds instead).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV3_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV3_SANITIZED_BUILD 1
#endif
#endif

namespace kv3 {
namespace asio = boost::asio;
}  // namespace kv3

namespace kv3::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Open file descriptors of this process (Linux: /proc/self/fd), absent elsewhere.
inline std::optional<long> open_fd_count() {
#ifdef __linux__
  std::error_code ec;
  long count = 0;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    ++count;
  }
  if (ec) return std::nullopt;
  return count;
#else
  return std::nullopt;
#endif
}

// Resident memory in KiB (Linux: /proc/self/statm), absent elsewhere.
inline std::optional<long> resident_kib() {
#ifdef __linux__
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  if (!(statm >> size >> resident)) return std::nullopt;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
#else
  return std::nullopt;
#endif
}

struct Figures {
  std::optional<long> fds;
  std::optional<long> rss_kib;
};
inline Figures figures_now() { return {open_fd_count(), resident_kib()}; }

// Counts on_packet messages without keeping them (a log of every event would itself grow).
class MessageCounter {
 public:
  PacketCallback callback() {
    return [this](const std::string& source, const std::string& message) {
      std::lock_guard lock(mutex_);
      ++counts_[source + " " + message];
      ++total_;
    };
  }
  std::size_t count(const std::string& source, const std::string& message) const {
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(source + " " + message);
    return it == counts_.end() ? 0 : it->second;
  }
  bool wait_for(const std::string& source, const std::string& message, std::size_t times) const {
    return wait_until([&] { return count(source, message) >= times; }, 60s);
  }
  // The distinct messages seen, for failure output.
  std::set<std::string> kinds() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [key, n] : counts_) out.insert(key);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t> counts_;
  std::size_t total_ = 0;
};

// An Expedition on 127.0.0.1 that accepts every connection on its own thread and then
// either closes it at once or keeps it open without ever writing (closing its end only when
// the bridge closes its own).
class MisbehavingExpedition {
 public:
  enum class Mode { close_at_once, never_speak };

  explicit MisbehavingExpedition(Mode mode) : mode_(mode), acceptor_(io_) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~MisbehavingExpedition() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  std::size_t accepted() const { return accepted_; }
  std::size_t open_connections() const { return open_; }

 private:
  void accept_next() {
    auto peer = std::make_shared<asio::ip::tcp::socket>(io_);
    acceptor_.async_accept(*peer, [this, peer](const boost::system::error_code& error) {
      if (error) return;
      ++accepted_;
      if (mode_ == Mode::never_speak) {
        ++open_;
        wait_for_close(peer);
      }  // close_at_once: `peer` goes out of scope here and closes
      accept_next();
    });
  }
  void wait_for_close(const std::shared_ptr<asio::ip::tcp::socket>& peer) {
    auto buffer = std::make_shared<std::array<char, 512>>();
    peer->async_read_some(asio::buffer(*buffer),
                          [this, peer, buffer](const boost::system::error_code& error, std::size_t) {
                            if (error) {
                              --open_;
                              return;  // the bridge closed its end: so does Expedition
                            }
                            wait_for_close(peer);
                          });
  }

  Mode mode_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> open_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 where nobody listens.
inline int unused_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

// Another program's HTTP server on a port of its own: answers every request with "holder".
class OtherHttpProgram {
 public:
  struct Options {
    std::string address;
    bool reuse_address = false;
    bool reuse_port = false;  // Linux: lets two servers share a port (the bridge never sets it)
  };

  explicit OtherHttpProgram(const Options& options) : acceptor_(io_) {
    acceptor_.open(asio::ip::tcp::v4());
    if (options.reuse_address) acceptor_.set_option(asio::socket_base::reuse_address(true));
#ifdef SO_REUSEPORT
    if (options.reuse_port) {
      acceptor_.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
    }
#endif
#ifdef _WIN32
    if (!options.reuse_address) {
      acceptor_.set_option(
          asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
    }
#endif
    acceptor_.bind({asio::ip::make_address_v4(options.address), 0});
    acceptor_.listen();
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OtherHttpProgram() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }
  std::size_t served() const { return served_; }

 private:
  void accept_next() {
    auto peer = std::make_shared<asio::ip::tcp::socket>(io_);
    acceptor_.async_accept(*peer, [this, peer](const boost::system::error_code& error) {
      if (error) return;
      auto request = std::make_shared<asio::streambuf>();
      asio::async_read_until(*peer, *request, "\r\n\r\n",
                             [this, peer, request](const boost::system::error_code& e, std::size_t) {
                               if (e) return;
                               static const std::string answer =
                                   "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                   "Content-Length: 6\r\nConnection: close\r\n\r\nholder";
                               asio::async_write(*peer, asio::buffer(answer),
                                                 [this, peer](const boost::system::error_code& w, std::size_t) {
                                                   ++served_;
                                                   if (!w) close_after_client(peer);
                                                 });
                             });
      accept_next();
    });
  }

  // Closes once the client has: the client's end then waits out TIME_WAIT, not this
  // port's, so that the bridge can bind the port as soon as this program has gone.
  void close_after_client(const std::shared_ptr<asio::ip::tcp::socket>& peer) {
    auto buffer = std::make_shared<std::array<char, 256>>();
    peer->async_read_some(asio::buffer(*buffer),
                          [this, peer, buffer](const boost::system::error_code& error, std::size_t) {
                            if (!error) close_after_client(peer);
                          });
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<std::size_t> served_{0};
  std::thread thread_;
};

// Makes a folder refuse new entries, renames and removals for as long as it lives. Root is
// not stopped by permissions, so on Linux the folder is made immutable (chattr +i), which
// holds for root too; elsewhere, or where the file system has no such flag, the write
// permission is taken away. `holds()` says whether the folder really refuses a new file.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
#ifdef __linux__
    immutable_ = set_immutable(true);
#endif
    if (!immutable_) {
      std::error_code ec;
      fs::permissions(folder_, fs::perms::owner_write | fs::perms::group_write |
                                   fs::perms::others_write,
                      fs::perm_options::remove, ec);
    }
  }
  ~ReadOnlyFolder() {
#ifdef __linux__
    if (immutable_) set_immutable(false);
#endif
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add, ec);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool holds() const {
    const fs::path probe = folder_ / ".probe";
    if (std::FILE* file = std::fopen(probe.string().c_str(), "wb")) {
      std::fclose(file);
      std::error_code ec;
      fs::remove(probe, ec);
      return false;
    }
    return true;
  }

 private:
#ifdef __linux__
  bool set_immutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
#endif

  fs::path folder_;
  bool immutable_ = false;
};

}  // namespace kv3::test
