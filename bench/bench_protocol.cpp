// Throughput of the sentence interpreter into the store (formatting included), and the cost
// of the snapshot that every watch request takes, over the workload of ingest_workload.h.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/data_store.h"
#include "core/expedition_channels.h"
#include "core/expedition_protocol.h"
#include "ingest_workload.h"

namespace kv3 {
namespace {

using bench::configure_like_a_race;
using bench::full_catalogue;
using bench::make_sentences;
using bench::NullSender;

void BM_ParseSentences(benchmark::State& state) {
  replace_catalogue(full_catalogue());
  reset_channel_name_requests();
  ExpeditionDataStore store;
  configure_like_a_race(store);
  NullSender sender;
  std::size_t pairs_per_round = 0;
  const std::vector<std::string> sentences = make_sentences(64, pairs_per_round);
  std::size_t pairs = 0;
  for (auto _ : state) {
    for (const std::string& sentence : sentences) {
      benchmark::DoNotOptimize(parse_expedition_packet(sentence, store, &sender));
    }
    pairs += pairs_per_round;
  }
  state.counters["pairs"] = benchmark::Counter(static_cast<double>(pairs),
                                               benchmark::Counter::kIsRate);
  state.counters["sentences"] = benchmark::Counter(
      static_cast<double>(state.iterations() * sentences.size()), benchmark::Counter::kIsRate);
  state.counters["records"] = static_cast<double>(store.get_status().channel_count);
}
BENCHMARK(BM_ParseSentences)->Unit(benchmark::kMicrosecond);

void BM_GetAllChannels(benchmark::State& state) {
  replace_catalogue(full_catalogue());
  ExpeditionDataStore store;
  const auto records = static_cast<ChannelNumber>(state.range(0));
  for (ChannelNumber n = 0; n < records; ++n) {
    store.update_channel(get_channel_name(std::to_string(n)), 1.25 * double(n), n);
  }
  for (auto _ : state) {
    ChannelSnapshot snapshot = store.get_all_channels();
    benchmark::DoNotOptimize(snapshot.data());
  }
  state.counters["records"] = static_cast<double>(store.get_all_channels().size());
}
BENCHMARK(BM_GetAllChannels)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv3

BENCHMARK_MAIN();
