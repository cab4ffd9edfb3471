// Cutting the TCP byte stream into lines, with the cap on an unended line.
#include "link/link_line_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/number_parse.h"

namespace kv3 {
namespace {

struct Fed {
  std::vector<std::string> lines;
  std::size_t dropped = 0;
};

Fed feed_all(LinkLineBuffer& buffer, const std::vector<std::string>& chunks) {
  Fed fed;
  for (const auto& chunk : chunks) {
    fed.dropped += buffer.feed(chunk, [&](std::string_view line) { fed.lines.emplace_back(line); });
  }
  return fed;
}

struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  std::size_t dropped;
  std::size_t pending;
};

// Each case on a fresh buffer of `limit` bytes.
void expect_cases(const std::vector<Case>& cases, std::size_t limit) {
  for (const auto& c : cases) {
    LinkLineBuffer buffer(limit);
    const Fed fed = feed_all(buffer, c.chunks);
    EXPECT_EQ(fed.lines, c.lines) << c.name;
    EXPECT_EQ(fed.dropped, c.dropped) << c.name;
    EXPECT_EQ(buffer.pending(), c.pending) << c.name;
  }
}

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
  expect_cases(cases, 8);
}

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

#define R "\xEF\xBF\xBD"  // U+FFFD

// Lines are decoded whole: a character split between reads arrives whole; a byte that
// belongs to no character becomes U+FFFD, so digits on either side of it never join.
TEST(LinkLineBuffer, DecodesEachWholeLineAndMarksInvalidBytes) {
  const std::vector<Case> cases = {
      {"degree split between reads", {"TWD \xC2", "\xB0T\n"}, {"TWD \xC2\xB0T"}, 0, 0},
      {"four bytes over three reads", {"\xF0\x9F", "\x98", "\x80\n"}, {"\xF0\x9F\x98\x80"}, 0,
       0},
      {"invalid byte between digits", {"#0,1,1\xff" "2\n"}, {"#0,1,1" R "2"}, 0, 0},
      {"invalid byte in a channel number", {"#0,1\xff" "7,9.5\n"}, {"#0,1" R "7,9.5"}, 0, 0},
      {"unfinished character before the line end", {"a\xE2\x82\nb\n"}, {"a" R R, "b"}, 0, 0},
      {"lead byte left waiting", {"x\xC2"}, {}, 0, 2},
  };
  expect_cases(cases, 64);
}

// The end of a connection finishes its unfinished character: the next connection's first
// byte cannot complete it, while the tail's text still joins the next connection's.
TEST(LinkLineBuffer, AnUnfinishedCharacterDoesNotOutliveItsConnection) {
  LinkLineBuffer buffer(64);
  Fed fed = feed_all(buffer, {"#0,A,J2\xC2"});
  buffer.end_connection();
  fed = feed_all(buffer, {"\xB0,1,5.2\n"});
  EXPECT_EQ(fed.lines, std::vector<std::string>{"#0,A,J2" R R ",1,5.2"});
  // A whole tail is left as it was.
  feed_all(buffer, {"#0,A,J2\xC2\xB0"});
  buffer.end_connection();
  fed = feed_all(buffer, {"\n"});
  EXPECT_EQ(fed.lines, std::vector<std::string>{"#0,A,J2\xC2\xB0"});
}

TEST(LinkText, SplitsADatagramIntoDecodedLinesCarryingNothingOver) {
  std::vector<std::string> parts;
  split_link_lines("#0,1,1\xff" "2\n#0,A,\xC2\xB0\nend\xC2",
                   [&](std::string_view part) { parts.emplace_back(part); });
  EXPECT_EQ(parts, (std::vector<std::string>{"#0,1,1" R "2", "#0,A,\xC2\xB0", "end" R}));
}

#undef R

TEST(LinkText, StripsAsciiWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_blanks(" \t#0,1,2\r\n"), "#0,1,2");
  EXPECT_EQ(trim_blanks("\v\f \r\n"), "");
  EXPECT_EQ(trim_blanks("a b"), "a b");
  EXPECT_EQ(trim_blanks(""), "");
}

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
