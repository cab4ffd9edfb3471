/*
 * Reads channel names from text definitions and answers channel-name requests with them. load_file
 * passes its lines one by one to add, which checks a definition and stores it in the map names_.
 * reply_for parses a request, asks short_name for the name and builds the reply; short_name falls
 * back on the default User names when the map has no entry and that fallback is switched on.
 */
#include "channel_names.h"

#include <charconv>
#include <fstream>

#include "sentence_format.h"
#include "text/number_parse.h"

namespace kv3::sim {
namespace {

constexpr std::int64_t USER_FIRST = 172;
constexpr std::int64_t USER_LAST = 203;

// The whole trimmed text must be the number: from_chars stops at the first character it can't use,
// so "17x" leaves `end` short and is refused. A negative or overflowing number is refused too.
std::optional<std::int64_t> read_channel(std::string_view text) {
  text = trim_blanks(text);
  std::int64_t channel = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || channel < 0)
    return std::nullopt;
  return channel;
}

}  // namespace

std::optional<std::string> default_user_channel_name(std::int64_t channel) {
  if (channel < USER_FIRST || channel > USER_LAST) return std::nullopt;
  return "User " + std::to_string(channel - USER_FIRST);
}

bool ChannelNames::add(std::string_view definition, std::string* error) {
  const auto equals = definition.find('=');
  const auto fail = [&](const std::string& why) {
    if (error) *error = "channel name \"" + std::string(definition) + "\": " + why;
    return false;
  };
  if (equals == std::string_view::npos) return fail("expected {channel}={short name}");
  // The split is at the first '=', so "5=a=b" gives channel 5 the name "a=b".
  const auto channel = read_channel(definition.substr(0, equals));
  if (!channel) return fail("the channel is not a whole number");
  const std::string_view name = trim_blanks(definition.substr(equals + 1));
  if (name.empty()) return fail("the name is empty");
  if (name.find_first_of(",*\r\n") != std::string_view::npos)
    return fail("the name must not hold ',' or '*'");
  // A later definition of the same channel replaces the earlier one.
  names_[*channel] = std::string(name);
  return true;
}

bool ChannelNames::load_file(const std::filesystem::path& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot read " + path.string();
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    const std::string_view text = trim_blanks(line);
    if (text.empty() || text.starts_with('#')) continue;
    std::string why;
    // Loading stops at the first bad line, but names added from the lines before it stay in the
    // map.
    if (!add(text, &why)) {
      if (error) *error = path.string() + " line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

std::optional<std::string> ChannelNames::short_name(std::int64_t channel) const {
  if (const auto found = names_.find(channel); found != names_.end()) return found->second;
  if (answer_unnamed_) return default_user_channel_name(channel);
  return std::nullopt;
}

std::optional<std::string> ChannelNames::reply_for(std::string_view received_line) const {
  const auto channel = parse_channel_name_request(received_line);
  if (!channel) return std::nullopt;
  const auto name = short_name(*channel);
  if (!name) return std::nullopt;
  // With "172=TgtBsp" the reply carries "User 0" as long name and "TgtBsp" as short name; a
  // channel outside the User range gets its short name for both.
  const std::string long_name = default_user_channel_name(*channel).value_or(*name);
  return channel_name_reply(*channel, long_name, *name);
}

}  // namespace kv3::sim
