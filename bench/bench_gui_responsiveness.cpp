// How responsive the operator window stays under traffic: the lateness of a 10 ms probe
// timer on the GUI thread while the consoles show live data. Offscreen, with the window
// and the consoles shown and painted.
//
//   rx:   Rx console open, the Expedition simulator sending 200 sentences a second;
//   tx:   Tx console open, watches asking 1,000 times a second (the store fed at 200/s);
//   both: both consoles open, both loads at once.
// Counters: p50_ms, p99_ms, max_ms of the probe's lateness; lines/s shown.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "gui/main_window/application.h"
#include "gui/main_window_view.h"
#include "support/temp_dir.h"
#include "traffic.h"

namespace kv3 {
namespace {

constexpr int PROBE_MS = 10;
constexpr int RUN_SECONDS = 6;

struct Lateness {
  std::vector<double> samples_ms;
  double percentile(double p) const {
    if (samples_ms.empty()) return 0.0;
    std::vector<double> sorted = samples_ms;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index];
  }
};

// Runs the event loop for `seconds`, re-arming a single-shot probe and recording how late
// each one fired.
Lateness measure(int seconds) {
  Lateness result;
  QElapsedTimer clock;
  clock.start();
  QTimer probe;
  probe.setSingleShot(true);
  probe.setTimerType(Qt::PreciseTimer);
  qint64 armed_ns = 0;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double late_ms =
        static_cast<double>(clock.nsecsElapsed() - armed_ns) / 1e6 - PROBE_MS;
    result.samples_ms.push_back(std::max(0.0, late_ms));
    armed_ns = clock.nsecsElapsed();
    probe.start(PROBE_MS);
  });
  armed_ns = clock.nsecsElapsed();
  probe.start(PROBE_MS);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  return result;
}

void run_scenario(benchmark::State& state, bool rx_console, bool tx_console, bool watches) {
  test::TempDir config_dir;
  test::FakeExpedition expedition(200.0);
  const int api_port = 0;  // a free port, picked by the server
  for (auto _ : state) {
    Application gui(config_dir.path());
    const test::MainWindowView panel(gui.window());
    panel.rx_port->setText(QString::number(expedition.port()));
    panel.api_ip->setText("127.0.0.1");
    panel.api_port->setText(QString::number(api_port));
    gui.window()->show();
    if (rx_console) test::open_rx_console(gui);
    if (tx_console) test::open_tx_console(gui);
    gui.window()->network_panel().start_server();
    std::unique_ptr<test::FakeWatches> clients;
    if (watches && !gui.bridge().api_servers().empty()) {
      // Four watches at 250 requests a second each.
      clients = std::make_unique<test::FakeWatches>(gui.bridge().api_servers()[0]->port(), 4,
                                                    std::chrono::microseconds(4000));
    }
    const long long sent_before = expedition.sent();
    const Lateness lateness = measure(RUN_SECONDS);
    state.SetIterationTime(RUN_SECONDS);
    state.counters["p50_ms"] = lateness.percentile(0.50);
    state.counters["p99_ms"] = lateness.percentile(0.99);
    state.counters["max_ms"] = lateness.percentile(1.0);
    state.counters["probes"] = static_cast<double>(lateness.samples_ms.size());
    state.counters["sentences/s"] =
        static_cast<double>(expedition.sent() - sent_before) / RUN_SECONDS;
    if (clients) {
      state.counters["requests/s"] = static_cast<double>(clients->answered()) / RUN_SECONDS;
    }
    if (clients) clients->stop();
    gui.on_close();
  }
  expedition.stop();
}

void BM_RxConsole200SentencesPerSecond(benchmark::State& state) {
  run_scenario(state, true, false, false);
}
void BM_TxConsole1000RequestsPerSecond(benchmark::State& state) {
  run_scenario(state, false, true, true);
}
void BM_BothConsolesBothLoads(benchmark::State& state) { run_scenario(state, true, true, true); }

BENCHMARK(BM_RxConsole200SentencesPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TxConsole1000RequestsPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BothConsolesBothLoads)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kv3
