// The watch API's costs: the bodies and the hook on their own, and /watch over HTTP against a
// route of the same server that answers a constant body of the same size (wrk, 64 kept-alive
// connections), so the ratio shows what the route adds to the framework's own cost.
//   bench_api                                   everything (the wrk part needs /usr/bin/wrk)
//   KV3_WRK_SECONDS=10 bench_api --benchmark_filter=Wrk
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_server.h"

namespace kv3 {
namespace {

constexpr int channel_count = 200;

class CountingGui : public WatchApiGui {
 public:
  RequestStatistics& request_statistics() override { return stats; }
  void update_stats() override { updates.fetch_add(1, std::memory_order_relaxed); }
  RequestStatistics stats;
  std::atomic<long> updates{0};
};

void fill(ExpeditionDataStore& store) {
  store.set_boat_id("KV3");
  for (int i = 0; i < channel_count; ++i) {
    store.update_channel("Channel " + std::to_string(i), 10.0 + i * 1.37, 9000 + i);
  }
}

// The window's logger copies each line into a posted task; this one copies and drops it.
RequestLogger copying_logger() {
  return [](const std::string& line) {
    std::string copy = line;
    benchmark::DoNotOptimize(copy.data());
  };
}

struct Fixture {
  Fixture() {
    fill(store);
    app = create_watch_api(store, &gui, copying_logger());
  }
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  CountingGui gui;
  std::shared_ptr<WatchApiApp> app;
};

void BM_WatchBody(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.app->watch_data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.app->watch_data().body.size()));
}
BENCHMARK(BM_WatchBody);

void BM_CustomWatchBody(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.app->watch_custom("Channel 1,Channel 50, Channel 199,Nope,Channel 7"));
  }
}
BENCHMARK(BM_CustomWatchBody);

void BM_AllChannelsBody(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.app->all_channels());
}
BENCHMARK(BM_AllChannelsBody);

void BM_HookAfterWatch(benchmark::State& state) {
  Fixture f;
  const ApiResponse response = f.app->watch_data();
  for (auto _ : state) f.app->log_request("192.168.1.20", "GET", "/watch", response);
}
BENCHMARK(BM_HookAfterWatch);

// The hook as it would be without the route's channel count: a parse of every body.
void BM_HookAfterWatchParsingTheBody(benchmark::State& state) {
  Fixture f;
  ApiResponse response = f.app->watch_data();
  response.channels_count.reset();
  for (auto _ : state) f.app->log_request("192.168.1.20", "GET", "/watch", response);
}
BENCHMARK(BM_HookAfterWatchParsingTheBody);

// ---- Over HTTP, with wrk ----

double wrk_requests_per_second(int port, const std::string& path, int seconds) {
  const std::string command = "/usr/bin/wrk -t4 -c64 -d" + std::to_string(seconds) +
                              "s http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0.0;
  double rps = 0.0;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe)) {
    std::sscanf(line, "Requests/sec: %lf", &rps);
  }
  pclose(pipe);
  return rps;
}

// "/bench/constant": a fixed JSON body of `bytes` bytes, so that the ratio tells the
// server's own cost from the route's.
ApiRoute constant_route(std::size_t bytes) {
  const std::string head = "{\"pad\":\"";
  const std::string tail = "\"}";
  const std::size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
  ApiResponse response;
  response.body = head + std::string(fill, 'x') + tail;
  ApiRoute route;
  route.methods = ApiMethods::get | ApiMethods::head;
  route.path = "/bench/constant";
  route.respond = [response](const RouteRequest&) { return response; };
  return route;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_WrkWatchVsConstantBody(benchmark::State& state) {
  if (std::system("test -x /usr/bin/wrk") != 0) {
    state.SkipWithError("/usr/bin/wrk is not installed");
    return;
  }
  const char* env = std::getenv("KV3_WRK_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 3;
  Fixture f;
  ApiServer server(f.app, "127.0.0.1", 0);
  server.add_route(constant_route(f.app->watch_data().body.size()));
  if (!server.start()) {
    state.SkipWithError("could not start the server");
    return;
  }
  // Expedition keeps writing while the watch polls.
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (long i = 0; writing; ++i) {
      f.store.update_channel("Channel " + std::to_string(i % channel_count), 10.0 + (i % 97), 9000 + static_cast<int>(i % channel_count));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<double> watch;
  std::vector<double> constant;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {  // interleaved, so both see the same machine
      watch.push_back(wrk_requests_per_second(server.port(), "/watch", seconds));
      constant.push_back(wrk_requests_per_second(server.port(), "/bench/constant", seconds));
    }
  }
  writing = false;
  writer.join();
  const double w = median(watch);
  const double c = median(constant);
  state.counters["watch_rps"] = w;
  state.counters["constant_rps"] = c;
  state.counters["ratio"] = c > 0 ? w / c : 0.0;
  state.counters["body_bytes"] = static_cast<double>(f.app->watch_data().body.size());
}
BENCHMARK(BM_WrkWatchVsConstantBody)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kv3

BENCHMARK_MAIN();
