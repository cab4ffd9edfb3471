// Signal K at race load, measured from outside the bridge: this program plays Expedition
// (the TCP server kv3_bridged connects to) and the Signal K apps (WebSocket clients on the
// bridge's stream, each subscribed to everything, as an instrument app is). Every sentence
// carries a sequence number on a channel of its own; each client notes when the delta with
// that number arrives. Prints the sentence -> delta times over all clients, and the
// bridge's CPU (a share of one core) and memory over the run, as "key value" lines.
// The delta's time is taken two ways, printed side by side:
//   latency_*: when the client's read returned, as an app sees it; this includes the wake-up
//     of the client's thread (one thread per client, all on the cores this program runs on,
//     woken at about the same moment by each delta), so on a crowded core it is partly ours;
//   latency_arrival_*: when the delta's bytes reached the client's socket, the kernel's
//     receive time stamp (SO_TIMESTAMPNS). On loopback the receive path runs in the sender's
//     context, so this is when the bridge's write delivered them: the bridge's own latency;
//   latency_arrival_first_* / _last_*: per sentence, its first and its last client's
//     arrival (the bridge's way to its first write; the fan-out to every client after it).
// Beside them, how long the bridge's threads and this program's waited for a CPU per run
// (schedstat): a tail that comes with a long wait is the machine's, not the code's.
//   bench_signalk EXPEDITION_PORT BRIDGE_API_PORT BRIDGE_PID [clients=50] [seconds=10]
//                 [sentences_per_second=20] [pairs_per_sentence=50]
// Linux only (/proc); loopback only.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "sim/sentence_format.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// The kernel stamps received packets with CLOCK_REALTIME; std::chrono::system_clock is that
// clock (clock_gettime(CLOCK_REALTIME) in libstdc++), so a send time taken with it on the
// Expedition side and a receive stamp on the client's side are read off the same clock of the
// same machine. Only a step of the wall clock during a run could part them (a slew moves
// both alike): the run prints how far the two clocks drifted apart, to show there was none.
using WallClock = std::chrono::system_clock;

namespace {

constexpr std::int64_t marker_channel = 900;  // uncatalogued: expedition.channel900, as sent
const std::string marker_path = "expedition.channel900";

// The channels of a race sentence besides the marker: Expedition's usual ones first.
const std::vector<std::int64_t> race_channels = {1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                                 16, 17, 18, 19, 20, 31, 32, 48, 49, 50, 51, 84, 93,
                                                 168, 204, 205, 206, 207, 237, 238, 258, 259, 352};

struct ProcSample {
  double cpu_seconds = 0.0;         // user and system time, to the clock tick
  double thread_cpu_seconds = NAN;  // the same to the nanosecond, where the kernel has it
  long rss_kb = 0;
  long hwm_kb = 0;
};

// What the kernel's schedstat keeps for every thread of a process, summed: the time on a
// CPU, the time runnable but waiting for one, and the runs (NAN times where it keeps none).
struct SchedTotals {
  double cpu_seconds = NAN;
  double wait_seconds = NAN;
  unsigned long long runs = 0;
};

SchedTotals sched_totals(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  SchedTotals total;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::ifstream schedstat(entry.path() / "schedstat");
    unsigned long long on_cpu = 0, waiting = 0, runs = 0;
    if (!(schedstat >> on_cpu >> waiting >> runs)) continue;
    if (std::isnan(total.cpu_seconds)) total.cpu_seconds = total.wait_seconds = 0.0;
    total.cpu_seconds += static_cast<double>(on_cpu) * 1e-9;
    total.wait_seconds += static_cast<double>(waiting) * 1e-9;
    total.runs += runs;
  }
  return total;
}

// The CPU time of every thread of the process, in seconds, to the nanosecond (the first
// field of each thread's schedstat); NAN where the kernel keeps none.
double thread_cpu_seconds(int pid) { return sched_totals(pid).cpu_seconds; }

// PREFIX_runqueue_wait_us_per_run: how long the threads of a process, runnable, waited for
// a CPU on average over [before, after]; on a core of its own, a few microseconds.
void print_runqueue_wait(const std::string& prefix, const SchedTotals& before, const SchedTotals& after) {
  const double runs = static_cast<double>(after.runs - before.runs);
  const double wait = after.wait_seconds - before.wait_seconds;
  std::printf("%s_runqueue_wait_us_per_run %.1f\n", prefix.c_str(), runs > 0 ? 1e6 * wait / runs : NAN);
}

ProcSample sample(int pid) {
  ProcSample out;
  out.thread_cpu_seconds = thread_cpu_seconds(pid);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    out.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) out.rss_kb = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) out.hwm_kb = std::stol(line.substr(6));
  }
  return out;
}

