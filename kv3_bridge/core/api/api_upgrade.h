#pragma once
// The connection as an upgrade route's handler gets it (api_route_table.h): the stream with
// its socket, the bytes read beyond the request, and the request itself. A handler that
// takes the connection over moves the socket out (stream.release_socket()) into a session
// of its own type on the same strand, and keeps the context as long as it runs. Runs on the
// connection's strand. One of the few files that name Beast's types; the time-out and read
// sizes the sessions share are here too.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "api/api_session.h"

namespace kv3 {

using ApiStream = boost::beast::basic_stream<boost::asio::ip::tcp, ApiStrand>;
using ApiRequest = boost::beast::http::request<boost::beast::http::string_body>;

// What a session reads at a time.
inline constexpr std::size_t READ_CHUNK_BYTES = 2048;
// What a connection may still send after its last answer (or beside its stream), read and
// dropped, before it is cut off.
inline constexpr std::size_t MAX_DISCARDED_BYTES = 1024 * 1024;

// A limit of the server's settings as a time-out: a second at least.
inline std::chrono::seconds timeout_seconds(int count) {
  return std::chrono::seconds(std::max(1, count));
}

struct ApiUpgrade {
  ApiStream& stream;
  boost::beast::flat_buffer& buffer;
  ApiRequest& request;
  const std::string& client_ip;
  const std::shared_ptr<const ApiSessionContext>& context;
};

}  // namespace kv3
