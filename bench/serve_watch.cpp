// The watch API over a 200-channel store, for load tools outside the program
// (tools/bench/watch-vs-nginx.sh runs wrk against it and against nginx side by side).
//   serve_watch BODY_FILE [threads=2] [channels=200]
// Writes the /watch body to BODY_FILE (the file nginx serves), prints "port N", and serves
// on 127.0.0.1 until its standard input closes. Meanwhile Expedition's typical race load
// goes on: 20 sentences a second of 50 values, each followed by the Alt refresh, so the
// cached channel part is rebuilt about 1,000 times a second. The after-response hook runs
// in full with the window's side as cheap as it is with the Tx console closed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "api/api.h"
#include "api/api_server.h"
#include "quiet_window.h"
#include "store/data_store.h"

namespace {

using namespace std::chrono_literals;

std::string channel_name(int i) { return "Channel " + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: serve_watch BODY_FILE [threads=2] [channels=200]\n", stderr);
    return 2;
  }
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const int channels = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;
  kv3::ChannelCatalogue catalogue;
  kv3::ExpeditionDataStore store{catalogue};
  store.set_boat_id("KV3");
  for (int i = 0; i < channels; ++i) store.update_channel(channel_name(i), 10.0 + i * 1.37, 9000 + i);
  kv3::bench::QuietWindow gui;
  const auto app = kv3::create_watch_api(store, &gui);
  std::ofstream(argv[1], std::ios::binary) << app->watch_data().body;

  kv3::ApiServerLimits limits;
  limits.threads = threads;
  kv3::ApiServer server(app, "127.0.0.1", 0, limits);
  if (!server.start()) {
    std::fprintf(stderr, "could not start: %s\n", server.start_error().c_str());
    return 2;
  }
  std::printf("port %d\n", server.port());
  std::fflush(stdout);

  std::atomic<bool> running{true};
  std::thread expedition([&] {
    auto next = std::chrono::steady_clock::now();
    for (long tick = 0; running; ++tick) {
      for (int k = 0; k < 50; ++k) {
        const int i = static_cast<int>((tick * 50 + k) % channels);
        store.update_channel(channel_name(i), 10.0 + i * 1.37 + 0.01 * double(tick % 7), 9000 + i);
      }
      store.update_all_alt_channels();
      next += 50ms;
      std::this_thread::sleep_until(next);
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  running = false;
  expedition.join();
  server.stop();
  std::fprintf(stderr, "served; %ld statistics refreshes\n", gui.updates.load());
  return 0;
}
