// The watch preview's event streams, without HTTP: what ten open streams cost the store's
// update path (the ingest of bench_protocol with and without them), and how soon one store
// change reaches every stream (the change lands while the streams are idle, so the rate
// cap does not hold it back).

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

#include "api/watch_stream_hub.h"
#include "catalogue/expedition_channels.h"
#include "ingest_workload.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"

namespace kv3 {
namespace {

using Clock = std::chrono::steady_clock;

// A reader per stream, as a connection would be: told by the hub, it takes the bytes and
// notes when a marker text first arrived.
class StreamReaders {
 public:
  StreamReaders(WatchStreamHub& hub, int count) {
    std::lock_guard lock(mutex_);  // a stream may be ready before open() has returned
    for (int i = 0; i < count; ++i) {
      auto reader = std::make_unique<Reader>();
      Reader* raw = reader.get();
      reader->stream = hub.open(std::nullopt, [this, raw] { take(*raw); });
      readers_.push_back(std::move(reader));
    }
  }

  void expect(const std::string& marker) {
    std::lock_guard lock(mutex_);
    marker_ = marker;
    seen_ = 0;
  }

  // Waits until every stream has had the marker; the moment the last one got it.
  Clock::time_point wait_all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return seen_ == readers_.size(); });
    return last_seen_;
  }

 private:
  struct Reader {
    std::shared_ptr<WatchStream> stream;
    std::string tail;  // the end of what came, so that a marker cut in two is still found
  };

  void take(Reader& reader) {
    std::lock_guard lock(mutex_);
    const std::string bytes = reader.tail + reader.stream->take();
    reader.tail = bytes.size() > 64 ? bytes.substr(bytes.size() - 64) : bytes;
    if (!marker_.empty() && bytes.find(marker_) != std::string::npos) {
      ++seen_;
      last_seen_ = Clock::now();
      reader.tail.clear();
      changed_.notify_all();
    }
  }

  std::vector<std::unique_ptr<Reader>> readers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string marker_;
  std::size_t seen_ = 0;
  Clock::time_point last_seen_;
};

void BM_IngestWithStreams(benchmark::State& state) {
  ChannelCatalogue catalogue{bench::full_catalogue()};
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  bench::configure_like_a_race(store);
  WatchStreamHub hub(store);
  StreamReaders readers(hub, static_cast<int>(state.range(0)));
  bench::NullSender sender;
  std::size_t pairs_per_round = 0;
  const std::vector<std::string> sentences = bench::make_sentences(64, pairs_per_round);
  for (auto _ : state) {
    for (const std::string& sentence : sentences) {
      benchmark::DoNotOptimize(interpreter.parse_expedition_packet(sentence, &sender));
    }
  }
  state.counters["sentences"] = benchmark::Counter(
      static_cast<double>(state.iterations() * sentences.size()), benchmark::Counter::kIsRate);
  state.counters["streams"] = static_cast<double>(hub.open_count());
  hub.stop();  // its last calls reach the readers while they still exist
}
BENCHMARK(BM_IngestWithStreams)->ArgName("streams")->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_ChangeReachesEveryStream(benchmark::State& state) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  for (int i = 0; i < 80; ++i) store.update_channel_string("Ch" + std::to_string(i), "12.3");
  WatchStreamHub hub(store);
  StreamReaders readers(hub, static_cast<int>(state.range(0)));
  std::vector<double> latencies_ms;
  int change = 0;
  for (auto _ : state) {
    // Past the interval since the last event: the change goes out at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const std::string value = "mark" + std::to_string(change++);
    readers.expect("\"" + value + "\"");
    const auto start = Clock::now();
    store.update_channel_string("Marker", value);
    const auto last = readers.wait_all();
    const double seconds = std::chrono::duration<double>(last - start).count();
    state.SetIterationTime(seconds);
    latencies_ms.push_back(seconds * 1000.0);
  }
  kv3::bench::set_latency_counters(state, latencies_ms);
  hub.stop();
}
BENCHMARK(BM_ChangeReachesEveryStream)
    ->ArgName("streams")
    ->Arg(10)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv3

BENCHMARK_MAIN();
