#pragma once
// The bridge itself, without a window: the channel catalogue, the channel store, the
// sentence interpreter (and its name-request state), the settings, the watch API
// application and its servers, and the Expedition link, with Start and Stop as the
// operator knows them. The window (or the headless service) holds one and shows what it
// reports. Its public operations run on one controlling thread (the GUI thread, or the
// service's main thread); its link and API threads report through BridgeEvents and touch
// only the store, the catalogue, the name-request state and the request statistics, which
// have their own locks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.h"
#include "api/api_server.h"
#include "api/request_statistics.h"
#include "bridge/bridge_events.h"
#include "bridge/bridge_settings.h"
#include "bridge/rate_limited_action.h"
#include "bridge/repeat_limiter.h"
#include "bridge/start_checks.h"
#include "discovery/service_announcer.h"
#include "link/expedition_link.h"
#include "protocol/expedition_protocol.h"
#include "signalk/signalk_service.h"
#include "store/data_store.h"

namespace kv3 {

struct BridgeOptions {
  LinkTimings link_timings;
  ApiServerLimits api_limits;
  // Identical link reports ("INFO"/"ERROR") within this time of the first are counted and
  // shown once when it is over ("... N more").
  std::chrono::milliseconds repeated_report_window{1000};
  // The User channel name requests are forgotten at most once in this time; a reload
  // within it forgets them when it is over (so a burst of reloads asks Expedition once).
  std::chrono::milliseconds name_request_reset_interval{5000};
  // Whether the Expedition address of a UDP Start names this machine (the NOTE line).
  // Empty: loopback names only (names_loopback).
  std::function<bool(const std::string& address)> is_local_address;
  // Announces the watch API on the network from Start to Stop. Empty: the platform's.
  AnnouncerFactory make_announcer;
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
  // not_bound: the operating system's text for why the address and port could not be bound.
  std::string api_error;

  bool running() const { return link_started; }
};

// What the running bridge is doing: the window's state line after "Running".
struct RunState {
  bool running = false;
  bool api_serving = false;      // this Start's address and port are served
  bool sentence_seen = false;    // a sentence has arrived since this Start
  bool store_connected = false;  // the store's "connected": a value within 5 s
  // Why the watch API is not serving, in words for the operator ("" while it serves).
  std::string api_failure;
};

class Bridge : private ApiTrafficObserver {
 public:
  // `config_dir` holds config.json and channels.xml (the folder need not exist yet);
  // `events` (may be null) must outlive the Bridge.
  explicit Bridge(std::filesystem::path config_dir, BridgeEvents* events = nullptr,
                  BridgeOptions options = {});
  // Stops and joins the API servers and every link before anything they call goes.
  ~Bridge() override;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // At start-up: removes the temporary files a save killed halfway left in the
  // configuration folder, reads config.json (an odd or missing file gives the fall-backs)
  // and gives the store its unit settings and precision overrides. A file that cannot be
  // taken at all is first copied to config.json.unreadable; when even that fails, later
  // saves are refused so that the operator's file is never overwritten.
  const BridgeSettings& load_settings();
  // The ERROR line for the Rx console about the file the last load_settings() read, or ""
  // when it was taken (or missing).
  const std::string& load_error() const { return load_error_; }
  const BridgeSettings& settings() const { return settings_; }
  // Keeps the settings for the next save_settings(); the store is not touched.
  void set_settings(BridgeSettings settings);
  // Writes the kept settings, with the store's precision overrides of this moment, to
  // config.json. False on a file-system error (the old file stays whole), and when
  // load_settings() refused saves.
  bool save_settings();

  // The Start sequence with the network fields of `settings` (see bridge.cpp).
  StartResult start(const BridgeSettings& settings);
  // Stops the link and logs "Server stopped"; the API servers go on serving.
  void stop();
  // Stops the link without a line (the program is closing).
  void stop_link();
  bool is_running() const { return link_ != nullptr; }

  // The running Start's state (all false while stopped).
  RunState run_state() const;
  // The running Start's watch API address, "http://{api_ip}:{api_port}" ("" while stopped).
  const std::string& api_url() const { return api_url_; }
  // The latest link reports of the running Start ("[INFO] ..." / "[ERROR] ..."), oldest
  // first, at most LINK_MESSAGES_KEPT; none while stopped. Any thread.
  static constexpr std::size_t LINK_MESSAGES_KEPT = 2;
  std::vector<std::string> link_messages() const;
  // What the running Start has announced on the network (DNS-SD).
  Announcement announcement() const;

