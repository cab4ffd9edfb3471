// The watch API under abuse, on 127.0.0.0/8 only and for a bounded time: hundreds of idle
// connections, slow senders, oversized request lines, headers and bodies, and clients that
// pipeline requests and never read the answers (all from one host, 127.0.0.2), and a
// request flood (wrk, when installed, from 127.0.0.1) -- while one well-behaved watch polls
// /watch from a host of its own (127.0.0.3). The server runs
// in a child process of its own, so its peak memory is the program's alone. Reports the
// watch's answer times (p50, p99, max), its failures, and the server's memory before, at
// its peak and a few seconds after the attack.
//   api_abuse [seconds=30] [watch_interval_ms=1000] [idle=400] [slow=100] [flood_connections=128]
//             [non_readers=0]
//   (a count of 0 leaves that attack out)
//   api_abuse --target PORT [seconds] ...   the same against another server on 127.0.0.1
//     (tools/bench/watch-vs-nginx.sh points it at nginx and measures nginx's memory)
// Exit status 0 when every watch request was answered and p99 was under 100 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "api/api_server.h"
#include "quiet_window.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Settings {
  int seconds = 30;
  int watch_interval_ms = 1000;
  int idle = 400;
  int slow = 100;
  int flood_connections = 128;
  int non_readers = 0;
};

// "VmRSS:" (resident now) or "VmHWM:" (peak) of a process, in KiB.
long memory_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

void raise_fd_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The operator window's logger keeps the last lines; so does this one.
class BoundedConsole {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    if (lines_.size() > 1000) lines_.erase(lines_.begin(), lines_.begin() + 500);
    ++total_;
  }
  long total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  long total_ = 0;
};

// From the attacking host, 127.0.0.2.
bool connect_to(asio::ip::tcp::socket& socket, int port) {
  boost::system::error_code error;
  socket.open(asio::ip::tcp::v4(), error);
  if (!error) socket.bind({asio::ip::make_address("127.0.0.2"), 0}, error);
  if (!error) {
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
  }
  return !error;
}

void send_all(asio::ip::tcp::socket& socket, const std::string& bytes) {
  boost::system::error_code error;
  asio::write(socket, asio::buffer(bytes), error);
}

// Connections that never send anything; reopened when the server drops them.
void idle_connections(int port, int count, const std::atomic<bool>& running) {
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  while (running) {
    // A read that would block means the server still holds the connection open.
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [](const auto& s) {
                                   boost::system::error_code error;
                                   char byte;
                                   s->read_some(asio::buffer(&byte, 1), error);
                                   return error != asio::error::would_block;
                                 }),
                  sockets.end());
    while (static_cast<int>(sockets.size()) < count && running) {
      auto socket = std::make_unique<asio::ip::tcp::socket>(io);
      if (!connect_to(*socket, port)) break;
      socket->non_blocking(true);
      sockets.push_back(std::move(socket));
    }
    std::this_thread::sleep_for(200ms);
  }
}

// Each sends its request head one byte every 200 ms, and starts again when dropped.
void slow_senders(int port, int count, const std::atomic<bool>& running) {
  asio::io_context io;
  const std::string request = "GET /watch HTTP/1.1\r\nHost: bridge\r\nX-Slow: " + std::string(200, 's') + "\r\n\r\n";
  struct Slow {
    std::unique_ptr<asio::ip::tcp::socket> socket;
    std::size_t sent = 0;
  };
  std::vector<Slow> slow;
  while (running) {
    while (static_cast<int>(slow.size()) < count && running) {
      Slow s{std::make_unique<asio::ip::tcp::socket>(io), 0};
      if (!connect_to(*s.socket, port)) break;
      slow.push_back(std::move(s));
    }
    for (Slow& s : slow) {
      boost::system::error_code error;
      asio::write(*s.socket, asio::buffer(&request[s.sent % request.size()], 1), error);
      ++s.sent;
      if (error) s.socket.reset();
    }
    slow.erase(std::remove_if(slow.begin(), slow.end(), [](const Slow& s) { return !s.socket; }), slow.end());
    std::this_thread::sleep_for(200ms);
  }
}

// Oversized request lines, headers, endless lines and declared bodies, one after another.
void oversized_requests(int port, const std::atomic<bool>& running, std::atomic<long>& sent) {
  asio::io_context io;
  std::string many_headers = "GET /watch HTTP/1.1\r\n";
  for (int i = 0; i < 300; ++i) many_headers += "X-H" + std::to_string(i) + ": " + std::string(900, 'h') + "\r\n";
  const std::vector<std::string> requests = {
      "GET /" + std::string(100 * 1024, 'u') + " HTTP/1.1\r\n\r\n",
      many_headers + "\r\n",
      "GET /watch HTTP/1.1\r\nX-Endless: " + std::string(1024 * 1024, 'e'),
      "POST /watch HTTP/1.1\r\nContent-Length: 1000000000\r\n\r\n" + std::string(256 * 1024, 'b'),
      "POST /watch HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffff\r\n",
  };
  for (std::size_t i = 0; running; ++i) {
    asio::ip::tcp::socket socket(io);
    if (!connect_to(socket, port)) continue;
    send_all(socket, requests[i % requests.size()]);
    boost::system::error_code error;
    char buffer[1024];
    socket.read_some(asio::buffer(buffer), error);
    ++sent;
  }
}

