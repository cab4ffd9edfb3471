#pragma once
// The bridge itself, without a window: the channel store, the settings, the watch API
// application and its servers, and the Expedition link, with Start and Stop as the
// operator knows them. The window (or the headless service) holds one and shows what it
// reports. Its public operations run on one controlling thread (the GUI thread, or the
// service's main thread); its link and API threads report through BridgeEvents and touch
// only the store and the request statistics, which have their own locks.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api.h"
#include "core/api_server.h"
#include "core/bridge/bridge_events.h"
#include "core/bridge/bridge_settings.h"
#include "core/bridge/start_checks.h"
#include "core/data_store.h"
#include "core/request_statistics.h"
#include "core/tcp_listener.h"

namespace kv3 {

struct BridgeOptions {
  LinkTimings link_timings;
  ApiServerLimits api_limits;
  // Whether the Expedition address of a UDP Start names this machine (the NOTE line).
  // Empty: loopback names only (names_loopback).
  std::function<bool(const std::string& address)> is_local_address;
};

// What became of one Start's watch API server.
enum class ApiServerStart {
  started,         // a new server listens on the address and port
  already_served,  // an earlier server of this bridge has that port for the address
  not_bound,       // the address and port could not be bound (taken by another program)
};

// What a Start did. A refused Start (a check failed) has started nothing and logged
// nothing: the caller shows the refusal's box, if any, and then logs its message.
struct StartResult {
  std::optional<StartRefusal> refusal;
  StartPorts ports;
  bool link_started = false;
  // Set once the link started; the server is tried only then.
  std::optional<ApiServerStart> api_server;

  bool running() const { return link_started; }
};

class Bridge : private WatchApiGui {
 public:
  // `events` (may be null) must outlive the Bridge.
  explicit Bridge(BridgeEvents* events = nullptr, BridgeOptions options = {});
  // Stops and joins the API servers and every link before anything they call goes.
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Reads config.json (an odd or missing file gives the fall-backs) and gives the store
  // its unit settings and precision overrides.
  const BridgeSettings& load_settings();
  const BridgeSettings& settings() const { return settings_; }
  // Keeps the settings for the next save_settings(); the store is not touched.
  void set_settings(BridgeSettings settings);
  // Writes the kept settings, with the store's precision overrides of this moment, to
  // config.json. False on a file-system error (the old file stays whole).
  bool save_settings();

  // The Start sequence with the network fields of `settings` (see bridge.cpp).
  StartResult start(const BridgeSettings& settings);
  // Stops the link and logs "Server stopped"; the API servers go on serving.
  void stop();
  // Stops the link without a line (the program is closing).
  void stop_link();
  bool is_running() const { return listener_ != nullptr; }

  // The first two steps of every Start: the catalogue reloaded from channels.xml and the
  // User channel name requests forgotten, so that names are asked for again.
  void reload_channels();

  // A line of the bridge's own, through the events.
  void log(const std::string& message) const;

  ExpeditionDataStore& data_store() { return data_store_; }
  const ExpeditionDataStore& data_store() const { return data_store_; }
  RequestStatistics& request_statistics() override { return stats_; }
  const std::shared_ptr<WatchApiApp>& api_app() const { return api_app_; }
  const std::vector<std::unique_ptr<ApiServer>>& api_servers() const { return api_servers_; }

 private:
  // WatchApiGui: request threads.
  void _update_stats() override;
  void on_packet(const std::string& source, const std::string& data);
  void apply_unit_settings(const BridgeSettings& settings);
  bool start_link(const BridgeSettings& settings, const StartPorts& ports);
  ApiServerStart start_api_server(const std::string& host, int port);
  void log_start_lines(const BridgeSettings& settings, const StartPorts& ports);
  void retire_listener();
  void prune_retired_listeners();

  BridgeEvents* events_;
  BridgeOptions options_;
  BridgeSettings settings_;
  RequestStatistics stats_;
  ExpeditionDataStore data_store_;
  std::shared_ptr<WatchApiApp> api_app_;

  // Threads that call back into this object: declared last, so they end first.
  std::vector<std::unique_ptr<ApiServer>> api_servers_;
  std::vector<std::unique_ptr<TCPListener>> retired_listeners_;
  std::unique_ptr<TCPListener> listener_;
};

}  // namespace kv3
