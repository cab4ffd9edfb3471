// The Signal K side's own cost, in process: building the model from a race store, and
// one round of the stream hub (a sentence of 50 channels stored, then the deltas of 50
// clients that follow everything built and taken).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "signalk/signalk_model_cache.h"
#include "signalk/signalk_stream_hub.h"

namespace {

using namespace kv3;

// Measures two costs on one simulated race: fetching the model after a single channel change, and
// a full hub round. Both benchmarks fill the store through the same sentence generator. A hub
// round stores a sentence, pumps the hub, then empties each client in turn on the same thread.
// These 36 channels plus the 14 extras, 600 to 613, make up the 50 of a sentence.
const std::vector<ChannelNumber> race_channels = {1,  2,  3,  4,  5,  6,  7,  10, 11, 12, 13, 14, 15,
                                                  16, 17, 18, 19, 20, 31, 32, 48, 49, 50, 51, 84, 93,
                                                  168, 204, 205, 206, 207, 237, 238, 258, 259, 352};

CatalogueContent race_catalogue() {
  CatalogueContent content;
  for (ChannelNumber n : race_channels) content.names[n] = "Channel" + std::to_string(n);
  for (ChannelNumber n = 600; n < 614; ++n) content.names[n] = "Extra" + std::to_string(n);
  // These 300 are named but never sent, so the catalogue is much larger than the set of channels
  // with values.
  for (ChannelNumber n = 1000; n < 1300; ++n) content.names[n] = "Unused" + std::to_string(n);
  content.bearing_channels = {6, 11, 13, 50};
  content.time_channels = {204, 205, 206};
  content.metres_channels = {84, 207};
  return content;
}

struct Race {
  // Must stay ahead of the store, which is constructed from it; members are initialised in
  // declaration order.
  ChannelCatalogue catalogue{race_catalogue()};
  ExpeditionDataStore store{catalogue};
  int sentence = 0;
  void send() {
    ++sentence;
    for (ChannelNumber n : race_channels) {
      // The sentence number shifts the sine, so values move between 4 and 6 from one sentence to
      // the next.
      store.update_channel("Channel" + std::to_string(n), 5.0 + std::sin(0.1 * sentence + n), n);
    }
    for (ChannelNumber n = 600; n < 614; ++n) store.update_channel("Extra" + std::to_string(n), sentence, n);
  }
};

void BM_BuildModel(benchmark::State& state) {
  Race race;
  race.send();
  signalk::ModelCache cache(race.store, race.catalogue, "urn:mrn:signalk:uuid:x");
  for (auto _ : state) {
    // A new value before each call, so no iteration asks for the model of an unchanged store.
    race.store.update_channel("Channel1", race.sentence++, 1);
    benchmark::DoNotOptimize(cache.current());
  }
}
BENCHMARK(BM_BuildModel);

void BM_HubRound(benchmark::State& state) {
  Race race;
  auto cache = std::make_shared<signalk::ModelCache>(race.store, race.catalogue, "urn:mrn:signalk:uuid:x");
  signalk::StreamHubOptions options;
  // The benchmark calls pump() itself, which keeps the hub's work inside the timed loop.
  options.own_thread = false;
  auto hub = signalk::StreamHub::create(race.store, cache, options);
  std::vector<std::shared_ptr<signalk::StreamClient>> clients;
  for (int i = 0; i < state.range(0); ++i) clients.push_back(hub->open({}, [] {}));
  const auto drain = [&] {
    for (auto& client : clients) {
      benchmark::DoNotOptimize(client->take());
      client->written();
    }
  };
  // One untimed round first, so what clients take initially stays out of the measurement.
  race.send();
  hub->pump();
  drain();
  for (auto _ : state) {
    race.send();
    hub->pump();
    drain();
  }
}
BENCHMARK(BM_HubRound)->Arg(1)->Arg(10)->Arg(50);

}  // namespace

BENCHMARK_MAIN();