// Connections from another host (127.0.0.2) that pipeline GET /preview and never read the
// answers, so that the server's writes block; reopened when the server drops them.
void non_readers(int port, int count, const std::atomic<bool>& running) {
  asio::io_context io;
  std::string burst;
  for (int i = 0; i < 32; ++i) burst += "GET /preview HTTP/1.1\r\nHost: bridge\r\n\r\n";
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  while (running) {
    // A write that fails with anything but "would block" means the server dropped it.
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [&](const auto& s) {
                                   boost::system::error_code error;
                                   s->write_some(asio::buffer(burst), error);
                                   return error && error != asio::error::would_block;
                                 }),
                  sockets.end());
    while (static_cast<int>(sockets.size()) < count && running) {
      auto socket = std::make_unique<asio::ip::tcp::socket>(io);
      if (!connect_to(*socket, port)) break;
      socket->non_blocking(true);
      sockets.push_back(std::move(socket));
    }
    std::this_thread::sleep_for(100ms);
  }
}

// wrk against /watch and /channels from many connections.
void flood(int port, int connections, int seconds) {
  if (connections == 0) return;
  if (std::system("test -x /usr/bin/wrk") != 0) {
    std::puts("wrk not installed: no flood");
    return;
  }
  const std::string command = "/usr/bin/wrk -t4 -c" + std::to_string(connections) + " -d" +
                              std::to_string(seconds) + "s http://127.0.0.1:" +
                              std::to_string(port) + "/watch 2>&1 | grep -E 'Requests/sec|Non-2xx|Socket errors'";
  std::system(command.c_str());
}

struct WatchResult {
  std::vector<double> latencies_ms;
  int failures = 0;
  int retries = 0;
};

// The watch's own host, apart from every attacker's (the attacks come from 127.0.0.1, as wrk
// does, and from 127.0.0.2).
const char* const WATCH_ADDRESS = "127.0.0.3";

// A GET of /watch on a kept-alive connection from the watch's address: the status, or 0
// when no answer came (the connection is then dropped).
int poll_watch(asio::io_context& io, std::optional<beast::tcp_stream>& stream, int port,
               bool& reconnected) {
  reconnected = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    boost::system::error_code error;
    if (!stream) {
      asio::ip::tcp::socket socket(io);
      socket.open(asio::ip::tcp::v4(), error);
      if (!error) socket.bind({asio::ip::make_address(WATCH_ADDRESS), 0}, error);
      if (!error) {
        socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
                       error);
      }
      if (error) return 0;
      stream.emplace(std::move(socket));
      reconnected = attempt > 0;
    }
    http::request<http::empty_body> request(http::verb::get, "/watch", 11);
    request.set(http::field::host, "bridge");
    stream->expires_after(5s);
    http::write(*stream, request, error);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!error) http::read(*stream, buffer, response, error);
    if (!error) {
      if (!response.keep_alive()) stream.reset();
      return response.result_int();
    }
    std::printf("watch: %s\n", error.message().c_str());
    stream.reset();  // the server had closed it: once more on a fresh one, as the watch does
  }
  return 0;
}

// Polls like the watch app: a kept-alive connection, one retry on a fresh one when the
// server had closed the old one.
WatchResult watch(int port, int interval_ms, const std::atomic<bool>& running) {
  WatchResult result;
  asio::io_context io;
  std::optional<beast::tcp_stream> stream;
  auto next = Clock::now();
  while (running) {
    const auto start = Clock::now();
    bool reconnected = false;
    const int status = poll_watch(io, stream, port, reconnected);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.retries += reconnected;
    if (status == 200) {
      result.latencies_ms.push_back(ms);
    } else {
      ++result.failures;
      std::printf("watch: status %d\n", status);
    }
    next += std::chrono::milliseconds(interval_ms);
    std::this_thread::sleep_until(next);
  }
  return result;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
  return values[index];
}

// The window with its Tx console open: every line goes to the bounded console.
class OpenTxConsole : public kv3::bench::QuietWindow {
 public:
  explicit OpenTxConsole(BoundedConsole& console) : console_(console) {}
  bool shows_request_lines() const override { return true; }
  void request_line(const std::string& line) override { console_.add(line); }

 private:
  BoundedConsole& console_;
};

Settings parse(int argc, char** argv) {
  Settings s;
  int* fields[] = {&s.seconds, &s.watch_interval_ms, &s.idle, &s.slow, &s.flood_connections,
                   &s.non_readers};
  for (int i = 1; i < argc && i <= 6; ++i) *fields[i - 1] = std::max(i <= 2 ? 1 : 0, std::atoi(argv[i]));
  s.seconds = std::min(s.seconds, 600);
  return s;
}

