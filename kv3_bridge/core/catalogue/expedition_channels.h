#pragma once
// The channel catalogue: what each Expedition channel number means (name, colour, kind,
// default decimals), and the fixed channel ranges and conversions around it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kv3 {

using ChannelNumber = std::int64_t;

inline constexpr ChannelNumber ALT_CHANNEL_START = 117;
inline constexpr ChannelNumber ALT_CHANNEL_END = 126;
inline constexpr ChannelNumber USER_CHANNEL_START = 172;
inline constexpr ChannelNumber USER_CHANNEL_END = 203;
inline constexpr ChannelNumber MAGVAR_CHANNEL = 93;
inline constexpr ChannelNumber DEPTH_CHANNELS[] = {17, 351};

// The most channel names the catalogue takes from the wire and the most records the store
// holds: far above what any boat sends (Expedition uses a few hundred numbers), so that a
// peer sending ever new numbers cannot grow either without bound.
inline constexpr std::size_t MAX_CHANNELS = 4096;

// The six tables, as one value. The loader builds a complete one and publishes it with
// ChannelCatalogue::replace(); colours hold only "red", "green" and "yellow", precisions only 0-2.
struct CatalogueContent {
  std::map<ChannelNumber, std::string> names;      // the name each channel is shown under
  std::map<ChannelNumber, std::string> colors;     // the colour of a channel's value
  std::set<ChannelNumber> time_channels;           // values shown as durations
  std::set<ChannelNumber> metres_channels;         // distances: metres or boat lengths
  std::set<ChannelNumber> bearing_channels;        // bearings: magnetic or true
  std::map<ChannelNumber, int> default_precision;  // decimals when the operator set none
};

// The colour of a channel-file colour code, already upper-cased: "R" red, "G" green,
// "Y" yellow; "W" and every other code give no colour.
std::optional<std::string> color_for_code(std::string_view upper_code);

bool is_user_channel(ChannelNumber channel);
bool is_alt_channel(ChannelNumber channel);
bool is_depth_channel(ChannelNumber channel);

// Everything the store needs to know of one channel, read in one guarded step.
struct ChannelInfo {
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<int> default_precision;
  bool is_time = false;
  bool is_metres = false;
  bool is_bearing = false;
};

// One catalogue: the Bridge holds it and gives it to its store and its interpreter. Read by
// the link's receive threads and the API's request threads (through the store), replaced
// whole by the controlling thread's reloads, and given single User channel names by the
// receive thread. Every operation is synchronised; the guard is held only for the
// operation itself and never while calling out. A reload publishes a complete new
// catalogue, so a reader sees the whole old or the whole new one, never a mix.
class ChannelCatalogue {
 public:
  // Empty until the first replace() (channels are then shown under their bare numbers).
  ChannelCatalogue();
  explicit ChannelCatalogue(CatalogueContent content);
  ~ChannelCatalogue();
  ChannelCatalogue(const ChannelCatalogue&) = delete;
  ChannelCatalogue& operator=(const ChannelCatalogue&) = delete;

  bool is_time_channel(ChannelNumber channel) const;
  bool is_metres_channel(ChannelNumber channel) const;
  bool is_bearing_channel(ChannelNumber channel) const;

  // The catalogue name of the channel field as received, or the field itself, unchanged,
  // when it is not a whole number or the catalogue has no name for it.
  std::string get_channel_name(std::string_view channel_id) const;

  // Sets or replaces one name; lasts until the next replace(). False, changing nothing,
  // for a number without a name while the catalogue holds MAX_CHANNELS names. Costs a map
  // update, whatever the catalogue's size.
  bool set_channel_name(ChannelNumber channel, const std::string& name);

  std::optional<int> get_default_precision(ChannelNumber channel) const;

  // Direct lookups.
  std::optional<std::string> lookup_channel_name(ChannelNumber channel) const;
  std::optional<std::string> lookup_channel_color(ChannelNumber channel) const;
  ChannelInfo lookup_channel(ChannelNumber channel) const;

  // Publishes a complete new catalogue: readers see the whole old or the whole new one.
  void replace(CatalogueContent content);

  // A copy of the current catalogue (tests, diagnostics, readers that keep one).
  CatalogueContent snapshot() const;
  // Counts the changes (replace() and set_channel_name()); read without the guard. A
  // snapshot taken after reading N is at least as new as N, so a reader may keep what it
  // built from one until the count moves on.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

  // One published catalogue (defined in the .cpp).
  struct Published;

 private:
  // Runs `read` on the current catalogue under the guard; it must not call out.
  template <typename Read>
  auto read(Read&& read) const;

  mutable std::mutex mutex_;
  std::unique_ptr<Published> published_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace kv3