  // The watch preview page, http://{address}:{port}/preview, of the API server for the typed
  // KV3 Port (blanks around it allowed), else of the latest one; "" while none serves. A
  // server of all addresses is asked on 127.0.0.1, one of a single address on that address.
  std::string watch_preview_url(std::string_view typed_api_port) const;

  // The first two steps of every Start: the catalogue reloaded from channels.xml and the
  // User channel name requests forgotten, so that names are asked for again (at most once
  // per name_request_reset_interval; a reset asked for within it follows when it is over).
  // A table that cannot be read gives one ERROR line, kept in channels_error() and logged
  // unless `log_error` is false (a reload just before a Start, which logs it itself).
  void reload_channels(bool log_error = true);
  // The ERROR line of the last reload_channels(), or "" when the table was read.
  const std::string& channels_error() const { return channels_error_; }

  // The configuration folder of config.json and channels.xml.
  const std::filesystem::path& config_dir() const { return config_dir_; }

  // A line of the bridge's own, through the events.
  void log(const std::string& message) const;

  ChannelCatalogue& catalogue() { return catalogue_; }
  const ChannelCatalogue& catalogue() const { return catalogue_; }
  ExpeditionInterpreter& interpreter() { return interpreter_; }
  ExpeditionDataStore& data_store() { return data_store_; }
  const ExpeditionDataStore& data_store() const { return data_store_; }
  RequestStatistics& request_statistics() override { return stats_; }
  const std::shared_ptr<WatchApiApp>& api_app() const { return api_app_; }
  const std::vector<std::unique_ptr<ApiServer>>& api_servers() const { return api_servers_; }

 private:
  // ApiTrafficObserver: request threads. The events hear of an answer's statistics only
  // when what the Statistics panel shows of them changed.
  bool shows_request_lines() const override;
  void request_line(const std::string& line) override;
  void statistics_changed() override;
  // Link threads: whether the store's channel count differs from the one last reported.
  bool channel_count_changed();
  void on_packet(std::uint64_t generation, const std::string& source, const std::string& data);
  void note_link_report(std::uint64_t generation, const std::string& source,
                        const std::string& data);
  void end_run_state();
  void apply_unit_settings(const BridgeSettings& settings);
  bool start_link(const BridgeSettings& settings, const StartPorts& ports);
  ApiServerStart start_api_server(const std::string& host, int port, std::string& error);
  void log_start_lines(const BridgeSettings& settings, const StartResult& result);
  std::string api_failure_text(const std::string& host, int port, const std::string& error) const;
  void announce_services(const BridgeSettings& settings, int api_port);
  void retire_link();
  void prune_retired_links();

  const std::filesystem::path config_dir_;
  BridgeEvents* events_;
  BridgeOptions options_;
  BridgeSettings settings_;
  std::string load_error_;
  std::string channels_error_;
  bool save_allowed_ = true;
  RequestStatistics stats_;
  ChannelCatalogue catalogue_;  // before the store and the interpreter, which use it
  ExpeditionDataStore data_store_{catalogue_};
  ExpeditionInterpreter interpreter_{catalogue_, data_store_};
  std::shared_ptr<WatchApiApp> api_app_;
  // Signal K beside the watch API on every server; made with the first server (its id
  // file is then made in the configuration folder).
  std::shared_ptr<signalk::SignalKService> signalk_;

  // The run state: which Start runs (0 while stopped) and which Start a sentence last came
  // from (both read on link threads), and the latest link reports of the running Start.
  std::uint64_t starts_ = 0;
  std::atomic<std::uint64_t> link_generation_{0};
  std::atomic<std::uint64_t> sentence_generation_{0};
  std::atomic<std::size_t> reported_channel_count_{SIZE_MAX};
  bool api_serving_ = false;
  std::string api_url_;
  std::string api_failure_;
  mutable std::mutex link_messages_mutex_;
  std::deque<std::string> link_messages_;

  // Its thread reports through events_ only; made at the first Start that announces.
  std::unique_ptr<ServiceAnnouncer> announcer_;
  // Threads that call back into this object: declared last, so they end first (the link
  // reports through the limiter, so the limiter ends after the links).
  RepeatLimitedReports link_reports_;
  RateLimitedAction name_request_reset_;
  std::vector<std::unique_ptr<ApiServer>> api_servers_;
  std::vector<std::unique_ptr<ExpeditionLink>> retired_links_;
  std::unique_ptr<ExpeditionLink> link_;
};

}  // namespace kv3