// The program's side: the store (written a hundred times a second, as Expedition would),
// the app with a console that keeps its last lines, and the server. Writes the port to
// `report`, then serves until the parent closes `until_closed`.
[[noreturn]] void serve(int report, int until_closed) {
  kv3::ChannelCatalogue catalogue;
  kv3::ExpeditionDataStore store{catalogue};
  store.set_boat_id("KV3");
  for (int i = 0; i < 200; ++i) store.update_channel("Channel " + std::to_string(i), i * 1.37, 9000 + i);
  BoundedConsole console;
  OpenTxConsole gui(console);
  const auto app = kv3::create_watch_api(store, &gui);
  kv3::ApiServer server(app, "127.0.0.1", 0);
  const int port = server.start() ? server.port() : 0;
  if (write(report, &port, sizeof port) != sizeof port || port == 0) std::_Exit(2);
  std::atomic<bool> running{true};
  std::thread writer([&] {
    for (long i = 0; running; ++i) {
      store.update_channel("Channel " + std::to_string(i % 200), (i % 500) * 0.1, 9000 + static_cast<int>(i % 200));
      std::this_thread::sleep_for(10ms);
    }
  });
  char byte;
  while (read(until_closed, &byte, 1) > 0) {
  }
  running = false;
  writer.join();
  std::printf("console lines: %ld\n", console.total());
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool external = argc > 2 && std::string(argv[1]) == "--target";
  const Settings settings = external ? parse(argc - 2, argv + 2) : parse(argc, argv);
  raise_fd_limit();
  int port = external ? std::atoi(argv[2]) : 0;
  int port_pipe[2];
  int life_pipe[2];
  pid_t server_pid = -1;
  if (!external) {
    if (pipe(port_pipe) != 0 || pipe(life_pipe) != 0) return 2;
    server_pid = fork();
    if (server_pid == 0) {
      close(port_pipe[0]);
      close(life_pipe[1]);
      serve(port_pipe[1], life_pipe[0]);
    }
    close(port_pipe[1]);
    close(life_pipe[0]);
    if (server_pid < 0 || read(port_pipe[0], &port, sizeof port) != sizeof port) port = 0;
  }
  if (port <= 0) {
    std::puts("could not start the server");
    return 2;
  }
  std::printf("port %d, %d s, watch every %d ms, %d idle, %d slow, flood %d connections, "
              "%d non-readers\n",
              port, settings.seconds, settings.watch_interval_ms, settings.idle, settings.slow,
              settings.flood_connections, settings.non_readers);

  std::atomic<bool> running{true};
  // The watch polls a few times first: the memory before the attack is that of a server in use.
  WatchResult result;
  std::thread watcher([&] { result = watch(port, settings.watch_interval_ms, running); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * settings.watch_interval_ms));
  const long rss_before = external ? 0 : memory_kib(server_pid, "VmRSS:");
  std::atomic<long> oversized{0};
  std::vector<std::thread> threads;
  if (settings.idle > 0) threads.emplace_back([&] { idle_connections(port, settings.idle, running); });
  if (settings.slow > 0) threads.emplace_back([&] { slow_senders(port, settings.slow, running); });
  if (settings.idle + settings.slow > 0) {
    threads.emplace_back([&] { oversized_requests(port, running, oversized); });
  }
  if (settings.non_readers > 0) {
    threads.emplace_back([&] { non_readers(port, settings.non_readers, running); });
  }
  std::thread flooder([&] { flood(port, settings.flood_connections, std::max(1, settings.seconds - 2)); });

  std::this_thread::sleep_for(std::chrono::seconds(settings.seconds));
  running = false;
  watcher.join();
  flooder.join();
  for (std::thread& t : threads) t.join();
  long peak_kib = 0;
  long rss_after = 0;
  if (!external) {
    peak_kib = memory_kib(server_pid, "VmHWM:");
    std::this_thread::sleep_for(8s);  // the attack's connections time out and go
    rss_after = memory_kib(server_pid, "VmRSS:");
    close(life_pipe[1]);  // the server ends
    int status = 0;
    waitpid(server_pid, &status, 0);
  }

  const double p50 = percentile(result.latencies_ms, 0.50);
  const double p99 = percentile(result.latencies_ms, 0.99);
  const double max = percentile(result.latencies_ms, 1.0);
  std::printf("watch: %zu answered, %d failed, %d retried on a fresh connection\n",
              result.latencies_ms.size(), result.failures, result.retries);
  std::printf("watch answer time: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", p50, p99, max);
  std::printf("oversized requests sent: %ld\n", oversized.load());
  if (!external) {
    std::printf("server memory: %ld KiB before the attack, peak %ld KiB, %ld KiB 8 s after it\n", rss_before,
                peak_kib, rss_after);
  }
  return result.failures == 0 && p99 < 100.0 ? 0 : 1;
}
