#pragma once
// The live channel store: the latest display-ready record of every channel. Written by the
// link's receive thread(s), read by the API's request threads and the GUI thread. One lock
// guards everything and is held for each whole operation; the catalogue's guard is only
// ever taken inside it; no callback is called while it is held.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/expedition_channels.h"
#include "store/store_change_signal.h"
#include "text/clock.h"

namespace kv3 {

// The boat length the store converts with until it is given one, and in place of one that is
// not above 0.
inline constexpr double DEFAULT_BOATLENGTH_M = 15.0;

// One record, a value: the store replaces records whole and never edits one in place.
struct ChannelData {
  std::string name;
  double value = 0.0;
  std::string display_value;
  double last_update = 0.0;
  std::string color = "white";
  std::string display_name;

  bool operator==(const ChannelData&) const = default;
};

// The store's status record.
struct StatusRecord {
  std::optional<std::string> boat_id;
  std::size_t channel_count = 0;
  std::optional<double> last_packet_time;
  std::optional<double> seconds_since_update;
  bool connected = false;
};

// All records in the order their names were first stored (each record carries its name).
using ChannelSnapshot = std::vector<ChannelData>;

// The status record reads "connected" while the last stored update is younger than this.
inline constexpr double CONNECTED_SECONDS = 5.0;

// The cap on new records of channels the catalogue does not know: once the store holds
// this many records (all kinds counted), such a record is refused. Records of the
// catalogue's channels (and their boat-length, feet and Alt records), of the User channels
// and the sail records are always stored: a peer sending ever new unknown numbers can
// fill the store, but can never lock out a real channel (their number is bounded by the
// channel table, the 32 User channels and the three sail records).
inline constexpr std::size_t MAX_STORE_RECORDS = MAX_CHANNELS;

// What update_channel did. True when the channel record was stored; `refused` when a new
// record of this update was not made because the channel is unknown to the catalogue and
// the store holds MAX_STORE_RECORDS already.
struct UpdateResult {
  bool stored = false;
  bool refused = false;
  explicit operator bool() const { return stored; }
};

class ExpeditionDataStore {
 public:
  // `catalogue` names and classifies the channels; it must outlive the store.
  explicit ExpeditionDataStore(const ChannelCatalogue& catalogue, Clock clock = wall_clock());

  ExpeditionDataStore(const ExpeditionDataStore&) = delete;
  ExpeditionDataStore& operator=(const ExpeditionDataStore&) = delete;

  // Not stored when the value cannot be shown (a time channel's value that is not finite
  // or too large) or when the store is full, `name` is new and the catalogue does not know
  // the channel (nor is it a User channel): then nothing is stored and the last packet
  // time stays. A full store still replaces the records it holds.
  UpdateResult update_channel(const std::string& name, double value, ChannelNumber channel_num);
  // update_channel under the catalogue's name of channel_num, or under `id` (the channel
  // field as received) where the catalogue has none: the name get_channel_name(id) gives,
  // with one look-up of the catalogue for the name and the rest (a sentence's every pair).
  UpdateResult update_numbered_channel(std::string_view id, double value,
                                       ChannelNumber channel_num);
  // The sail records ("Sail", "SailMark", "SailNext"): always stored. Always true.
  bool update_channel_string(const std::string& name, const std::string& display_value,
                             const std::string& color = "white");
  void set_boat_id(const std::string& boat_id);
  void set_alt_mapping(ChannelNumber alt_channel_num, ChannelNumber mapped_channel_num);
  // The first Alt channel whose record was new and refused because the store is full;
  // never, as Alt records are the catalogue's (kept for callers that report it).
  std::optional<ChannelNumber> update_all_alt_channels();
  void rename_channel(const std::string& old_name, const std::string& new_name);

  void set_boatlength_settings(bool use_boatlengths, double boatlength_m);
  void set_bearing_settings(bool convert, bool use_manual, double manual_magvar);
  void set_depth_settings(bool convert_feet);
  // The last finite value received on MAGVAR_CHANNEL; absent until one arrived.
  std::optional<double> get_received_magvar() const;
  // The variation bearings are converted to true with: the manual one when the settings
  // choose it, otherwise the received one; absent when neither is known.
  std::optional<double> get_magvar_in_use() const;
  void set_all_channel_precisions(const std::map<ChannelNumber, int>& precisions);
  std::map<ChannelNumber, int> get_all_channel_precisions() const;

  ChannelSnapshot get_all_channels() const;
  // Counts the changes that can alter what a snapshot holds (records and unit settings);
  // read without the lock. A snapshot taken after reading N is at least as new as N, so a
  // reader may keep what it built from it until the count moves on.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
  std::optional<ChannelData> get_channel(const std::string& name) const;
  StatusRecord get_status() const;
  // The status record's channel_count alone (no clock read, no copy): asked after every
  // sentence.
  std::size_t channel_count() const;

  // Told after every change of a record or of the boat id (the settings change no record).
  StoreChangeSignal& changes() { return changes_; }

 private:
  // All of these run with lock_ held.
  UpdateResult update_channel_locked(const std::string& name, double value,
                                     ChannelNumber channel_num, const ChannelInfo& info);
  // Whether a new record takes room under the cap: the catalogue's, the User channels'
  // and the sail records never do.
  enum class Room { capped, always };
  // The record stored under `name`, made (at the end of the order) when none is held yet;
  // nullptr when it would be new, `room` is capped and the store is full. The pointer
  // lasts until the next record is made.
  ChannelData* slot_locked(const std::string& name, Room room = Room::always);
  std::optional<double> get_effective_magvar() const;
  // False when the Alt record would be new and the store is full.
  bool update_alt_channel_locked(ChannelNumber alt_channel);
  std::optional<std::string> format_value(const std::string& name, double value,
                                          ChannelNumber channel_num, const ChannelInfo& info,
                                          bool want_boatlengths) const;
  std::string get_color(const std::string& name, double value, const ChannelInfo& info) const;
  // Each false when its record would be new and the store is full.
  bool store_boatlength_locked(const std::string& name, double value,
                                 ChannelNumber channel_num, const ChannelInfo& info,
                                 const std::string& color, double now, Room room);
  bool store_feet_locked(const std::string& name, double value, const std::string& color,
                           double now, Room room);
  void compact_locked();
  void changed_locked() { version_.fetch_add(1, std::memory_order_release); }

  const ChannelCatalogue& catalogue_;
  Clock clock_;
  StoreChangeSignal changes_;
  mutable std::mutex lock_;
  // Records in first-stored order; a renamed-away record leaves an empty slot that
  // snapshots skip, so every other record keeps its place (compacted now and then).
  std::vector<std::optional<ChannelData>> records_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t record_count_ = 0;
  std::string label_buffer_;  // reused for " °T" labels
  std::optional<std::string> boat_id_;
  std::optional<double> last_packet_time_;
  bool use_boatlengths_ = false;
  double boatlength_m_ = DEFAULT_BOATLENGTH_M;
  bool convert_bearings_true_ = false;
  bool use_manual_magvar_ = false;
  double manual_magvar_ = 0.0;
  std::optional<double> received_magvar_;
  bool convert_depth_feet_ = false;
  std::map<ChannelNumber, int> channel_precision_;
  std::map<ChannelNumber, ChannelNumber> alt_mappings_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace kv3
