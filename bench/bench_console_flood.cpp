// The consoles under floods, offscreen, with figures for what a flood costs and how long the
// close takes afterwards:
//   tx:     the Tx console open, 8 watches asking for /watch as fast as they are answered
//           (a 200-channel store) for 11 s; then the window manager's close request;
//   rx:     the Rx console open in UDP mode, a LAN host sending datagrams of sentences as
//           fast as it can for 10 s; then the close request;
//   growth: a console open under a steady trickle of lines (30,000 or 300,000; the first
//           arg turns the text area's undo history back on, as it was, to show its cost).
// Counters: the probe timer's lateness (p99_ms, max_ms: how long the window stalled),
// lines or requests, RSS before and after and the peak (MiB), and close_ms: from the close
// request being posted until the settings are saved and the window is gone.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "support/temp_dir.h"
#include "traffic.h"

namespace asio = boost::asio;

namespace kv3 {
namespace {

using Clock = std::chrono::steady_clock;

double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  return -1;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// Runs the event loop for `seconds` with a 10 ms probe timer; returns each probe's lateness.
std::vector<double> run_loop_with_probe(int seconds) {
  std::vector<double> late_ms;
  QElapsedTimer clock;
  clock.start();
  QTimer probe;
  probe.setSingleShot(true);
  probe.setTimerType(Qt::PreciseTimer);
  qint64 armed = clock.nsecsElapsed();
  QObject::connect(&probe, &QTimer::timeout, [&] {
    late_ms.push_back(std::max(0.0, static_cast<double>(clock.nsecsElapsed() - armed) / 1e6 - 10));
    armed = clock.nsecsElapsed();
    probe.start(10);
  });
  probe.start(10);
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  loop.exec();
  return late_ms;
}

// Posts the window manager's close request behind everything already posted and runs the
// loop until the window is gone; the milliseconds from the request to the end.
double close_like_the_window_manager(Application& gui) {
  const auto asked = Clock::now();
  QWidget* root = gui.window();
  QMetaObject::invokeMethod(root, [root] { root->close(); }, Qt::QueuedConnection);
  while (gui.window() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
}

void report(benchmark::State& state, const std::vector<double>& late_ms, double rss_before) {
  state.counters["p99_ms"] = percentile(late_ms, 0.99);
  state.counters["max_ms"] = percentile(late_ms, 1.0);
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["rss_after_MiB"] = status_mib("VmRSS");
  state.counters["peak_rss_MiB"] = status_mib("VmHWM");
}

void BM_TxConsoleRequestFlood(benchmark::State& state) {
  test::TempProgramData data;
  for (auto _ : state) {
    Application gui(data.config_dir());
    gui.install_close_handler();
    for (ChannelNumber n = 1; n <= 200; ++n) {
      gui.bridge().data_store().update_channel("Channel " + std::to_string(n), 1.5 * double(n), n);
    }
    test::MainWindowView(gui.window()).api_ip->setText("127.0.0.1");
    test::MainWindowView(gui.window()).api_port->setText(QString::number(test::free_port()));
    test::MainWindowView(gui.window()).rx_port->setText(QString::number(test::free_port()));
    gui.window()->show();
    test::open_tx_console(gui);
    gui.window()->network_panel().start_server();
    const double rss_before = status_mib("VmRSS");
    test::FakeWatches watches(gui.bridge().api_servers().at(0)->port(), 8, std::chrono::microseconds(0));
    const std::vector<double> late_ms = run_loop_with_probe(11);
    state.counters["requests"] = static_cast<double>(watches.answered());
    report(state, late_ms, rss_before);
    state.counters["close_ms"] = close_like_the_window_manager(gui);
    watches.stop();
    state.SetIterationTime(11);
  }
}
BENCHMARK(BM_TxConsoleRequestFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Datagrams of 20 sentences of 10 channels each, to 127.0.0.1, as fast as the socket takes
// them, until stopped.
class DatagramFlood {
 public:
  explicit DatagramFlood(int port) {
    sender_ = std::thread([this, port] {
      asio::io_context io;
      asio::ip::udp::socket socket(io, asio::ip::udp::v4());
      const asio::ip::udp::endpoint target(asio::ip::address_v4::loopback(),
                                           static_cast<unsigned short>(port));
      std::string datagram;
      for (int s = 0; s < 20; ++s) {
        datagram += "#0";
        for (int c = 1; c <= 10; ++c) datagram += "," + std::to_string(c) + ",1." + std::to_string(s);
        datagram += "\r\n";
      }
      boost::system::error_code ignored;
      while (running_) {
        socket.send_to(asio::buffer(datagram), target, 0, ignored);
        ++sent_;
      }
    });
  }
  ~DatagramFlood() { stop(); }
  void stop() {
    running_ = false;
    if (sender_.joinable()) sender_.join();
  }
  long long sent() const { return sent_; }

 private:
  std::atomic<bool> running_{true};
  std::atomic<long long> sent_{0};
  std::thread sender_;
};

void BM_RxConsoleUdpFlood(benchmark::State& state) {
  test::TempProgramData data;
  for (auto _ : state) {
    Application gui(data.config_dir());
    gui.install_close_handler();
    const int listen_port = test::free_port();
    gui.values().network.exp_protocol_var.set("UDP");
    test::MainWindowView(gui.window()).rx_port->setText(QString::number(listen_port));
    test::MainWindowView(gui.window()).tx_port->setText(QString::number(test::free_port()));
    test::MainWindowView(gui.window()).api_ip->setText("127.0.0.1");
    test::MainWindowView(gui.window()).api_port->setText(QString::number(test::free_port()));
    gui.window()->show();
    test::open_rx_console(gui);
    gui.window()->network_panel().start_server();
    const double rss_before = status_mib("VmRSS");
    DatagramFlood flood(listen_port);
    const std::vector<double> late_ms = run_loop_with_probe(10);
    state.counters["datagrams"] = static_cast<double>(flood.sent());
    report(state, late_ms, rss_before);
    state.counters["close_ms"] = close_like_the_window_manager(gui);
    flood.stop();
    state.SetIterationTime(10);
  }
}
BENCHMARK(BM_RxConsoleUdpFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A light, steady load: lines of a sentence's length (arg 2: how many thousands), 100 at a
// time, the window painting between them.
void BM_ConsoleGrowth(benchmark::State& state) {
  test::TempProgramData data;
  const bool undo_as_it_was = state.range(0) == 1;
  const auto batches = static_cast<int>(state.range(1) * 10);
  for (auto _ : state) {
    Application gui(data.config_dir());
    gui.window()->show();
    test::open_rx_console(gui);
    if (undo_as_it_was) test::console_text(test::rx_console())->setUndoRedoEnabled(true);
    const std::string sentence = "#0,1,7.21,2,-104.8,3,12.4,4,-141.2,5,9.8,6,218.0,13,352.1*3F";
    for (int i = 0; i < 30; ++i) test::pump_posted();  // settle before the first figure
    const double rss_before = status_mib("VmRSS");
    const auto began = Clock::now();
    for (int batch = 0; batch < batches; ++batch) {
      for (int i = 0; i < 100; ++i) gui.on_packet("192.168.1.7", sentence);
      test::pump_posted();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    state.counters["rss_before_MiB"] = rss_before;
    state.counters["rss_after_MiB"] = status_mib("VmRSS");
    state.counters["grown_MiB"] = status_mib("VmRSS") - rss_before;
    state.counters["undo_steps"] = test::console_text(test::rx_console())->document()->availableUndoSteps();
    gui.on_close();
  }
}
BENCHMARK(BM_ConsoleGrowth)->ArgNames({"undo_as_it_was", "thousand_lines"})
    ->Args({0, 30})->Args({1, 30})->Args({0, 300})->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kv3
