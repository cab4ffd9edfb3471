// The watch preview's event streams over HTTP, on 127.0.0.1: the real server with ten
// stream clients open and twenty watches polling /watch once a second. What that costs
// the store's update path (the ingest of bench_protocol with and without those clients),
// and how soon one store change reaches all ten stream clients (the change lands while the
// streams are idle, so the rate cap does not hold it back).

#include <benchmark/benchmark.h>

#include "latency_counters.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api_server.h"
#include "catalogue/expedition_channels.h"
#include "ingest_workload.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"
#include "support/http_client.h"

namespace kv3 {
namespace {

using Clock = std::chrono::steady_clock;

// Stream clients, each reading on a thread of its own as a browser would, and watches
// polling /watch once a second (spread over the second). A marker text, once set, is
// looked for in every stream's events.
class Clients {
 public:
  Clients(int port, int streams, int watches) {
    for (int i = 0; i < streams; ++i) {
      auto client = std::make_shared<test::EventStreamClient>(port, "/watch/stream");
      threads_.emplace_back([this, client] { read(*client); });
    }
    for (int i = 0; i < watches; ++i) {
      threads_.emplace_back([this, port, i, watches] { poll(port, i, watches); });
    }
  }
  ~Clients() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

  void expect(const std::string& marker) {
    std::lock_guard lock(mutex_);
    marker_ = marker;
    seen_ = 0;
  }
  // The moment the last stream had the marker, or nothing when one never had it.
  std::optional<Clock::time_point> wait_all(std::size_t streams) {
    std::unique_lock lock(mutex_);
    if (!seen_changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_ == streams; })) {
      return std::nullopt;
    }
    return last_seen_;
  }
  int failed_polls() const { return failed_polls_; }

 private:
  void read(test::EventStreamClient& client) {
    while (!stop_) {
      const auto data = client.next_event(std::chrono::milliseconds(200));
      if (!data) continue;
      const auto now = Clock::now();
      std::lock_guard lock(mutex_);
      if (!marker_.empty() && data->find(marker_) != std::string::npos) {
        ++seen_;
        last_seen_ = now;
        seen_changed_.notify_all();
      }
    }
  }
  void poll(int port, int index, int count) {
    test::HttpClient watch(port);
    auto next = Clock::now() + std::chrono::milliseconds(1000 * index / std::max(1, count));
    while (!stop_) {
      std::this_thread::sleep_until(std::min(next, Clock::now() + std::chrono::milliseconds(50)));
      if (Clock::now() < next) continue;
      const auto answer = watch.get("/watch");
      if (!answer || answer->status != 200) ++failed_polls_;
      next += std::chrono::seconds(1);
    }
  }

  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failed_polls_{0};
  std::mutex mutex_;
  std::condition_variable seen_changed_;
  std::string marker_;
  std::size_t seen_ = 0;
  Clock::time_point last_seen_;
};

constexpr int stream_clients = 10;
constexpr int polling_watches = 20;

// Every client is on this machine, one address: its share of streams is all of them.
ApiServerLimits one_host_limits() {
  ApiServerLimits limits;
  limits.streams.max_streams_per_address = limits.streams.max_streams;
  return limits;
}

// Arg 0: the server serves nobody; arg 1: ten streams and twenty watches.
void BM_IngestWhileServing(benchmark::State& state) {
  ChannelCatalogue catalogue{bench::full_catalogue()};
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  bench::configure_like_a_race(store);
  ApiServer server(create_watch_api(store), "127.0.0.1", 0, one_host_limits());
  if (!server.start()) return state.SkipWithError("the server did not start");
  const bool clients_on = state.range(0) != 0;
  bench::NullSender sender;
  std::size_t pairs_per_round = 0;
  const std::vector<std::string> sentences = bench::make_sentences(64, pairs_per_round);
  for (const std::string& sentence : sentences) {
    interpreter.parse_expedition_packet(sentence, &sender);
  }
  auto clients = clients_on ? std::make_unique<Clients>(server.port(), stream_clients,
                                                        polling_watches)
                            : nullptr;
  for (auto _ : state) {
    for (const std::string& sentence : sentences) {
      benchmark::DoNotOptimize(interpreter.parse_expedition_packet(sentence, &sender));
    }
  }
  state.counters["sentences"] = benchmark::Counter(
      static_cast<double>(state.iterations() * sentences.size()), benchmark::Counter::kIsRate);
  if (clients) state.counters["failed_polls"] = clients->failed_polls();
  clients.reset();  // before the server, which would end their streams under them
}
BENCHMARK(BM_IngestWhileServing)
    ->ArgName("streams_and_watches")
    ->Arg(0)
    ->Arg(1)
    ->MinTime(3.0)
    ->Unit(benchmark::kMicrosecond);

void BM_ChangeReachesEveryStreamClient(benchmark::State& state) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  for (int i = 0; i < 80; ++i) store.update_channel_string("Ch" + std::to_string(i), "12.3");
  ApiServer server(create_watch_api(store), "127.0.0.1", 0, one_host_limits());
  if (!server.start()) return state.SkipWithError("the server did not start");
  Clients clients(server.port(), stream_clients, polling_watches);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every stream open
  std::vector<double> latencies_ms;
  int change = 0;
  int lost = 0;
  for (auto _ : state) {
    // Past the interval since the last event: the change goes out at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::string value = "mark" + std::to_string(change++);
    clients.expect("\"" + value + "\"");
    const auto start = Clock::now();
    store.update_channel_string("Marker", value);
    const auto last = clients.wait_all(stream_clients);
    if (!last) {
      ++lost;
      state.SetIterationTime(5.0);
      latencies_ms.push_back(5000.0);
      continue;
    }
    const double seconds = std::chrono::duration<double>(*last - start).count();
    state.SetIterationTime(seconds);
    latencies_ms.push_back(seconds * 1000.0);
  }
  kv3::bench::set_latency_counters(state, latencies_ms);
  state.counters["lost"] = lost;
  state.counters["failed_polls"] = clients.failed_polls();
}
BENCHMARK(BM_ChangeReachesEveryStreamClient)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv3

BENCHMARK_MAIN();
