// The Expedition link on loopback, as the watch sees it:
//  - latency: a sentence written on Expedition's socket until its value is visible, in the
//    store and on GET /watch (p50 and p99 over every iteration);
//  - ingest: sentences a second that one TCP link takes in when Expedition writes as fast
//    as the socket accepts, and how far behind the last one arrives.
// Expedition is a plain blocking socket here, so the writer adds no thread hop of its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "api/api.h"
#include "api/api_server.h"
#include "catalogue/expedition_channels.h"
#include "link/expedition_link.h"
#include "protocol/expedition_protocol.h"
#include "sim/race_model.h"
#include "sim/sentence_format.h"
#include "store/data_store.h"
#include "support/http_client.h"
#include "text/ascii.h"

namespace asio = boost::asio;

namespace {

using namespace kv3;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr std::int64_t MARKER_CHANNEL = 999;  // not in the catalogue: stored under "999"

CatalogueContent bench_catalogue() {
  CatalogueContent content;
  content.names = {{1, "BSP"}, {2, "AWA"}, {3, "AWS"}, {4, "TWA"}, {5, "TWS"}, {6, "TWD"},
                   {13, "HDG"}, {18, "Heel"}, {50, "COG"}, {51, "SOG"}};
  content.default_precision = {{1, 2}};
  return content;
}

// Expedition's end of one link: accepts the bridge's connection, then writes blocking.
class FakeExpedition {
 public:
  FakeExpedition() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {}
  int port() const { return acceptor_.local_endpoint().port(); }
  void accept() {
    acceptor_.accept(socket_);
    socket_.set_option(tcp::no_delay(true));
  }
  void write(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
};

// Store, watch API server and a connected listener, as the running program has them.
struct Bridge {
  ChannelCatalogue catalogue{bench_catalogue()};
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  std::atomic<long> reports{0};
  FakeExpedition expedition;
  ApiServer api{create_watch_api(store), "127.0.0.1", 0};
  ExpeditionLink listener{interpreter, [this](const std::string&, const std::string&) { ++reports; }};

