// Cutting the TCP byte stream into lines, with the cap on an unended line.
#include "core/link_line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv3 {
namespace {

// What one run of chunks produced: the finished lines in order, and the sum of the drops that each
// feed reported.
struct Fed {
  std::vector<std::string> lines;
  std::size_t dropped = 0;
};

// Each line is copied into a string, so the result does not depend on how long the bytes behind
// the view last.
Fed feed_all(LinkLineBuffer& buffer, const std::vector<std::string>& chunks) {
  Fed fed;
  for (const auto& chunk : chunks) {
    fed.dropped += buffer.feed(chunk, [&](std::string_view line) { fed.lines.emplace_back(line); });
  }
  return fed;
}

// The last field is the number of bytes still held for an unfinished line once all chunks are fed.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  std::size_t dropped;
  std::size_t pending;
};

TEST(LinkLineBuffer, CutsLinesAcrossChunksAndDropsOverlongOnes) {
  const std::vector<Case> cases = {
      {"one line", {"abc\n"}, {"abc"}, 0, 0},
      {"two in one chunk", {"a\nb\n"}, {"a", "b"}, 0, 0},
      {"split line", {"ab", "c\nd"}, {"abc"}, 0, 1},
      {"empty lines kept", {"\n\n"}, {"", ""}, 0, 0},
      {"carriage return kept", {"a\r\n"}, {"a\r"}, 0, 0},
      {"exactly the limit", {"12345678\n"}, {"12345678"}, 0, 0},
      {"limit reached over chunks", {"1234", "5678", "\n"}, {"12345678"}, 0, 0},
      {"one past the limit, ended", {"123456789\nok\n"}, {"ok"}, 1, 0},
      {"one past the limit, unended", {"123456789"}, {}, 1, 0},
      {"dropped up to its line end", {"123456", "789", "abc", "def\nok\n"}, {"ok"}, 1, 0},
      {"dropped again later", {"123456789\n", "abcdefghi\n", "x\n"}, {"x"}, 2, 0},
      {"tail after the drop kept", {"123456789", "\nab"}, {}, 1, 2},
  };
  for (const auto& c : cases) {
    // The cap is 8 bytes without the line feed. "123456" then "789" makes 9, so the line is
    // dropped and counted once; "abc" and "def" still belong to it and are skipped up to the line
    // feed, after which "ok" is read normally.
    LinkLineBuffer buffer(8);
    const Fed fed = feed_all(buffer, c.chunks);
    EXPECT_EQ(fed.lines, c.lines) << c.name;
    EXPECT_EQ(fed.dropped, c.dropped) << c.name;
    EXPECT_EQ(buffer.pending(), c.pending) << c.name;
  }
}

// Each chunk alone is four times the cap. All 1000 belong to one line without an end, so the drop
// is counted once, not per chunk.
TEST(LinkLineBuffer, MemoryStaysBoundedOnAnEndlessLine) {
  LinkLineBuffer buffer(1024);
  const std::string chunk(4096, 'x');
  std::size_t dropped = 0;
  for (int i = 0; i < 1000; ++i) {
    dropped += buffer.feed(chunk, [](std::string_view) { FAIL() << "no line expected"; });
    ASSERT_LE(buffer.pending(), 1024u);
  }
  EXPECT_EQ(dropped, 1u);
}

// Only the ends are stripped; the space inside "a b" stays.
TEST(LinkText, StripsAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(strip_link_whitespace(" \t#0,1,2\r\n"), "#0,1,2");
  EXPECT_EQ(strip_link_whitespace("\v\f \r\n"), "");
  EXPECT_EQ(strip_link_whitespace("a b"), "a b");
  EXPECT_EQ(strip_link_whitespace(""), "");
}

// Unlike the buffer, this keeps nothing for later: the text after the last line feed is a part
// too, even when empty, so "a\n" gives two parts.
TEST(LinkText, SplitsADatagramAtEveryLineFeed) {
  std::vector<std::string> parts;
  split_link_lines("a\r\nb\n\nc", [&](std::string_view part) { parts.emplace_back(part); });
  EXPECT_EQ(parts, (std::vector<std::string>{"a\r", "b", "", "c"}));
  parts.clear();
  split_link_lines("a\n", [&](std::string_view part) { parts.emplace_back(part); });
  EXPECT_EQ(parts, (std::vector<std::string>{"a", ""}));
}

}  // namespace
}  // namespace kv3
