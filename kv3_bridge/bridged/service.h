#pragma once
// The headless service: one Bridge started from config.json as the window's Start would
// start it, run until a stop signal. Used on the service's main thread.

#include <memory>
#include <optional>
#include <ostream>

#include "bridge/bridge.h"
#include "bridged/service_log.h"
#include "bridged/service_options.h"

namespace kv3 {

class Service {
 public:
  // The Bridge on `options.config_dir` (which main has resolved). Starts nothing.
  Service(const ServiceOptions& options, std::ostream& log);

  // Loads the channel table and the settings and starts the link and the watch API.
  // Absent when the bridge runs; otherwise the exit status, with the reason logged: 2 when
  // a port check refuses the settings, 1 when the link or the watch API cannot start.
  std::optional<int> start();
  // SIGHUP: channels.xml read again (User channel names are asked for again).
  void reload_channels();
  // SIGINT / SIGTERM: the link stopped. config.json is left as the operator wrote it.
  void stop();

  Bridge& bridge() { return *bridge_; }

 private:
  std::ostream& log_stream_;
  ServiceLog log_;
  std::unique_ptr<Bridge> bridge_;
};

// Runs the service until SIGINT or SIGTERM (SIGHUP reloads channels.xml); returns the exit
// status (0 after a stop signal).
int run_service(const ServiceOptions& options, std::ostream& log);

}  // namespace kv3
