#pragma once
// Everything the Signal K routes share: the model of the store, the stream hub, this
// vessel's id, and the watch application whose hooks report the requests and streams to
// the operator. The answers here know nothing of the HTTP framework; signalk_routes.h
// registers them. Built before serving; its answers run on the server's I/O threads,
// several at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "signalk/signalk_model_cache.h"
#include "signalk/signalk_stream_hub.h"

namespace kv3::signalk {

struct ServiceOptions {
  std::string program_version;
  StreamHubOptions streams;
};

class SignalKService {
 public:
  SignalKService(std::shared_ptr<WatchApiApp> app, const ChannelCatalogue& catalogue,
                 std::string self_urn, ServiceOptions options);
  ~SignalKService();
  SignalKService(const SignalKService&) = delete;
  SignalKService& operator=(const SignalKService&) = delete;

  // A request below /signalk: `method` as received, `path` percent-decoded without the
  // query, `host_header` the request's Host (absent when it sent none), `fallback_host`
  // the host[:port] the discovery document names when the Host header cannot be used
  // (never a wildcard address), `requested_headers` the Access-Control-Request-Headers of
  // a preflight. Every answer allows any origin.
  ApiResponse answer(std::string_view method, const std::string& path,
                     std::optional<std::string_view> host_header,
                     const std::string& fallback_host,
                     std::string_view requested_headers = {}) const;

  // The answer when a stream cannot be opened (the limit of clients, or not a WebSocket).
  ApiResponse refusal(int status, std::string_view message) const;

  StreamHub& hub() const { return *hub_; }
  WatchApiApp& app() const { return *app_; }
  const std::string& self_urn() const { return models_->self_urn(); }
  std::shared_ptr<const ModelCache::Entry> model() const { return models_->current(); }

 private:
  ApiResponse discovery(std::optional<std::string_view> host_header,
                        const std::string& fallback_host) const;
  ApiResponse rest(const std::string& path) const;

  std::shared_ptr<WatchApiApp> app_;
  const ServiceOptions options_;
  std::shared_ptr<ModelCache> models_;
  std::shared_ptr<StreamHub> hub_;
};

// Access-Control-Allow-Origin: * (and for a preflight the methods and headers allowed).
void allow_any_origin(ApiResponse& response);

}  // namespace kv3::signalk