// A blocking TCP socket for beast::websocket::stream whose reads go through recvmsg and keep
// the kernel's receive time stamp of the last segment read (TCP hands it over as a control
// message with every read once SO_TIMESTAMPNS is on). Writes pass straight through, so the
// WebSocket framing stays Beast's. Used by one client thread only.
class StampedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;

  explicit StampedSocket(asio::io_context& io) : socket_(io) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }

  // After connect: ask the kernel for receive time stamps.
  void stamp_receipts(beast::error_code& error) {
    const int on = 1;
    if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
      error.assign(errno, boost::system::system_category());
    }
  }

  // The receive stamp of the last segment the last read took (none: the epoch).
  WallClock::time_point last_stamp() const { return last_stamp_; }
  // How many reads brought bytes: a message that completes without a new one came in the
  // same read as the one before it (whose stamp is then this message's, not its own).
  std::uint64_t reads() const { return reads_; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& error) {
    constexpr std::size_t max_pieces = 16;
    iovec pieces[max_pieces];
    std::size_t count = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < max_pieces; ++it) {
      const asio::mutable_buffer piece(*it);
      if (piece.size() != 0) pieces[count++] = {piece.data(), piece.size()};
    }
    error = {};
    if (count == 0) return 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) * 4];
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do got = ::recvmsg(socket_.native_handle(), &message, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      error.assign(errno, boost::system::system_category());
      return 0;
    }
    if (got == 0) {
      error = asio::error::eof;
      return 0;
    }
    ++reads_;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      last_stamp_ = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
    return static_cast<std::size_t>(got);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code error;
    const auto n = read_some(buffers, error);
    if (error) throw beast::system_error(error);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& error) {
    return socket_.write_some(buffers, error);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return socket_.write_some(buffers);
  }

 private:
  tcp::socket socket_;
  WallClock::time_point last_stamp_{};
  std::uint64_t reads_ = 0;
};

// The WebSocket's close tears down the socket underneath, as for a plain one.
void teardown(beast::role_type role, StampedSocket& stream, beast::error_code& error) {
  websocket::teardown(role, stream.next_layer(), error);
}
template <class TeardownHandler>
void async_teardown(beast::role_type role, StampedSocket& stream, TeardownHandler&& handler) {
  websocket::async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

// When each sequence number went out, on both clocks (taken together, just before the write).
class SendTimes {
 public:
  explicit SendTimes(std::size_t capacity) : steady_(capacity), wall_(capacity) {}
  void set(std::size_t seq, Clock::time_point steady, WallClock::time_point wall) {
    steady_[seq % steady_.size()].store(steady.time_since_epoch().count());
    wall_[seq % wall_.size()].store(wall.time_since_epoch().count());
  }
  Clock::time_point get(std::size_t seq) const {
    return Clock::time_point(Clock::duration(steady_[seq % steady_.size()].load()));
  }
  WallClock::time_point get_wall(std::size_t seq) const {
    return WallClock::time_point(WallClock::duration(wall_[seq % wall_.size()].load()));
  }

 private:
  std::vector<std::atomic<Clock::rep>> steady_;
  std::vector<std::atomic<WallClock::rep>> wall_;
};

// One marker's delay, both ways (see the top of the file).
struct Sample {
  std::size_t seq = 0;
  double read_us = 0.0;
  double arrival_us = NAN;  // NAN: the read brought no time stamp
  bool read_ahead = false;  // the next message came in the same read (this stamp is its)
};

struct Samples {
  std::mutex mutex;
  std::vector<Sample> all;
  std::atomic<std::uint64_t> messages{0};
};

// One Signal K app: reads the stream until told to stop; records the marker's delay.
void run_client(int port, const SendTimes& sent, Samples& samples, std::atomic<bool>& running,
                std::atomic<int>& ready) {
  asio::io_context io;
  websocket::stream<StampedSocket> ws(io);
  beast::error_code error;
  // The bridge may still be opening its API when it has reached Expedition: a few tries.
  const tcp::endpoint bridge{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
  for (int attempt = 0; attempt < 30; ++attempt) {
    ws.next_layer().next_layer().connect(bridge, error);
    if (error != asio::error::connection_refused) break;
    ws.next_layer().next_layer().close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!error) ws.next_layer().stamp_receipts(error);
  if (!error) ws.handshake("127.0.0.1:" + std::to_string(port), "/signalk/v1/stream?subscribe=self", error);
  if (error) {
    std::fprintf(stderr, "client: %s\n", error.message().c_str());
    ++ready;
    return;
  }
  ++ready;
  std::vector<Sample> mine;
  beast::flat_buffer buffer;
  std::uint64_t reads_before = ws.next_layer().reads();
  bool last_was_marker = false;
  while (running) {
    ws.read(buffer, error);
    const auto now = Clock::now();
    if (error) break;
    ++samples.messages;
    const std::uint64_t reads = ws.next_layer().reads();
    if (reads == reads_before && last_was_marker) mine.back().read_ahead = true;
    reads_before = reads;
    last_was_marker = false;
    const auto text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    const auto at = text.find(marker_path);
    if (at == std::string::npos) continue;
    const auto value = text.find("\"value\":", at);
    if (value == std::string::npos) continue;
    const auto seq = static_cast<std::size_t>(std::llround(std::strtod(text.c_str() + value + 8, nullptr)));
    Sample one;
    one.seq = seq;
    one.read_us = std::chrono::duration<double, std::micro>(now - sent.get(seq)).count();
    const WallClock::time_point stamp = ws.next_layer().last_stamp();
    if (stamp != WallClock::time_point{}) {
      one.arrival_us = std::chrono::duration<double, std::micro>(stamp - sent.get_wall(seq)).count();
    }
    mine.push_back(one);
    last_was_marker = true;
  }
  std::lock_guard guard(samples.mutex);
  samples.all.insert(samples.all.end(), mine.begin(), mine.end());
}

// The CPUs this process may run on (taskset's list), as "4-11".
std::string allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string out;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    out += (out.empty() ? "" : ",") + std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
    cpu = last;
  }
  return out;
}

