// Request targets as the watch API's routes read them: the decoded path and query values.
#include "api/api_request_target.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv3::api_target {
namespace {

TEST(ApiRequestTarget, PathIsPercentDecodedUpToTheQuery) {
  struct Case {
    std::string target;
    std::string path;
  };
  // The target is cut at the "?" before decoding, so in "/a%3Fb?c" the escaped question mark stays
  // in the path and "?c" goes. A "%" without two hex digits is kept and decoding goes on behind
  // it: "%zz%41" gives "%zzA". The case with a zero byte states its length, 9 + 2 = 11, since a
  // plain literal would end at the zero.
  const std::vector<Case> cases = {
      {"/watch", "/watch"},
      {"/watch/custom?channels=BSP", "/watch/custom"},
      {"/channel/Depth%20(m)", "/channel/Depth (m)"},
      {"/channel/a%2Fb", "/channel/a/b"},
      {"/channel/%c3%A9t%C3%A9", "/channel/\xC3\xA9t\xC3\xA9"},
      {"/channel/a+b", "/channel/a+b"},      // "+" is a plus in a path
      {"/channel/100%", "/channel/100%"},    // not an escape: kept
      {"/channel/%4", "/channel/%4"},
      {"/channel/%zz%41", "/channel/%zzA"},
      {"/channel/%00x", std::string("/channel/\0x", 11)},
      {"/a%3Fb?c", "/a?b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded_path(c.target), c.path) << c.target;
}

TEST(ApiRequestTarget, QueryParametersUseStandardDecodingAndTheFirstOneCounts) {
  struct Case {
    std::string target;
    std::string value;
  };
  // Names are decoded before they are compared, so "chan%6Eels" is found, and a value starts after
  // the first "=", so "a=b" stays whole. A missing parameter and an empty one both give an empty
  // string.
  const std::vector<Case> cases = {
      {"/watch/custom?channels=BSP,TWS", "BSP,TWS"},
      {"/watch/custom?x=1&channels=BSP,%20TWS&y=2", "BSP, TWS"},
      {"/watch/custom?channels=Depth+(m)", "Depth (m)"},
      {"/watch/custom?channels=a&channels=b", "a"},
      {"/watch/custom?chan%6Eels=BSP", "BSP"},
      {"/watch/custom?channels", ""},
      {"/watch/custom?channels=", ""},
      {"/watch/custom?channelsx=BSP", ""},
      {"/watch/custom", ""},
      {"/watch/custom?channels=a=b", "a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_parameter(c.target, "channels"), c.value) << c.target;
}

// A proxy's absolute-form target is answered as its path (RFC 9112, 3.2.2).
TEST(ApiRequestTarget, AbsoluteFormTargetsBecomeTheirPathAndQuery) {
  struct Case {
    std::string target;
    std::string origin;
  };
  // The scheme is matched in either case, and "/" is put in where the path is missing. Another
  // scheme and "*" come back unchanged.
  const std::vector<Case> cases = {
      {"http://bridge:8080/status", "/status"},
      {"HTTP://192.168.1.5/watch/custom?channels=BSP", "/watch/custom?channels=BSP"},
      {"https://[::1]:8080/channel/Depth%20(m)", "/channel/Depth%20(m)"},
      {"http://bridge:8080", "/"},
      {"http://bridge?channels=BSP", "/?channels=BSP"},
      {"/status", "/status"},
      {"ftp://bridge/status", "ftp://bridge/status"},
      {"*", "*"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string storage;
    EXPECT_EQ(origin_form(c.target, storage), c.origin) << c.target;
  }
}

}  // namespace
}  // namespace kv3::api_target
