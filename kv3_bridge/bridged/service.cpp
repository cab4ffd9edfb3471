#include "bridged/service.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <functional>

#include "files/channels_file.h"
#include "files/paths.h"

namespace kv3 {

Service::Service(const ServiceOptions& options, std::ostream& log)
    : log_stream_(log),
      log_(log, options.verbosity),
      bridge_(std::make_unique<Bridge>(options.config_dir, &log_)) {}

std::optional<int> Service::start() {
  // The first run places the default table, as the window's start does; a table that
  // cannot be read is said once, by the Start below.
  bridge_->reload_channels(/*log_error=*/false);
  const BridgeSettings& settings = bridge_->load_settings();
  if (!bridge_->load_error().empty()) log_.log_line(bridge_->load_error());
  const StartResult result = bridge_->start(settings);
  if (result.refusal) {
    // What the window shows in its warning box, then its console line.
    if (const auto& box = result.refusal->box) {
      log_stream_ << box->title << ": " << box->text << "\n";
    }
    log_.log_line(result.refusal->message);
    return 2;
  }
  if (!result.running()) {
    log_.log_line("ERROR: The Expedition link could not start");
    return 1;
  }
  // The Bridge has logged why; a service that serves no watch has no reason to run.
  if (result.api_server == ApiServerStart::not_bound) return 1;
  return std::nullopt;
}

void Service::reload_channels() {
  bridge_->reload_channels();
  log_.log_line("Channels reloaded from " + get_channels_path(bridge_->config_dir()).string());
}

void Service::stop() { bridge_->stop(); }

int run_service(const ServiceOptions& options, std::ostream& log) {
  // A log reader that goes away must not end the bridge.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  boost::asio::io_context signals_loop;
  // Installed before anything starts, so that an early signal stops the service cleanly.
  boost::asio::signal_set stop_signals(signals_loop, SIGINT, SIGTERM);
#ifdef SIGHUP
  boost::asio::signal_set reload_signal(signals_loop, SIGHUP);
#endif
  Service service(options, log);
  if (const std::optional<int> failed = service.start()) return *failed;

  stop_signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    service.stop();
    signals_loop.stop();
  });
#ifdef SIGHUP
  std::function<void()> wait_for_reload = [&] {
    reload_signal.async_wait([&](const boost::system::error_code& error, int) {
      if (error) return;
      service.reload_channels();
      wait_for_reload();
    });
  };
  wait_for_reload();
#endif
  signals_loop.run();
  return 0;
}

}  // namespace kv3