  Bridge() {
    if (!api.start()) throw std::runtime_error("the API server did not start");
    listener.start("127.0.0.1", expedition.port());
    expedition.accept();
  }
  ~Bridge() { listener.stop(); }
};

double percentile(std::vector<double> samples, double share) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const auto index = static_cast<std::size_t>(share * double(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

void report_latency(benchmark::State& state, const std::vector<double>& micros) {
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["max_us"] = percentile(micros, 1.0);
}

// A different BSP text every iteration, so each write is seen arriving.
std::string bsp_text(long long iteration) { return sim::format_number(double(iteration % 10000) / 100.0, 2); }

// A watch's keep-alive GET /watch, as the watch sends it. Two clients: the tests' Beast
// client, and a bare socket that writes the request and reads the answer by its Content-Length, so the
// client library's own cost can be told apart from the bridge's.
class WatchPoller {
 public:
  virtual ~WatchPoller() = default;
  virtual std::string get_watch() = 0;  // the body, or empty on failure
};

class BeastPoller : public WatchPoller {
 public:
  explicit BeastPoller(int port) : http_(port) {}
  std::string get_watch() override {
    const auto response = http_.get("/watch");
    return response && response->status == 200 ? response->body : std::string();
  }

 private:
  test::HttpClient http_;
};

class SocketPoller : public WatchPoller {
 public:
  explicit SocketPoller(int port) : port_(port) { connect(); }
  // The server closes a kept-alive connection after its last allowed request (and the
  // watch then connects again, as this does).
  std::string get_watch() override {
    try {
      return exchange();
    } catch (const boost::system::system_error&) {
      connect();
      return exchange();
    }
  }

 private:
  void connect() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    input_.clear();
    socket_.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port_)});
    socket_.set_option(tcp::no_delay(true));
  }
  std::string exchange() {
    asio::write(socket_, asio::buffer(std::string_view("GET /watch HTTP/1.1\r\nHost: bridge\r\n\r\n")));
    const std::size_t head_end = asio::read_until(socket_, asio::dynamic_buffer(input_), "\r\n\r\n");
    const std::string head = input_.substr(0, head_end);
    input_.erase(0, head_end);
    const auto length = content_length(head);
    if (input_.size() < length) asio::read(socket_, asio::dynamic_buffer(input_), asio::transfer_exactly(length - input_.size()));
    std::string body = input_.substr(0, length);
    input_.erase(0, length);
    return body;
  }
  static std::size_t content_length(const std::string& text) {
    const std::string head = to_ascii_lower(text);
    const auto at = head.find("content-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
  }
  int port_;
  asio::io_context io_;
  tcp::socket socket_{io_};
  std::string input_;
};

std::unique_ptr<WatchPoller> make_poller(int kind, int port) {
  if (kind == 0) return std::make_unique<BeastPoller>(port);
  return std::make_unique<SocketPoller>(port);
}

bool watch_shows_bsp(WatchPoller& poller, const std::string& expected) {
  const auto body = nlohmann::json::parse(poller.get_watch(), nullptr, false);
  return body.is_object() && body["channels"].contains("BSP") &&
         body["channels"]["BSP"]["value"] == expected;
}

// Arg: 0 polls with the Beast client, 1 with a bare socket.
void BM_SentenceToWatch(benchmark::State& state) {
  Bridge bridge;
  const auto poller = make_poller(static_cast<int>(state.range(0)), bridge.api.port());
  std::vector<double> micros;
  long long iteration = 0;
  for (auto _ : state) {
    const std::string expected = bsp_text(++iteration);
    const std::string line = "#0,1," + expected + "\r\n";
    const auto written = Clock::now();
    bridge.expedition.write(line);
    while (!watch_shows_bsp(*poller, expected)) {
    }
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - written).count();
    micros.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  report_latency(state, micros);
}
BENCHMARK(BM_SentenceToWatch)->ArgName("socket_client")->Arg(0)->Arg(1)->UseManualTime()
    ->Iterations(5000)->Unit(benchmark::kMicrosecond);

// One GET /watch over a kept-alive connection, the store holding BSP only: the part of
// BM_SentenceToWatch that is the watch's own request (the value is seen by the first
// request that starts after it has arrived).
void BM_WatchRequestAlone(benchmark::State& state) {
  Bridge bridge;
  bridge.expedition.write("#0,1,5.20\r\n");
  const auto poller = make_poller(static_cast<int>(state.range(0)), bridge.api.port());
  while (!watch_shows_bsp(*poller, "5.20")) {
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto asked = Clock::now();
    benchmark::DoNotOptimize(watch_shows_bsp(*poller, "5.20"));
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - asked).count();
    micros.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  report_latency(state, micros);
}
BENCHMARK(BM_WatchRequestAlone)->ArgName("socket_client")->Arg(0)->Arg(1)->UseManualTime()
    ->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The same road without HTTP: until the store holds the value.
void BM_SentenceToStore(benchmark::State& state) {
  Bridge bridge;
  std::vector<double> micros;
  long long iteration = 0;
  for (auto _ : state) {
    const std::string expected = bsp_text(++iteration);
    const auto written = Clock::now();
    bridge.expedition.write("#0,1," + expected + "\r\n");
    while (true) {
      const auto record = bridge.store.get_channel("BSP");
      if (record && record->display_value == expected) break;
      std::this_thread::yield();  // leave the store's lock to the receive thread
    }
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - written).count();
    micros.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  report_latency(state, micros);
}
BENCHMARK(BM_SentenceToStore)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The floor under both: the same write read by a thread blocked in a plain receive, with
// no interpreter, store or HTTP. Tells the machine's loopback and wake-up cost apart.
void BM_LoopbackFloor(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket writer(io), reader(io);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(reader);
  writer.set_option(tcp::no_delay(true));
  std::atomic<long long> seen{0};
  std::thread receiving([&] {
    char buffer[4096];
    boost::system::error_code error;
    while (true) {
      const auto size = reader.read_some(asio::buffer(buffer), error);
      if (error || size == 0) return;
      seen.fetch_add(static_cast<long long>(std::count(buffer, buffer + size, '\n')));
    }
  });
  std::vector<double> micros;
  long long sent = 0;
  for (auto _ : state) {
    const auto written = Clock::now();
    asio::write(writer, asio::buffer(std::string("#0,1,5.20\r\n")));
    ++sent;
    while (seen.load() < sent) {
    }
    const double elapsed = std::chrono::duration<double, std::micro>(Clock::now() - written).count();
    micros.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  writer.close();
  receiving.join();
  report_latency(state, micros);
}
BENCHMARK(BM_LoopbackFloor)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The generated race's instrument sentences (10 channels each), CR LF ended, as one block.
std::string race_block(int sentences) {
  const sim::RaceModel race;
  std::string block;
  for (int i = 0; i < sentences; ++i)
    block += sim::data_sentence("0", race.instruments(i * 0.1)) + "\r\n";
  return block;
}

// Expedition writes `sentences` as fast as the socket takes them, then a marker; the time
// runs until the marker is in the store. Items are sentences.
void BM_TcpIngest(benchmark::State& state) {
  const int sentences = static_cast<int>(state.range(0));
  const std::string block = race_block(sentences);
  Bridge bridge;
  long long round = 0;
  std::vector<double> lag_micros;
  for (auto _ : state) {
    const std::string marker = std::to_string(++round);
    const auto began = Clock::now();
    bridge.expedition.write(block);
    bridge.expedition.write("#0," + std::to_string(MARKER_CHANNEL) + "," + marker + "\r\n");
    const auto written = Clock::now();
    while (true) {
      const auto record = bridge.store.get_channel(std::to_string(MARKER_CHANNEL));
      if (record && record->value == double(round)) break;
      std::this_thread::yield();
    }
    const auto arrived = Clock::now();
    lag_micros.push_back(std::chrono::duration<double, std::micro>(arrived - written).count());
    state.SetIterationTime(std::chrono::duration<double>(arrived - began).count());
  }
  state.SetItemsProcessed(state.iterations() * (sentences + 1));
  state.counters["last_line_lag_us"] = percentile(lag_micros, 0.5);
  state.counters["reports"] = double(bridge.reports.load());
}
BENCHMARK(BM_TcpIngest)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Expedition writes at a steady `rate` sentences a second (a batch every millisecond) for
// one second; the lag of the last line (written to stored) shows whether the link keeps
// up at that rate: a link that falls behind has a lag that grows with the backlog.
void BM_TcpPacedIngest(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int per_batch = std::max(1, rate / 1000);
  const std::string batch = race_block(per_batch);
  Bridge bridge;
  long long round = 0;
  std::vector<double> lag_micros;
  for (auto _ : state) {
    const auto began = Clock::now();
    for (int ms = 0; ms < 1000; ++ms) {
      std::this_thread::sleep_until(began + std::chrono::milliseconds(ms));
      bridge.expedition.write(batch);
    }
    ++round;
    const auto written = Clock::now();
    bridge.expedition.write("#0," + std::to_string(MARKER_CHANNEL) + "," + std::to_string(round) + "\r\n");
    while (true) {
      const auto record = bridge.store.get_channel(std::to_string(MARKER_CHANNEL));
      if (record && record->value == double(round)) break;
      std::this_thread::yield();
    }
    const auto arrived = Clock::now();
    lag_micros.push_back(std::chrono::duration<double, std::micro>(arrived - written).count());
    state.SetIterationTime(std::chrono::duration<double>(arrived - began).count());
  }
  state.SetItemsProcessed(state.iterations() * (per_batch * 1000 + 1));
  state.counters["last_line_lag_us"] = percentile(lag_micros, 0.5);
}
BENCHMARK(BM_TcpPacedIngest)->Arg(1000)->Arg(10000)->Arg(50000)->Iterations(3)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in KiB (VmRSS, VmHWM), or -1 where there is none.
double status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return -1;
}

// One peer sending ever new channel numbers (once: a million records, 606 MB, a 68 MB /watch
// body answered in 673 ms). 1,000,002 sentences of one new number each go in as fast as the
// socket takes them; then the store's size, the memory, and GET /watch (p50 of 50).
void BM_DistinctChannelFlood(benchmark::State& state) {
  const int sentences = static_cast<int>(state.range(0));
  std::string flood;
  for (int i = 0; i < sentences; ++i) flood += "#0," + std::to_string(1000 + i) + ",1.5\r\n";
  Bridge bridge;
  bridge.expedition.write("#0," + std::to_string(MARKER_CHANNEL) + ",0\r\n");
  const double rss_before = status_kib("VmRSS");
  for (auto _ : state) {
    const auto began = Clock::now();
    bridge.expedition.write(flood);
    bridge.expedition.write("#0," + std::to_string(MARKER_CHANNEL) + ",1\r\n");
    while (true) {
      const auto record = bridge.store.get_channel(std::to_string(MARKER_CHANNEL));
      if (record && record->value == 1.0) break;
      std::this_thread::yield();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
  }
  BeastPoller poller(bridge.api.port());
  std::vector<double> micros;
  std::size_t body_bytes = 0;
  for (int i = 0; i < 50; ++i) {
    const auto asked = Clock::now();
    body_bytes = poller.get_watch().size();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - asked).count());
  }
  state.counters["records"] = double(bridge.store.get_status().channel_count);
  state.counters["watch_body_kB"] = double(body_bytes) / 1000.0;
  state.counters["watch_p50_us"] = percentile(micros, 0.5);
  state.counters["rss_before_MiB"] = rss_before / 1024.0;
  state.counters["rss_after_MiB"] = status_kib("VmRSS") / 1024.0;
  state.counters["peak_rss_MiB"] = status_kib("VmHWM") / 1024.0;
  state.counters["flood_MB"] = double(flood.size()) / 1e6;
}
BENCHMARK(BM_DistinctChannelFlood)->Arg(1000002)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
