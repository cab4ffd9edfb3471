// Where a request ends in the bytes received so far.
#include "core/api_request_framing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv3::api_framing {
namespace {

// One input and the frame expected from it. The size counts head and body together and stays 0 for
// each status other than complete.
struct Case {
  const char* what;
  std::string received;
  FrameStatus status;
  std::size_t size;
};

TEST(RequestFramingTest, FindsTheEndOfEachRequestOrRefusesIt) {
  const std::string get = "GET /watch HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  // The sizes written as numbers are counted by hand. For the mixed-case header, 16 bytes of
  // request line, 21 of header, 2 of blank line and 2 of body make 41. Bytes after the first
  // request are never counted, so a caller can find the next one at that offset.
  const std::vector<Case> cases = {
      {"nothing yet", "", FrameStatus::incomplete, 0},
      {"half a request line", "GET /wa", FrameStatus::incomplete, 0},
      {"headers not ended", "GET / HTTP/1.1\r\nHost: x\r\n", FrameStatus::incomplete, 0},
      {"whole GET", get, FrameStatus::complete, get.size()},
      {"GET and the start of the next", get + "GET /st", FrameStatus::complete, get.size()},
      {"bare line ends do not end the head", "GET / HTTP/1.1\nHost: x\n\n", FrameStatus::incomplete, 0},
      {"body still coming", post + "abc", FrameStatus::incomplete, 0},
      {"body whole", post + "abcde", FrameStatus::complete, post.size() + 5},
      {"body and more", post + "abcdeGET", FrameStatus::complete, post.size() + 5},
      {"header names in any case", "GET / HTTP/1.1\r\ncOnTeNt-LeNgTh:  2 \r\n\r\nok",
       FrameStatus::complete, 41},
      {"first length counts", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 9\r\n\r\nx",
       FrameStatus::complete, 57},
      {"length that is no number is no body", "GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       FrameStatus::complete, 38},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       FrameStatus::length_required, 0},
      {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 200\r\n\r\n",
       FrameStatus::body_too_large, 0},
      {"huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       FrameStatus::body_too_large, 0},
      {"head over the limit", "GET /" + std::string(100, 'a'), FrameStatus::head_too_large, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The head may take 100 bytes and the body 150. So 105 bytes without a head end are already
    // refused, and a Content-Length of 200 is refused before any of the body arrives.
    const Frame frame = frame_request(c.received, 100, 150);
    EXPECT_EQ(frame.status, c.status);
    EXPECT_EQ(frame.size, c.size);
  }
}

TEST(RequestFramingTest, HeadExactlyAtTheLimitIsAccepted) {
  // The fixed text takes 23 bytes: 19 before the filler and 4 for the closing line ends. With 77
  // filler bytes the head is exactly 100, which shows that the limit includes the blank line.
  const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(100 - 23, 'a') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 100u);
  EXPECT_EQ(frame_request(head, 100, 150).status, FrameStatus::complete);
  // One byte less and the same head is refused, although its end has been received.
  EXPECT_EQ(frame_request(head, 99, 150).status, FrameStatus::head_too_large);
}

}  // namespace
}  // namespace kv3::api_framing