// The wall clock's offset from the steady one, in microseconds.
double wall_minus_steady_us() {
  return std::chrono::duration<double, std::micro>(WallClock::now().time_since_epoch() -
                                                   Clock::now().time_since_epoch())
      .count();
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return NAN;
  const auto k = static_cast<std::size_t>(std::min<double>(v.size() - 1, std::floor(p * (v.size() - 1) + 0.5)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// PREFIX_p50_us, PREFIX_p99_us, PREFIX_max_us of the times.
void print_latencies(const std::string& prefix, std::vector<double> micros) {
  std::printf("%s_p50_us %.0f\n", prefix.c_str(), percentile(micros, 0.50));
  std::printf("%s_p99_us %.0f\n", prefix.c_str(), percentile(micros, 0.99));
  std::printf("%s_max_us %.0f\n", prefix.c_str(), micros.empty() ? NAN : *std::max_element(micros.begin(), micros.end()));
}

// Per sentence, its first and its last client's delta: the bridge's way to the first write,
// and how long writing it to every client took after that.
void print_first_and_last(const std::vector<Sample>& all) {
  std::map<std::size_t, std::pair<double, double>> per_sentence;
  for (const Sample& s : all) {
    if (std::isnan(s.arrival_us)) continue;
    const auto it = per_sentence.try_emplace(s.seq, s.arrival_us, s.arrival_us).first;
    it->second = {std::min(it->second.first, s.arrival_us), std::max(it->second.second, s.arrival_us)};
  }
  std::vector<double> first, last;
  for (const auto& [seq, times] : per_sentence) {
    first.push_back(times.first);
    last.push_back(times.second);
  }
  print_latencies("latency_arrival_first", first);
  print_latencies("latency_arrival_last", last);
}

// Both figures of every marker (see the top of the file), with what tells how sound the
// arrival times are.
void print_delays(std::vector<Sample> all) {
  // A marker of the warm-up (0) has no send time: its delay is absurd either way.
  std::erase_if(all, [](const Sample& s) { return s.read_us < 0 || s.read_us > 1e7; });
  std::vector<double> micros, arrival;
  std::size_t unstamped = 0, read_ahead = 0, arrival_after_read = 0;
  for (const Sample& s : all) {
    micros.push_back(s.read_us);
    if (std::isnan(s.arrival_us)) {
      ++unstamped;
      continue;
    }
    arrival.push_back(s.arrival_us);
    read_ahead += s.read_ahead ? 1 : 0;
    // The bytes cannot arrive after the read that took them returned: more than the two
    // clocks' reading apart (a few microseconds) would be a fault of this measurement.
    arrival_after_read += s.arrival_us > s.read_us + 20.0 ? 1 : 0;
  }
  std::printf("samples %zu\n", micros.size());
  print_latencies("latency", micros);
  std::printf("arrival_samples %zu\n", arrival.size());
  std::printf("arrival_unstamped %zu\n", unstamped);
  std::printf("arrival_read_ahead %zu\n", read_ahead);
  std::printf("arrival_after_read %zu\n", arrival_after_read);
  print_latencies("latency_arrival", arrival);
  print_first_and_last(all);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_signalk EXPEDITION_PORT API_PORT BRIDGE_PID [clients] [seconds] [rate] [pairs]\n");
    return 2;
  }
  const int exp_port = std::atoi(argv[1]);
  const int api_port = std::atoi(argv[2]);
  const int pid = std::atoi(argv[3]);
  const int clients = argc > 4 ? std::atoi(argv[4]) : 50;
  const double seconds = argc > 5 ? std::atof(argv[5]) : 10.0;
  const int rate = argc > 6 ? std::atoi(argv[6]) : 20;
  const int pairs = argc > 7 ? std::atoi(argv[7]) : 50;

  // Expedition: the bridge connects to us.
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(exp_port)});
  tcp::socket expedition(io);
  acceptor.accept(expedition);
  expedition.set_option(tcp::no_delay(true));

  SendTimes sent(1 << 16);
  Samples samples;
  std::atomic<bool> running{true};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back(run_client, api_port, std::cref(sent), std::ref(samples), std::ref(running), std::ref(ready));
  }
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Warm-up, then the measured run.
  std::size_t seq = 0;
  const auto send_for = [&](double duration, bool measure) {
    const auto start = Clock::now();
    const auto step = std::chrono::duration<double>(1.0 / rate);
    for (int n = 0;; ++n) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(step * n);
      if (due - start > std::chrono::duration<double>(duration)) break;
      std::this_thread::sleep_until(due);
      std::vector<kv3::sim::ChannelValue> values;
      for (int p = 0; p + 1 < pairs; ++p) {
        const std::int64_t channel = p < static_cast<int>(race_channels.size()) ? race_channels[p] : 600 + p;
        values.push_back({channel, 5.0 + std::sin(0.1 * static_cast<double>(seq) + p), 2});
      }
      ++seq;
      values.push_back({marker_channel, static_cast<double>(measure ? seq : 0), 0});
      const std::string line = kv3::sim::data_sentence("0", values) + "\r\n";
      sent.set(seq, Clock::now(), WallClock::now());
      boost::system::error_code error;
      asio::write(expedition, asio::buffer(line), error);
      if (error) {
        std::fprintf(stderr, "the bridge left: %s\n", error.message().c_str());
        std::exit(1);
      }
    }
  };
  send_for(2.0, false);
  {
    std::lock_guard guard(samples.mutex);
    samples.all.clear();
  }
  const ProcSample before = sample(pid);
  const SchedTotals bridge_before = sched_totals(pid), clients_before = sched_totals(getpid());
  const double clock_offset_before = wall_minus_steady_us();
  const auto t0 = Clock::now();
  send_for(seconds, true);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const ProcSample after = sample(pid);
  const SchedTotals bridge_after = sched_totals(pid), clients_after = sched_totals(getpid());
  const double clock_drift = wall_minus_steady_us() - clock_offset_before;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  running = false;
  // The clients end at their next message; the bridge keeps sending, so none waits long.
  for (int i = 0; i < 5; ++i) send_for(0.05, false);
  for (auto& thread : threads) thread.join();

  std::vector<Sample> all;
  {
    std::lock_guard guard(samples.mutex);
    all = samples.all;
  }
  std::printf("clients %d\n", clients);
  // What the read-return figures include: one blocking thread per client (plus this
  // program's Expedition thread) on these cores.
  std::printf("client_threads %d\n", clients);
  std::printf("load_cores %s\n", allowed_cpus().c_str());
  std::printf("sentences_per_second %d\n", rate);
  std::printf("pairs_per_sentence %d\n", pairs);
  print_delays(std::move(all));
  std::printf("clock_drift_us %.1f\n", clock_drift);
  // How long runnable threads waited for a CPU: the bridge's on its cores, this program's
  // (the clients' and the Expedition thread) on the load cores.
  print_runqueue_wait("bridge", bridge_before, bridge_after);
  print_runqueue_wait("load", clients_before, clients_after);
  // The tick-counted figure moves in steps of 0.1 % over 10 s: the nanosecond one where known.
  const double cpu_seconds = std::isnan(after.thread_cpu_seconds)
                                 ? after.cpu_seconds - before.cpu_seconds
                                 : after.thread_cpu_seconds - before.thread_cpu_seconds;
  std::printf("cpu_percent %.2f\n", 100.0 * cpu_seconds / wall);
  std::printf("cpu_percent_ticks %.2f\n", 100.0 * (after.cpu_seconds - before.cpu_seconds) / wall);
  std::printf("rss_kb %ld\n", after.rss_kb);
  std::printf("hwm_kb %ld\n", after.hwm_kb);
  return 0;
}
