// The bridge's core at rest and at a typical race load, measured from outside: the link,
// the store and the watch API server run in a child process of their own; Expedition and
// the watches are played by this one.
//   race_load [idle_seconds=10] [race_seconds=30] [tcp|udp]
//     idle: Expedition connected (TCP) or the port bound (UDP) but silent, no watch: how
//           often the bridge's threads wake (context switches of all its threads);
//     race: Expedition sends 20 sentences a second of 50 pairs each, 5 watches poll /watch
//           once a second each: the bridge's CPU time as a share of one core.
//     Each is followed by the CPU time and wake-ups of every thread that woke, busiest
//     first, to tell the link's thread, the API's I/O threads and the GUI thread apart.
//   race_load [idle_seconds] [race_seconds] [tcp|udp] --program CONFIG_DIR COMMAND...
//     the same, measured on one of the programs users run (KV3_Bridge, kv3_bridged): the
//     COMMAND is started with a config.json written to CONFIG_DIR that starts it at once
//     on free loopback ports, and stopped with SIGTERM;
//   race_load --serve CHANNELS --program CONFIG_DIR COMMAND...
//     the COMMAND started the same way and fed the race load spread over CHANNELS channel
//     numbers until this program's standard input closes; prints "port N" (the watch API)
//     once the program answers (tools/bench/watch-vs-nginx.sh runs wrk against it);
//   race_load --poll PORT SECONDS
//     only the 5 watches, against another server (tools/bench/watch-vs-nginx.sh measures
//     nginx's CPU around it).
// Linux only (/proc); loopback only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <utility>
#include <unistd.h>
#include <vector>

#include <boost/asio.hpp>

#include "api/api.h"
#include "api/api_server.h"
#include "catalogue/expedition_channels.h"
#include "link/expedition_link.h"
#include "quiet_window.h"
#include "sim/sentence_format.h"
#include "store/data_store.h"
#include "support/http_client.h"

namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int pairs_per_sentence = 50;
constexpr int sentences_per_second = 20;
constexpr int watches = 5;

// ---- The bridge (child process) ----

kv3::CatalogueContent race_catalogue() {
  kv3::CatalogueContent content;
  for (int channel = 1; channel <= pairs_per_sentence; ++channel) {
    content.names[channel] = "Channel " + std::to_string(channel);
  }
  return content;
}

// Serves until the parent closes `until_closed`; reports the API port on `report`.
[[noreturn]] void run_bridge(const std::string& protocol, int expedition_port, int report,
                             int until_closed) {
  kv3::ChannelCatalogue catalogue{race_catalogue()};
  kv3::ExpeditionDataStore store{catalogue};
  kv3::ExpeditionInterpreter interpreter{catalogue, store};
  kv3::bench::QuietWindow gui;
  const auto app = kv3::create_watch_api(store, &gui);
  kv3::ApiServer server(app, "127.0.0.1", 0);
  std::atomic<long> lines{0};
  kv3::ExpeditionLink listener(interpreter, [&](const std::string&, const std::string&) { ++lines; });
  const int port = server.start() ? server.port() : 0;
  listener.start("127.0.0.1", expedition_port, protocol, expedition_port + 1);
  if (write(report, &port, sizeof port) != sizeof port || port == 0) std::_Exit(2);
  char byte;
  while (read(until_closed, &byte, 1) > 0) {
  }
  listener.stop();
  std::printf("bridge: %ld lines reported, %ld statistics refreshes\n", lines.load(),
              gui.updates.load());
  std::fflush(stdout);
  std::_Exit(0);
}

// ---- Measuring the child ----

struct ThreadFigures {
  long long cpu_ns = 0;
  long long switches = 0;
};

// Every thread of the bridge by its id, and all of them summed.
struct ProcessFigures {
  std::map<std::string, ThreadFigures> threads;
  ThreadFigures total;
};

