// Outside text shown as one console line: every character that could end the line or
// start another is a visible escape; everything else stays as it came.
#include "text/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(VisibleText, ControlCharactersAndLineSeparatorsBecomeVisibleEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"#0,1,5.5\r[12:00:00.000] [INFO] Connected to 10.0.0.99:5010",
       "#0,1,5.5\\r[12:00:00.000] [INFO] Connected to 10.0.0.99:5010"},
      {"a\nb\tc\r\n", "a\\nb\\tc\\r\\n"},
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"\x01\x1B[31m\x1F\x7F", "\\u0001\\u001B[31m\\u001F\\u007F"},
      {"next line\xC2\x85here", "next line\\u0085here"},  // NEL, a C1 character
      {"\xC2\x80\xC2\x9F", "\\u0080\\u009F"},
      {"X\xE2\x80\xA8[12:00:00.000] Server stopped", "X\\u2028[12:00:00.000] Server stopped"},
      {"X\xE2\x80\xA9Y", "X\\u2029Y"},
      // Kept: printable text of every length, the degree sign, NBSP, U+2027 and U+202A,
      // and bytes that are no UTF-8 (shown as U+FFFD by the window).
      {"TWD \xC2\xB0T 5\xE2\x82\xAC \xF0\x9F\x98\x80", "TWD \xC2\xB0T 5\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"},
      // A backslash is doubled, so that what came as text never reads as an escape.
      {"C:\\path\\r", "C:\\\\path\\\\r"},
      {"\\u0041", "\\\\u0041"},
      {"\xFF\xC2", "\xFF\xC2"},
      {"\xE2\x80", "\xE2\x80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(kv3::visible_text(c.text), c.shown) << c.text;
}

// A received backslash and "r" once showed exactly as a received carriage return.
TEST(VisibleText, AReceivedBackslashAndARealControlCharacterNeverLookAlike) {
  const std::vector<std::string> pairs[] = {{"a\\rb", "a\rb"}, {"a\\nb", "a\nb"},
                                            {"\\u0000", std::string(1, '\0')},
                                            {"\\\\r", "\\\r"}};
  for (const auto& pair : pairs) {
    EXPECT_NE(kv3::visible_text(pair[0]), kv3::visible_text(pair[1])) << pair[0];
  }
  EXPECT_EQ(kv3::visible_text("a\\rb"), "a\\\\rb");
  EXPECT_EQ(kv3::visible_text("a\rb"), "a\\rb");
}

// The program's own lines keep their backslashes (a Windows path in an ERROR line), and
// still never break the line.
TEST(VisibleText, OwnLinesKeepTheirBackslashes) {
  EXPECT_EQ(kv3::visible_text("C:\\ProgramData\\x.xml", kv3::Backslashes::kept),
            "C:\\ProgramData\\x.xml");
  EXPECT_EQ(kv3::visible_text("a\rb\n", kv3::Backslashes::kept), "a\\rb\\n");
}

TEST(VisibleText, NothingShownBreaksALine) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  every_byte += "\xE2\x80\xA8\xE2\x80\xA9\xC2\x85";
  const std::string shown = kv3::visible_text(every_byte);
  for (const char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << int(b);
  }
  EXPECT_EQ(shown.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(shown.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(shown.find("\xC2\x85"), std::string::npos);
}

}  // namespace
