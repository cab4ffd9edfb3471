#pragma once
// Where one HTTP request ends in the bytes received so far, so that the server hands a
// request to a thread only once it is whole. Pure functions: any thread.

#include <cstddef>
#include <string_view>

namespace kv3::api_framing {

enum class FrameStatus {
  incomplete,       // wait for more bytes
  complete,         // `size` bytes hold the request line, headers and body
  head_too_large,   // no end of headers within the head limit: 431
  body_too_large,   // the declared body does not fit the request limit: 413
  length_required,  // a chunked (or otherwise coded) body: 411
};

// Where the first request in the received bytes stands, and its size once complete.
struct Frame {
  FrameStatus status = FrameStatus::incomplete;
  std::size_t size = 0;
};

// `max_head_bytes` bounds the request line and headers with their blank line;
// `max_request_bytes` bounds the head and the body together.
Frame frame_request(std::string_view received, std::size_t max_head_bytes,
                    std::size_t max_request_bytes);

}  // namespace kv3::api_framing