long long status_field(const std::string& path, const std::string& field) {
  std::ifstream status(path);
  std::string key;
  while (status >> key) {
    if (key == field) {
      long long value = 0;
      status >> value;
      return value;
    }
  }
  return 0;
}

// CPU time and context switches of every thread of `pid`.
ProcessFigures figures_of(pid_t pid) {
  ProcessFigures figures;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return figures;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::ifstream schedstat(task + "/schedstat");
    ThreadFigures thread;
    schedstat >> thread.cpu_ns;
    thread.switches = status_field(task + "/status", "voluntary_ctxt_switches:") +
                      status_field(task + "/status", "nonvoluntary_ctxt_switches:");
    figures.total.cpu_ns += thread.cpu_ns;
    figures.total.switches += thread.switches;
    figures.threads[entry->d_name] = thread;
  }
  closedir(dir);
  return figures;
}

// What each thread that woke between the two readings did, busiest first:
// "12.3 ms/604, 2.1 ms/30" (CPU time / wake-ups), so that it shows which one costs.
std::string busy_threads(const ProcessFigures& start, const ProcessFigures& end) {
  std::vector<ThreadFigures> woken;
  for (const auto& [id, now] : end.threads) {
    const auto before = start.threads.find(id);
    const ThreadFigures was = before == start.threads.end() ? ThreadFigures{} : before->second;
    const ThreadFigures delta{now.cpu_ns - was.cpu_ns, now.switches - was.switches};
    if (delta.switches > 0) woken.push_back(delta);
  }
  std::sort(woken.begin(), woken.end(),
            [](const ThreadFigures& a, const ThreadFigures& b) { return a.cpu_ns > b.cpu_ns; });
  std::string text;
  for (const ThreadFigures& thread : woken) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%.1f ms/%lld", text.empty() ? "" : ", ",
                  double(thread.cpu_ns) / 1e6, thread.switches);
    text += part;
  }
  return text.empty() ? "none" : text;
}

// ---- Expedition and the watches (this process) ----

// One sentence of `pairs_per_sentence` values; over `channels` channel numbers, each
// sentence takes the next ones in turn.
std::string race_sentence(long tick, int channels = pairs_per_sentence) {
  std::vector<kv3::sim::ChannelValue> pairs;
  for (int k = 0; k < pairs_per_sentence; ++k) {
    const int channel = static_cast<int>((tick * pairs_per_sentence + k) % channels) + 1;
    pairs.push_back({channel, 10.0 + channel + 0.01 * double(tick % 100), 2});
  }
  return kv3::sim::data_sentence("0", pairs) + "\r\n";
}

// Expedition's end: a TCP server the bridge connects to, or datagrams to its port.
class Expedition {
 public:
  explicit Expedition(bool udp) : udp_(udp), acceptor_(io_), datagrams_(io_) {
    if (udp_) {
      // A free port for the bridge to bind: taken and given back.
      asio::ip::udp::socket probe(io_, {asio::ip::address_v4::loopback(), 0});
      port_ = probe.local_endpoint().port();
      datagrams_.open(asio::ip::udp::v4());
    } else {
      acceptor_.open(asio::ip::tcp::v4());
      acceptor_.bind({asio::ip::address_v4::loopback(), 0});
      acceptor_.listen();
      port_ = acceptor_.local_endpoint().port();
    }
  }
  int port() const { return port_; }
  void wait_for_bridge() {
    if (!udp_) acceptor_.accept(socket_);
  }
  void send(const std::string& sentence) {
    boost::system::error_code error;
    if (udp_) {
      datagrams_.send_to(asio::buffer(sentence),
                         {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)}, 0,
                         error);
    } else {
      asio::write(socket_, asio::buffer(sentence), error);
    }
  }

 private:
  bool udp_;
  int port_ = 0;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::socket socket_{io_};
  asio::ip::udp::socket datagrams_;
};

