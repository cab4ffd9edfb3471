#include "core/api_request_framing.h"

#include <cstdint>
#include <optional>

#include "core/ascii.h"

namespace kv3::api_framing {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only; anything else counts as no body, as the HTTP layer reads it.
std::uint64_t content_length(std::string_view value) {
  value = trim(value);
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return 0;
    if (length > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// What the headers say of the body that follows them.
struct BodyInfo {
  std::uint64_t length = 0;
  bool coded = false;
};

// Reads the first Content-Length and any Transfer-Encoding from the header lines.
BodyInfo body_info(std::string_view headers) {
  BodyInfo info;
  bool have_length = false;
  while (!headers.empty()) {
    const std::size_t end = headers.find("\r\n");
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    if (equals_ignoring_ascii_case(name, "transfer-encoding")) info.coded = true;
    if (equals_ignoring_ascii_case(name, "content-length") && !have_length) {
      info.length = content_length(line.substr(colon + 1));
      have_length = true;
    }
  }
  return info;
}

}  // namespace

Frame frame_request(std::string_view received, std::size_t max_head_bytes,
                    std::size_t max_request_bytes) {
  const std::size_t end = received.substr(0, max_head_bytes).find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // The terminator may straddle the limit only if the limit itself is not yet reached.
    if (received.size() >= max_head_bytes) return {FrameStatus::head_too_large, 0};
    return {FrameStatus::incomplete, 0};
  }
  const std::size_t head = end + 4;
  const std::size_t first_line_end = received.find("\r\n");
  const BodyInfo body = body_info(received.substr(first_line_end + 2, head - first_line_end - 2));
  if (body.coded) return {FrameStatus::length_required, 0};
  if (head > max_request_bytes || body.length > max_request_bytes - head) {
    return {FrameStatus::body_too_large, 0};
  }
  const std::size_t total = head + static_cast<std::size_t>(body.length);
  if (received.size() < total) return {FrameStatus::incomplete, 0};
  return {FrameStatus::complete, total};
}

}  // namespace kv3::api_framing
