#pragma once
// The channel names the simulator gives out in its channel-name replies, as Expedition
// answers "#S,GETCHANNELNAME,{n}". Filled once at start-up, then only read (from the
// network thread), so it needs no lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kv3::sim {

class ChannelNames {
 public:
  // One definition "{channel}={short name}", such as "172=TgtBsp". False, with a message,
  // when the channel is not a whole number or the name is empty or holds ",", "*" or a
  // line break (it would break the reply sentence).
  bool add(std::string_view definition, std::string* error);
  // A file of definitions, one a line; blank lines and lines beginning "#" are skipped.
  bool load_file(const std::filesystem::path& path, std::string* error);

  // Whether User channels without a given name are answered with Expedition's own names
  // ("User 0" for 172 ... "User 31" for 203). On by default.
  void set_answer_unnamed_user_channels(bool answer) { answer_unnamed_ = answer; }

  std::optional<std::string> short_name(std::int64_t channel) const;
  // The reply sentence (without line end) for a received line, or nothing when the line is
  // no channel-name request or the channel has no name to give.
  std::optional<std::string> reply_for(std::string_view received_line) const;

  std::size_t size() const { return names_.size(); }

 private:
  std::map<std::int64_t, std::string> names_;
  bool answer_unnamed_ = true;
};

// Expedition's default name of a User channel ("User 0" for 172), or nothing.
std::optional<std::string> default_user_channel_name(std::int64_t channel);

}  // namespace kv3::sim
