#pragma once
// Traffic for the window tests and the responsiveness benchmark: the Expedition simulator
// serving generated race sentences over TCP at a chosen rate, and watch clients polling
// "/watch". Each owns its threads and joins them when stopped or destroyed.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/race_model.h"
#include "sim/sim_tcp_server.h"
#include "support/http_client.h"

namespace kv3::test {

// Expedition on 127.0.0.1 (a free port), sending `rate` sentences a second to every client.
class FakeExpedition {
 public:
  explicit FakeExpedition(double sentences_per_second) : rate_(sentences_per_second) {
    started_ = server_.start("127.0.0.1", 0);
    feeder_ = std::thread([this] { feed(); });
  }
  ~FakeExpedition() { stop(); }
  FakeExpedition(const FakeExpedition&) = delete;
  FakeExpedition& operator=(const FakeExpedition&) = delete;

  bool started() const { return started_; }
  int port() const { return server_.port(); }
  long long sent() const { return sent_; }
  void stop() {
    running_ = false;
    if (feeder_.joinable()) feeder_.join();
    server_.stop();
  }

 private:
  void feed() {
    using clock = std::chrono::steady_clock;
    const sim::RaceModel model;
    const auto begin = clock::now();
    const auto gap = std::chrono::duration<double>(1.0 / rate_);
    double t_prev = -1.0;
    std::vector<std::string> queue;
    std::size_t next = 0;
    long long count = 0;
    while (running_) {
      if (next == queue.size()) {
        const double t = std::chrono::duration<double>(clock::now() - begin).count() + 1e-3;
        queue = model.sentences_for_tick(t_prev, t);
        t_prev = t;
        next = 0;
        if (queue.empty()) continue;
      }
      if (server_.client_count() > 0) {
        server_.send_raw(queue[next++] + "\r\n");
        ++count;
        sent_ = count;
      }
      std::this_thread::sleep_until(begin + std::chrono::duration_cast<clock::duration>(
                                                gap * static_cast<double>(count + 1)));
      if (server_.client_count() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  double rate_;
  sim::SimTcpServer server_;
  bool started_ = false;
  std::atomic<bool> running_{true};
  std::atomic<long long> sent_{0};
  std::thread feeder_;
};

// `clients` watches, each asking for "/watch" every `interval` (0: as fast as answered).
class FakeWatches {
 public:
  FakeWatches(int port, int clients, std::chrono::microseconds interval) {
    for (int i = 0; i < clients; ++i) {
      threads_.emplace_back([this, port, interval] { poll(port, interval); });
    }
  }
  ~FakeWatches() { stop(); }
  FakeWatches(const FakeWatches&) = delete;
  FakeWatches& operator=(const FakeWatches&) = delete;

  long long answered() const { return answered_; }
  void stop() {
    running_ = false;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void poll(int port, std::chrono::microseconds interval) {
    HttpClient client(port, std::chrono::seconds(2));
    auto next = std::chrono::steady_clock::now();
    while (running_) {
      if (auto response = client.get("/watch"); response && response->status == 200) {
        ++answered_;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      next += interval;
      if (interval.count() > 0) std::this_thread::sleep_until(next);
    }
  }

  std::atomic<bool> running_{true};
  std::atomic<long long> answered_{0};
  std::vector<std::thread> threads_;
};

}  // namespace kv3::test
