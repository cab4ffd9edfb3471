#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kv3::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

bool same_name(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool HttpResponse::has_header(std::string_view name) const {
  for (const auto& header : headers) {
    if (same_name(header.first, name)) return true;
  }
  return false;
}

// One connection and the io_context its operations run on, for one request at a time.
struct HttpClient::Connection {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;

  // Runs the operation that `start` begins until it is done or the time-out passes (then
  // the socket is closed, which ends it).
  template <typename Start>
  error_code run(Start start, std::chrono::milliseconds timeout) {
    error_code result = asio::error::timed_out;
    bool done = false;
    start([&](const error_code& error, auto&&...) {
      result = error;
      done = true;
    });
    io.restart();
    io.run_for(timeout);
    if (!done) {
      error_code ignored;
      socket.close(ignored);
      io.restart();
      io.run();
      result = asio::error::timed_out;
    }
    return result;
  }
};

HttpClient::HttpClient(int port, std::chrono::milliseconds timeout)
    : port_(port), timeout_(timeout) {}

HttpClient::~HttpClient() = default;

std::optional<HttpResponse> HttpClient::request(std::string_view method, std::string_view target,
                                                const HttpHeaders& headers, std::string body) {
  const bool reused = connection_ != nullptr;
  auto answer = exchange(method, target, headers, body);
  if (!answer && reused && error_ != "timed out") {
    ++reconnections_;
    answer = exchange(method, target, headers, body);
  }
  return answer;
}

std::optional<HttpResponse> HttpClient::exchange(std::string_view method, std::string_view target,
                                                 const HttpHeaders& headers,
                                                 const std::string& body) {
  error_.clear();
  const auto fail = [this](const error_code& error) -> std::optional<HttpResponse> {
    error_ = error == asio::error::timed_out ? "timed out" : error.message();
    connection_.reset();
    return std::nullopt;
  };
  if (!connection_) {
    connection_ = std::make_unique<Connection>();
    const tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port_));
    Connection& c = *connection_;
    if (const auto error = c.run([&](auto done) { c.socket.async_connect(server, done); }, timeout_)) {
      return fail(error);
    }
  }
  Connection& c = *connection_;
  http::request<http::string_body> request(http::string_to_verb(method), target, 11);
  if (request.method() == http::verb::unknown) request.method_string(method);
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.insert(name, value);
  if (!body.empty() || method == "POST" || method == "PUT") {
    request.body() = body;
    request.prepare_payload();
  }
  if (const auto error = c.run([&](auto done) { http::async_write(c.socket, request, done); }, timeout_)) {
    return fail(error);
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  if (method == "HEAD") parser.skip(true);
  if (const auto error = c.run([&](auto done) { http::async_read(c.socket, c.buffer, parser, done); }, timeout_)) {
    return fail(error);
  }
  const auto& message = parser.get();
  HttpResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = message.body();
  if (!message.keep_alive()) connection_.reset();
  return response;
}

std::optional<HttpResponse> http_get(int port, std::string_view target) {
  HttpClient client(port);
  return client.get(target);
}

}  // namespace kv3::test
