// Signal K at race load, measured from outside the bridge: this program plays Expedition
// (the TCP server kv3_bridged connects to) and the Signal K apps (WebSocket clients on the
// bridge's stream, each subscribed to everything, as an instrument app is). Every sentence
// carries a sequence number on a channel of its own; each client notes when the delta with
// that number arrives. Prints the sentence -> delta times over all clients, and the
// bridge's CPU (a share of one core) and memory over the run, as "key value" lines.
//   bench_signalk EXPEDITION_PORT BRIDGE_API_PORT BRIDGE_PID [clients=50] [seconds=10]
//                 [sentences_per_second=20] [pairs_per_sentence=50]
// Linux only (/proc); loopback only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The CPU time of every thread of the process, in seconds, to the nanosecond (the first
// field of each thread's schedstat); NAN where the kernel keeps none.
double thread_cpu_seconds(int pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  double total = NAN;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::ifstream schedstat(entry.path() / "schedstat");
    unsigned long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds)) continue;
    total = (std::isnan(total) ? 0.0 : total) + static_cast<double>(nanoseconds) * 1e-9;
  }
  return total;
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

// When each sequence number went out.
class SendTimes {
 public:
  explicit SendTimes(std::size_t capacity) : times_(capacity) {}
  void set(std::size_t seq, Clock::time_point t) { times_[seq % times_.size()].store(t.time_since_epoch().count()); }
  Clock::time_point get(std::size_t seq) const {
    return Clock::time_point(Clock::duration(times_[seq % times_.size()].load()));
  }

 private:
  std::vector<std::atomic<Clock::rep>> times_;
};

struct Samples {
  std::mutex mutex;
  std::vector<double> micros;
  std::atomic<std::uint64_t> messages{0};
};

// One Signal K app: reads the stream until told to stop; records the marker's delay.
void run_client(int port, const SendTimes& sent, Samples& samples, std::atomic<bool>& running,
                std::atomic<int>& ready) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  beast::error_code error;
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
  if (!error) ws.handshake("127.0.0.1:" + std::to_string(port), "/signalk/v1/stream?subscribe=self", error);
  if (error) {
    std::fprintf(stderr, "client: %s\n", error.message().c_str());
    ++ready;
    return;
  }
  ++ready;
  std::vector<double> mine;
  beast::flat_buffer buffer;
  while (running) {
    ws.read(buffer, error);
    const auto now = Clock::now();
    if (error) break;
    ++samples.messages;
    const auto text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    const auto at = text.find(marker_path);
    if (at == std::string::npos) continue;
    const auto value = text.find("\"value\":", at);
    if (value == std::string::npos) continue;
    const auto seq = static_cast<std::size_t>(std::llround(std::strtod(text.c_str() + value + 8, nullptr)));
    mine.push_back(std::chrono::duration<double, std::micro>(now - sent.get(seq)).count());
  }
  std::lock_guard guard(samples.mutex);
  samples.micros.insert(samples.micros.end(), mine.begin(), mine.end());
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return NAN;
  const auto k = static_cast<std::size_t>(std::min<double>(v.size() - 1, std::floor(p * (v.size() - 1) + 0.5)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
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
      sent.set(seq, Clock::now());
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
    samples.micros.clear();
  }
  const ProcSample before = sample(pid);
  const auto t0 = Clock::now();
  send_for(seconds, true);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const ProcSample after = sample(pid);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  running = false;
  // The clients end at their next message; the bridge keeps sending, so none waits long.
  for (int i = 0; i < 5; ++i) send_for(0.05, false);
  for (auto& thread : threads) thread.join();

  std::vector<double> micros;
  {
    std::lock_guard guard(samples.mutex);
    micros = samples.micros;
  }
  std::erase_if(micros, [](double us) { return us < 0 || us > 1e7; });  // a marker of the warm-up
  std::printf("clients %d\n", clients);
  std::printf("sentences_per_second %d\n", rate);
  std::printf("pairs_per_sentence %d\n", pairs);
  std::printf("samples %zu\n", micros.size());
  std::printf("latency_p50_us %.0f\n", percentile(micros, 0.50));
  std::printf("latency_p99_us %.0f\n", percentile(micros, 0.99));
  std::printf("latency_max_us %.0f\n", micros.empty() ? NAN : *std::max_element(micros.begin(), micros.end()));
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