// `watches` clients on kept-alive connections, each polling /watch once a second.
class Watches {
 public:
  Watches(int port, const std::atomic<bool>& running) {
    for (int i = 0; i < watches; ++i) {
      threads_.emplace_back([this, port, &running, i] {
        kv3::test::HttpClient client(port);
        auto next = Clock::now() + std::chrono::milliseconds(200 * i);  // spread out
        while (running) {
          std::this_thread::sleep_until(next);
          next += 1s;
          const auto answer = client.get("/watch");
          (answer && answer->status == 200 ? answered_ : failed_)++;
        }
      });
    }
  }
  ~Watches() {
    for (std::thread& t : threads_) t.join();
  }
  long answered() const { return answered_; }
  long failed() const { return failed_; }

 private:
  std::atomic<long> answered_{0};
  std::atomic<long> failed_{0};
  std::vector<std::thread> threads_;
};

// ---- One of the programs users run, as the bridge ----

int free_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

// config.json in `config_dir` that starts the bridge at once on these loopback ports.
void write_config(const std::filesystem::path& config_dir, bool udp, int expedition_port,
                  int api_port) {
  std::filesystem::create_directories(config_dir);
  std::ofstream(config_dir / "config.json")
      << "{\"expedition_ip\": \"127.0.0.1\", \"expedition_port\": \"" << expedition_port
      << "\", \"expedition_protocol\": \"" << (udp ? "UDP" : "TCP")
      << "\", \"expedition_tx_port\": \"" << expedition_port + 1
      << "\", \"api_ip\": \"127.0.0.1\", \"api_port\": \"" << api_port
      << "\", \"auto_start\": true}\n";
}

// Starts `command` (null-terminated) on a configuration that names the ports; returns its
// process and the API port once /status answers, or pid 0.
std::pair<pid_t, int> start_program(const std::filesystem::path& config_dir, char** command,
                                    bool udp, int expedition_port) {
  const int api_port = free_tcp_port();
  write_config(config_dir, udp, expedition_port, api_port);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(command[0], command);
    std::perror(command[0]);
    std::_Exit(127);
  }
  if (pid < 0) return {0, 0};
  const auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline) {
    kv3::test::HttpClient client(api_port, 1s);
    if (const auto answer = client.get("/status"); answer && answer->status == 200) {
      return {pid, api_port};
    }
    if (waitpid(pid, nullptr, WNOHANG) == pid) return {0, 0};
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return {0, 0};
}

