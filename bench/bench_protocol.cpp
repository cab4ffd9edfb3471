// Throughput of the sentence interpreter into the store (formatting included), and the cost
// of the snapshot that every watch request takes, over the workload of ingest_workload.h.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/expedition_channels.h"
#include "ingest_workload.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"

namespace kv3 {
namespace {

using bench::configure_like_a_race;
using bench::full_catalogue;
using bench::make_sentences;
using bench::NullSender;

// An interpreter and its store set up as in a race, and 64 sentences of the stream.
struct RaceIngest {
  RaceIngest() {
    configure_like_a_race(store);
    sentences = make_sentences(64, pairs_per_round);
  }
  ChannelCatalogue catalogue{full_catalogue()};
  ExpeditionDataStore store{catalogue};
  ExpeditionInterpreter interpreter{catalogue, store};
  NullSender sender;
  std::size_t pairs_per_round = 0;  // in all the sentences together
  std::vector<std::string> sentences;
};

void BM_ParseSentences(benchmark::State& state) {
  RaceIngest race;
  std::size_t pairs = 0;
  for (auto _ : state) {
    for (const std::string& sentence : race.sentences) {
      benchmark::DoNotOptimize(race.interpreter.parse_expedition_packet(sentence, &race.sender));
    }
    pairs += race.pairs_per_round;
  }
  state.counters["pairs"] = benchmark::Counter(static_cast<double>(pairs),
                                               benchmark::Counter::kIsRate);
  state.counters["sentences"] = benchmark::Counter(
      static_cast<double>(state.iterations() * race.sentences.size()), benchmark::Counter::kIsRate);
  state.counters["records"] = static_cast<double>(race.store.get_status().channel_count);
}
BENCHMARK(BM_ParseSentences)->Unit(benchmark::kMicrosecond);

// One sentence at a time with the caches emptied before each, as the link meets them: a
// sentence arrives every 50 ms or so, and between two the rest of the machine has run.
void BM_ParseSentenceCold(benchmark::State& state) {
  RaceIngest race;
  const std::vector<std::string>& sentences = race.sentences;
  for (const std::string& sentence : sentences) race.interpreter.parse_expedition_packet(sentence);
  std::vector<char> other_work(64 << 20);  // twice the last-level cache
  std::size_t next = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < other_work.size(); i += 64) ++other_work[i];
    benchmark::ClobberMemory();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(race.interpreter.parse_expedition_packet(sentences[next], &race.sender));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    next = (next + 1) % sentences.size();
  }
  state.counters["pairs"] = static_cast<double>(race.pairs_per_round) / double(sentences.size());
}
BENCHMARK(BM_ParseSentenceCold)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_GetAllChannels(benchmark::State& state) {
  ChannelCatalogue catalogue{full_catalogue()};
  ExpeditionDataStore store{catalogue};
  const auto records = static_cast<ChannelNumber>(state.range(0));
  for (ChannelNumber n = 0; n < records; ++n) {
    store.update_channel(catalogue.get_channel_name(std::to_string(n)), 1.25 * double(n), n);
  }
  for (auto _ : state) {
    ChannelSnapshot snapshot = store.get_all_channels();
    benchmark::DoNotOptimize(snapshot.data());
  }
  state.counters["records"] = static_cast<double>(store.get_all_channels().size());
}
BENCHMARK(BM_GetAllChannels)->Arg(200)->Unit(benchmark::kMicrosecond);

// Channel-name replies: each once copied the whole catalogue, so their cost grew with the
// square of their count (26,000 over UDP stalled the link for minutes). Arg 0: 30,000 replies
// for 30,000 distinct channels (the catalogue's limit stops taking names at MAX_CHANNELS,
// the rest are ignored); arg 1: 30,000 replies cycling over 3,000 channels within the limit,
// each channel holding a record that every reply renames. The time is that of one batch.
void BM_ChannelNameReplies(benchmark::State& state) {
  const bool within_limit = state.range(0) == 1;
  constexpr int kReplies = 30000;
  const int distinct = within_limit ? 3000 : kReplies;
  std::vector<std::string> replies;
  for (int i = 0; i < kReplies; ++i) {
    const int channel = 1000 + i % distinct;
    replies.push_back("#S,CHANNELNAME," + std::to_string(channel) + ",0,N" + std::to_string(i));
  }
  std::size_t refused = 0;
  std::size_t names = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ChannelCatalogue catalogue{full_catalogue()};
    ExpeditionDataStore store{catalogue};
    ExpeditionInterpreter interpreter{catalogue, store};
    if (within_limit) {
      for (int c = 1000; c < 1000 + distinct; ++c) {
        store.update_channel(std::to_string(c), 1.0, c);
      }
    }
    refused = 0;
    const RefusalHook on_refused = [&refused](const std::string&) { ++refused; };
    state.ResumeTiming();
    for (const std::string& reply : replies) {
      benchmark::DoNotOptimize(
          interpreter.parse_expedition_packet(reply, nullptr, {}, on_refused));
    }
    state.PauseTiming();
    names = catalogue.snapshot().names.size();
    state.ResumeTiming();
  }
  state.counters["replies"] = kReplies;
  state.counters["refused"] = static_cast<double>(refused);
  state.counters["names"] = static_cast<double>(names);
}
BENCHMARK(BM_ChannelNameReplies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv3

BENCHMARK_MAIN();
