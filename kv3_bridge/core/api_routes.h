#pragma once
// Puts a WatchApiApp on an httplib::Server: the six GET routes, the after-response hook,
// JSON bodies for the server's own error responses, and an errors-only logger. Internal to
// the API server; everything installed here runs on request threads.

#include <cstddef>
#include <memory>

#include <httplib.h>

#include "core/api.h"

namespace kv3::api_routes {

void install(httplib::Server& server, std::shared_ptr<WatchApiApp> app);

// "/bench/constant": a fixed JSON body of exactly `bytes` bytes (at least a few), through
// the same hook as every other route.
void install_constant_route(httplib::Server& server, std::size_t bytes);

}  // namespace kv3::api_routes
