#include "bridge/bridge.h"

#include <nlohmann/json.hpp>

#include "discovery/announce_scope.h"
#include "files/atomic_file.h"
#include "files/channels_file.h"
#include "files/paths.h"
#include "kv3_version.h"
#include "protocol/expedition_protocol.h"
#include "text/number_parse.h"
#include "signalk/signalk_routes.h"
#include "signalk/signalk_self.h"

namespace kv3 {

Bridge::Bridge(std::filesystem::path config_dir, BridgeEvents* events, BridgeOptions options)
    : config_dir_(std::move(config_dir)),
      events_(events),
      options_(std::move(options)),
      link_reports_(
          [this](const std::string& source, const std::string& message) {
            if (events_) events_->link_report(source, message);
          },
          options_.repeated_report_window),
      name_request_reset_([this] { interpreter_.reset_channel_name_requests(); },
                          options_.name_request_reset_interval) {
  if (!options_.is_local_address) options_.is_local_address = names_loopback;
  if (!options_.make_announcer) options_.make_announcer = make_platform_announcer;
  api_app_ = create_watch_api(data_store_, this);
}

Bridge::~Bridge() {
  // The threads call back into this object: end them before anything they use goes.
  for (auto& server : api_servers_) server->stop();
  api_servers_.clear();
  if (link_) link_->stop();
  link_.reset();
  retired_links_.clear();
  if (signalk_) signalk_->hub().stop();
}

const BridgeSettings& Bridge::load_settings() {
  remove_stale_temp_files(config_dir_);
  ConfigFileState state = ConfigFileState::missing;
  const BridgeConfig config = load_config(config_dir_, &state);
  load_error_.clear();
  save_allowed_ = true;
  if (state == ConfigFileState::unreadable) {
    // A save would write the defaults over the operator's file: keep it first.
    save_allowed_ = keep_unreadable_config(config_dir_);
    load_error_ = save_allowed_
                      ? "ERROR: config.json could not be read; the default settings are used "
                        "and the file was kept as config.json.unreadable"
                      : "ERROR: config.json could not be read or copied; the default settings "
                        "are used and will not be saved over it";
  }
  settings_ = settings_from_config(config);
  apply_unit_settings(settings_);
  return settings_;
}

void Bridge::apply_unit_settings(const BridgeSettings& s) {
  data_store_.set_boatlength_settings(s.use_boatlengths, boatlength_value(s.boatlength_m));
  data_store_.set_bearing_settings(s.convert_bearings, s.use_manual_magvar,
                                   manual_magvar_value(s.manual_magvar));
  data_store_.set_depth_settings(s.convert_depth_feet);
  // The store keeps only the overrides 0, 1 and 2.
  data_store_.set_all_channel_precisions(s.channel_precision);
}

void Bridge::set_settings(BridgeSettings settings) { settings_ = std::move(settings); }

bool Bridge::save_settings() {
  if (!save_allowed_) return false;
  BridgeSettings saved = settings_;
  saved.channel_precision = data_store_.get_all_channel_precisions();
  return save_config(config_dir_, config_from_settings(saved));
}

void Bridge::reload_channels(bool log_error) {
  channels_error_ = kv3::reload_channels(config_dir_, catalogue_).value_or("");
  if (log_error && !channels_error_.empty()) log(channels_error_);
  name_request_reset_.request();
}

// Start: the catalogue reloaded and the name requests forgotten (also when a check then
// ends it), the ports checked, the link started, then the watch API server for the
// address and port, and the lines that say what runs.
StartResult Bridge::start(const BridgeSettings& settings) {
  reload_channels();
  prune_retired_links();
  StartResult result;
  auto checked = check_start_ports(settings);
  if (auto* refusal = std::get_if<StartRefusal>(&checked)) {
    result.refusal = std::move(*refusal);
    return result;
  }
  result.ports = std::get<StartPorts>(checked);
  result.link_started = start_link(settings, result.ports);
  if (!result.link_started) return result;
  result.api_server = start_api_server(settings.api_ip, result.ports.api_port, result.api_error);
  api_serving_ = *result.api_server != ApiServerStart::not_bound;
  api_url_ = "http://" + settings.api_ip + ":" + std::to_string(result.ports.api_port);
  if (!api_serving_) {
    api_failure_ = api_failure_text(settings.api_ip, result.ports.api_port, result.api_error);
  }
  log_start_lines(settings, result);
  if (api_serving_) announce_services(settings, result.ports.api_port);
  return result;
}

bool Bridge::start_link(const BridgeSettings& settings, const StartPorts& ports) {
  // Never leave a running link without a reference (a Start while one runs replaces it).
  retire_link();
  end_run_state();
  const std::uint64_t generation = ++starts_;
  link_generation_ = generation;
  link_ = std::make_unique<ExpeditionLink>(
      interpreter_,
      [this, generation](const std::string& source, const std::string& data) {
        on_packet(generation, source, data);
      },
      options_.link_timings);
  if (!link_->start(settings.expedition_ip, ports.exp_port, settings.expedition_protocol,
                    ports.tx_port)) {
    retire_link();
    end_run_state();
    return false;
  }
  return true;
}

ApiServerStart Bridge::start_api_server(const std::string& host, int port, std::string& error) {
  // One server per address and port: a port this bridge already serves for that address,
  // or for all addresses, stays with the server that has it.
  for (const auto& server : api_servers_) {
    if (server->port() == port && (server->host() == host || server->host() == "0.0.0.0")) {
      return ApiServerStart::already_served;
    }
  }
  auto server = std::make_unique<ApiServer>(api_app_, host, port, options_.api_limits);
  if (!signalk_) {
    signalk::ServiceOptions signalk_options;
    signalk_options.program_version = VERSION;
    signalk_ = std::make_shared<signalk::SignalKService>(
        api_app_, catalogue_, signalk_self_urn(config_dir_), std::move(signalk_options));
  }
  signalk::add_signalk_routes(*server, signalk_);
  if (!server->start()) {
    error = server->start_error();  // taken by another program, say
    return ApiServerStart::not_bound;
  }
  api_servers_.push_back(std::move(server));
  return ApiServerStart::started;
}

void Bridge::log_start_lines(const BridgeSettings& settings, const StartResult& result) {
  const StartPorts& ports = result.ports;
  const std::string& exp_ip = settings.expedition_ip;
  if (ports.udp) {
    log("Listening for Expedition UDP data on port " + std::to_string(ports.exp_port) +
        ", sending requests to " + exp_ip + ":" + std::to_string(ports.tx_port));
    if (options_.is_local_address(exp_ip)) {
      log("NOTE: Expedition ignores UDP sent from its own PC, so User channel names cannot be "
          "fetched. Set them in the channel editor, or use TCP when Expedition is on this PC.");
    }
  } else {
    log("Connecting to Expedition at " + exp_ip + ":" + std::to_string(ports.exp_port));
  }
  if (api_serving_) {
    log("KV3 API started on " + api_url_);
  } else {
    log("ERROR: KV3 API could not listen on " + settings.api_ip + ":" +
        std::to_string(ports.api_port) + ": " + result.api_error);
  }
}

std::string Bridge::api_failure_text(const std::string& host, int port,
                                     const std::string& error) const {
  const std::string port_text = std::to_string(port);
  // A server of an earlier Start keeps its port until the program ends; on another address
  // of the same port it is what the system refuses this one for.
  for (const auto& server : api_servers_) {
    if (server->port() == port) {
      return "KV3 Port " + port_text + " is still served on " + server->host() +
             " by this program's earlier Start, which keeps it until the program ends: the "
             "watch finds it there. Restart the program to serve " + host + ":" + port_text +
             ".";
    }
  }
  return "KV3 Port " + port_text + " could not be opened on " + host + ": " + error +
         ". Another program may use the port, or the address is not one of this PC's.";
}

std::string Bridge::watch_preview_url(std::string_view typed_api_port) const {
  if (api_servers_.empty()) return {};
  const ApiServer* chosen = api_servers_.back().get();
  const std::string_view field = trim_blanks(typed_api_port);
  for (const auto& server : api_servers_) {
    if (std::to_string(server->port()) == field) chosen = server.get();
  }
  // A server bound to one address of this PC is not on 127.0.0.1: the page is asked of
  // that address instead.
  const std::string& host = chosen->host();
  const bool loopback_reaches_it = host == "0.0.0.0" || host == "127.0.0.1";
  return "http://" + (loopback_reaches_it ? std::string("127.0.0.1") : host) + ":" +
         std::to_string(chosen->port()) + "/preview";
}

// The watch API on the network while this Start runs: the web service (the preview page),
// and Signal K's once it is served. Nothing for a loopback address.
void Bridge::announce_services(const BridgeSettings& settings, int api_port) {
  const AnnounceScope scope = announce_scope(settings.api_ip);
  if (!scope.announces()) {
    if (!scope.reason.empty() && events_) {
      events_->link_report("INFO", not_announced_text(scope.reason));
    }
    return;
  }
  if (!announcer_) {
    AnnouncerEvents reports;
    reports.info = [events = events_](const std::string& message) {
      if (events) events->link_report("INFO", message);
    };
    reports.changed = [events = events_] {
      if (events) events->run_state_changed();
    };
    announcer_ = options_.make_announcer(std::move(reports));
  }
  BridgeServiceInfo info;
  info.name = bridge_service_name(local_host_name());
  info.port = api_port;
  info.version = VERSION;
  if (signalk_) info.signalk_self_urn = signalk_->self_urn();
  announcer_->announce(bridge_services(info), scope.interface_index);
}

Announcement Bridge::announcement() const {
  return announcer_ ? announcer_->current() : Announcement{};
}

void Bridge::stop() {
  stop_link();
  log("Server stopped");
}

void Bridge::stop_link() {
  if (announcer_) announcer_->withdraw();
  retire_link();
  end_run_state();
}

void Bridge::end_run_state() {
  {
    std::lock_guard lock(link_messages_mutex_);
    link_generation_ = 0;
    link_messages_.clear();
  }
  api_serving_ = false;
  api_url_.clear();
  api_failure_.clear();
  if (events_) events_->run_state_changed();
}

RunState Bridge::run_state() const {
  RunState state;
  const std::uint64_t generation = link_generation_.load();
  state.running = generation != 0;
  if (!state.running) return state;
  state.api_serving = api_serving_;
  state.api_failure = api_failure_;
  state.sentence_seen = sentence_generation_.load() == generation;
  state.store_connected = data_store_.get_status().connected;
  return state;
}

std::vector<std::string> Bridge::link_messages() const {
  std::lock_guard lock(link_messages_mutex_);
  return {link_messages_.begin(), link_messages_.end()};
}

void Bridge::log(const std::string& message) const {
  if (events_) events_->log_line(message);
}

void Bridge::on_packet(std::uint64_t generation, const std::string& source,
                       const std::string& data) {
  note_link_report(generation, source, data);
  if (!events_) return;
  // Events are limited (a flood of one error is one line a second); sentences are data.
  if (source == "INFO" || source == "ERROR") {
    link_reports_.report(source, data);
  } else {
    events_->link_report(source, data);
  }
  // A sentence that leaves the channel count as it was changes nothing the panel shows.
  if (channel_count_changed()) events_->statistics_changed();
}

bool Bridge::channel_count_changed() {
  const std::size_t count = data_store_.channel_count();
  return reported_channel_count_.exchange(count) != count;
}

void Bridge::note_link_report(std::uint64_t generation, const std::string& source,
                              const std::string& data) {
  // A link stopped a moment ago may still report: only the running one counts.
  if (generation != link_generation_.load()) return;
  if (source == "INFO" || source == "ERROR") {
    {
      std::lock_guard lock(link_messages_mutex_);
      if (generation != link_generation_.load()) return;
      link_messages_.push_back("[" + source + "] " + data);
      while (link_messages_.size() > LINK_MESSAGES_KEPT) link_messages_.pop_front();
    }
    if (events_) events_->run_state_changed();
    return;
  }
  // A sentence: only the first of each Start changes the state.
  if (sentence_generation_.exchange(generation) != generation && events_) {
    events_->run_state_changed();
  }
}

bool Bridge::shows_request_lines() const { return events_ && events_->shows_request_lines(); }

void Bridge::request_line(const std::string& line) {
  if (events_) events_->request_line(line);
}

void Bridge::statistics_changed() {
  if (events_ && stats_.take_shown_change()) events_->statistics_changed();
}

void Bridge::retire_link() {
  if (!link_) return;
  link_->stop();
  // Its thread may still be finishing a sentence: keep it until it has ended.
  retired_links_.push_back(std::move(link_));
  prune_retired_links();
}

void Bridge::prune_retired_links() {
  std::erase_if(retired_links_, [](const auto& old) { return old->has_finished(); });
}

}  // namespace kv3