int stop_program(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int poll_only(int port, int seconds) {
  std::atomic<bool> running{true};
  long answered = 0;
  long failed = 0;
  {
    Watches w(port, running);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    running = false;
    answered = w.answered();
    failed = w.failed();
  }
  std::printf("watches: %ld answered, %ld failed\n", answered, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

// The program fed the race load over `channels` channel numbers until standard input ends.
int serve(int channels, const std::filesystem::path& config_dir, char** command) {
  Expedition expedition(false);
  const auto [bridge, api_port] = start_program(config_dir, command, false, expedition.port());
  if (bridge == 0) return 2;
  expedition.wait_for_bridge();
  std::atomic<bool> running{true};
  std::thread sender([&] {
    auto next = Clock::now();
    for (long tick = 0; running; ++tick) {
      expedition.send(race_sentence(tick, channels));
      next += std::chrono::milliseconds(1000 / sentences_per_second);
      std::this_thread::sleep_until(next);
    }
  });
  std::this_thread::sleep_for(1s);  // every channel sent once
  std::printf("port %d\n", api_port);
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  running = false;
  sender.join();
  stop_program(bridge);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--poll") {
    return poll_only(std::atoi(argv[2]), std::max(1, std::atoi(argv[3])));
  }
  // Everything after "--program CONFIG_DIR" is the program's command line.
  int program_at = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--program") {
      program_at = i;
      break;
    }
  }
  const bool program = program_at + 2 < argc;
  if (program_at < argc && !program) {
    std::fputs("usage: race_load ... --program CONFIG_DIR COMMAND...\n", stderr);
    return 2;
  }
  const std::filesystem::path config_dir = program ? argv[program_at + 1] : "";
  char** command = argv + program_at + 2;
  if (program && program_at == 3 && std::string(argv[1]) == "--serve") {
    return serve(std::max(1, std::atoi(argv[2])), config_dir, command);
  }
  const int idle_seconds = program_at > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int race_seconds = program_at > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const bool udp = program_at > 3 && std::string(argv[3]) == "udp";

  Expedition expedition(udp);
  pid_t bridge = 0;
  int api_port = 0;
  int life_pipe[2] = {-1, -1};
  if (program) {
    std::tie(bridge, api_port) = start_program(config_dir, command, udp, expedition.port());
    if (bridge == 0) return 2;
  } else {
    int port_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(life_pipe) != 0) return 2;
    bridge = fork();
    if (bridge == 0) {
      close(port_pipe[0]);
      close(life_pipe[1]);
      run_bridge(udp ? "UDP" : "TCP", expedition.port(), port_pipe[1], life_pipe[0]);
    }
    close(port_pipe[1]);
    close(life_pipe[0]);
    if (bridge < 0 || read(port_pipe[0], &api_port, sizeof api_port) != sizeof api_port) return 2;
  }
  expedition.wait_for_bridge();
  std::printf("%s link, API on port %d\n", udp ? "UDP" : "TCP", api_port);

  // Idle: connected (or bound) and silent, nobody polling.
  std::this_thread::sleep_for(1s);
  const ProcessFigures idle_start = figures_of(bridge);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const ProcessFigures idle_end = figures_of(bridge);
  const long long wakeups = idle_end.total.switches - idle_start.total.switches;
  std::printf("idle %d s: %lld wake-ups of the bridge's threads (%.2f a second), %.3f ms CPU\n",
              idle_seconds, wakeups, double(wakeups) / idle_seconds,
              double(idle_end.total.cpu_ns - idle_start.total.cpu_ns) / 1e6);
  std::printf("idle %d s, by thread (CPU/wake-ups): %s\n", idle_seconds,
              busy_threads(idle_start, idle_end).c_str());

  // Race: 20 sentences a second of 50 pairs, 5 watches once a second.
  std::atomic<bool> running{true};
  std::thread sender([&] {
    auto next = Clock::now();
    for (long tick = 0; running; ++tick) {
      expedition.send(race_sentence(tick));
      next += std::chrono::milliseconds(1000 / sentences_per_second);
      std::this_thread::sleep_until(next);
    }
  });
  long answered = 0;
  long failed = 0;
  ProcessFigures race_start;
  ProcessFigures race_end;
  {
    Watches w(api_port, running);
    std::this_thread::sleep_for(2s);  // connected and warm
    race_start = figures_of(bridge);
    std::this_thread::sleep_for(std::chrono::seconds(race_seconds));
    race_end = figures_of(bridge);
    running = false;
    answered = w.answered();
    failed = w.failed();
  }
  sender.join();
  const long long race_ns = race_end.total.cpu_ns - race_start.total.cpu_ns;
  const double cpu_share = double(race_ns) / (race_seconds * 1e9);
  std::printf("race %d s: %.3f%% of one core (%.1f ms CPU), %lld wake-ups; watches %ld answered, "
              "%ld failed\n",
              race_seconds, 100.0 * cpu_share, double(race_ns) / 1e6,
              race_end.total.switches - race_start.total.switches, answered, failed);
  std::printf("race %d s, by thread (CPU/wake-ups): %s\n", race_seconds,
              busy_threads(race_start, race_end).c_str());
  std::fflush(stdout);
  if (program) {
    stop_program(bridge);
  } else {
    close(life_pipe[1]);
    waitpid(bridge, nullptr, 0);
  }
  return failed == 0 ? 0 : 1;
}
