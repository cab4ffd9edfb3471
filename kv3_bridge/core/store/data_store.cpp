/*
 * Turns a raw channel value into a record ready for display: the value may become a true bearing,
 * gets a text and a colour, and replaces the record held under its name. Records sit in a vector
 * in first-stored order with a name-to-slot index beside it, and whatever adds, renames or
 * compacts must keep the two in step. Public operations take the one lock and the helpers count on
 * it being held, so a helper that called a public operation would lock the mutex twice. Settings
 * shape later updates and leave stored records as they are.
 */
#include "store/data_store.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "store/value_format.h"
#include "text/ascii.h"
#include "text/number_format.h"

namespace kv3 {
namespace {

constexpr std::string_view TRUE_SUFFIX = " \xC2\xB0T";  // " °T"

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty, as an empty string is found at every position and the loop
  // would not end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool ends_with(std::string_view text, std::string_view end) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // `end`.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Replaces every field of `record`; assignment reuses the strings' buffers.
void assign(ChannelData& record, const std::string& name, double value, std::string display,
            double last_update, const std::string& color, const std::string& label) {
  record.name = name;
  record.value = value;
  record.display_value = std::move(display);
  record.last_update = last_update;
  record.color = color;
  record.display_name = label;
}

}  // namespace

ExpeditionDataStore::ExpeditionDataStore(const ChannelCatalogue& catalogue, Clock clock)
    : catalogue_(catalogue), clock_(clock ? std::move(clock) : wall_clock()) {}

UpdateResult ExpeditionDataStore::update_channel(const std::string& name, double value,
                                                 ChannelNumber channel_num) {
  // Locals go in reverse order, so the guard must stay declared after the notice. The notice is
  // given even when the update was refused or could not be shown.
  const StoreChangeNotice notice(changes_);  // after the lock is released
  std::lock_guard guard(lock_);
  return update_channel_locked(name, value, channel_num, catalogue_.lookup_channel(channel_num));
}

UpdateResult ExpeditionDataStore::update_numbered_channel(std::string_view id, double value,
                                                          ChannelNumber channel_num) {
  const StoreChangeNotice notice(changes_);  // after the lock is released
  std::lock_guard guard(lock_);
  // One look-up serves both the name and the classification; `id` becomes the record's name only
  // where the catalogue has none.
  const ChannelInfo info = catalogue_.lookup_channel(channel_num);
  if (info.name) return update_channel_locked(*info.name, value, channel_num, info);
  return update_channel_locked(std::string(id), value, channel_num, info);
}

// Works in a fixed order: keep a received variation, convert a bearing, format, find the slot,
// store, then add the boat-length and feet companions. Formatting precedes the slot, so a value
// that cannot be shown leaves no blank record behind. The count of changes and the received
// variation move even when nothing is stored.
UpdateResult ExpeditionDataStore::update_channel_locked(const std::string& name, double value,
                                                        ChannelNumber channel_num,
                                                        const ChannelInfo& info) {
  changed_locked();
  const double now = clock_();
  // A variation that is not a number is no variation: the last finite one stays.
  if (channel_num == MAGVAR_CHANNEL && std::isfinite(value)) received_magvar_ = value;
  // The label is what is shown, while `name` stays the key. Only a converted bearing gets a
  // different label, so switching the conversion on or off keeps using the same record.
  const std::string* label = &name;
  if (convert_bearings_true_ && info.is_bearing) {
    if (const auto variation = get_effective_magvar()) {
      // The converted value is also what the record holds, not just what it shows: 350 with a
      // variation of 15 is stored as 5, and 5 with -10 as 355. Without a known variation the
      // bearing is stored as received, without the suffix.
      value = to_true_bearing(value, *variation);
      label_buffer_.assign(name).append(TRUE_SUFFIX);
      label = &label_buffer_;
    }
  }
  UpdateResult result;
  const std::string color = get_color(*label, value, info);
  auto text = format_value(*label, value, channel_num, info, false);
  if (!text) return result;
  // Only numbers the catalogue does not know are capped: a flood of them never locks out
  // a real channel.
  const Room room = (info.name || is_user_channel(channel_num)) ? Room::always : Room::capped;
  ChannelData* record = slot_locked(name, room);
  if (record == nullptr) {
    result.refused = true;
    return result;
  }
  // `record` must not be used below this line: the companions may add records, which can move the
  // vector's contents.
  assign(*record, name, value, std::move(*text), now, color, *label);
  result.stored = true;
  // The companion's name is made by cutting off the last two characters, hence the test for " m".
  // A refused companion sets `refused` although the main record was stored, so both flags can be
  // true.
  if (info.is_metres && use_boatlengths_ && ends_with(name, " m")) {
    result.refused |= !store_boatlength_locked(name, value, channel_num, info, color, now, room);
  }
  if (is_depth_channel(channel_num) && convert_depth_feet_) {
    result.refused |= !store_feet_locked(name, value, color, now, room);
  }
  // Reached only when the main record was stored, so refused or unshowable values do not keep the
  // status at connected.
  last_packet_time_ = now;
  return result;
}

// The record keeps the value in nautical miles; only its text is in boat lengths. With a 15 m
// boat, 0.1 nm is 185.2 m and shows as "12.3", next to "185" in the metres record.
bool ExpeditionDataStore::store_boatlength_locked(const std::string& name, double value,
                                                    ChannelNumber channel_num,
                                                    const ChannelInfo& info,
                                                    const std::string& color, double now,
                                                    Room room) {
  const std::string bl = name.substr(0, name.size() - 2) + " BL";
  // Rule 1 could only fail for a time channel, and that one already formatted above.
  auto text = format_value(name, value, channel_num, info, true);
  // True here means "not refused for lack of room", which is all the caller asks.
  if (!text) return true;
  ChannelData* record = slot_locked(bl, room);
  if (record == nullptr) return false;
  assign(*record, bl, value, std::move(*text), now, color, bl);
  return true;
}

// Unlike the boat-length record, this one holds the converted value as well as the converted text.
// It has one decimal whatever precision is set for the channel.
bool ExpeditionDataStore::store_feet_locked(const std::string& name, double value,
                                              const std::string& color, double now, Room room) {
  const double feet = value * METRES_TO_FEET;
  const std::string ft = replace_all(name, "(m)", "(ft)");
  ChannelData* record = slot_locked(ft, room);
  if (record == nullptr) return false;
  assign(*record, ft, feet, format_fixed(feet, 1), now, color, ft);
  return true;
}

bool ExpeditionDataStore::update_channel_string(const std::string& name,
                                                const std::string& display_value,
                                                const std::string& color) {
  const StoreChangeNotice notice(changes_);  // after the lock is released
  std::lock_guard guard(lock_);
  changed_locked();
  const double now = clock_();
  ChannelData* record = slot_locked(name);
  if (record == nullptr) return false;
  // Text records have no number, so the value is a plain 0.0 and readers must use the display
  // text.
  assign(*record, name, 0.0, display_value, now, color, name);
  last_packet_time_ = now;
  return true;
}

void ExpeditionDataStore::set_boat_id(const std::string& boat_id) {
  const StoreChangeNotice notice(changes_);  // after the lock is released
  std::lock_guard guard(lock_);
  // The version is not moved, because a snapshot does not contain the boat id; listeners are still
  // told.
  boat_id_ = boat_id;
}

void ExpeditionDataStore::set_alt_mapping(ChannelNumber alt_channel_num,
                                          ChannelNumber mapped_channel_num) {
  std::lock_guard guard(lock_);
  // Replaces an earlier mapping of the same Alt channel. The Alt record itself changes only at the
  // next update_all_alt_channels.
  alt_mappings_[alt_channel_num] = mapped_channel_num;
}

std::optional<ChannelNumber> ExpeditionDataStore::update_all_alt_channels() {
  const StoreChangeNotice notice(changes_);  // after the lock is released
  std::lock_guard guard(lock_);
  changed_locked();
  std::optional<ChannelNumber> refused;
  for (ChannelNumber alt = ALT_CHANNEL_START; alt <= ALT_CHANNEL_END; ++alt) {
    // update_alt_channel_locked reads the mapping with at(), which throws for a missing key, so
    // unmapped channels are skipped here.
    if (alt_mappings_.count(alt) == 0) continue;
    if (!update_alt_channel_locked(alt) && !refused) refused = alt;
  }
  return refused;
}

// Copies the mapped channel's stored record rather than a received value. Where the source has no
// name or no record yet, it returns true, since nothing was refused, and an Alt record made
// earlier stays as it was.
bool ExpeditionDataStore::update_alt_channel_locked(ChannelNumber alt_channel) {
  const ChannelNumber mapped = alt_mappings_.at(alt_channel);
  const ChannelInfo info = catalogue_.lookup_channel(mapped);
  if (!info.name) return true;
  const auto found = index_.find(*info.name);
  if (found == index_.end()) return true;
  const auto alt_name = catalogue_.lookup_channel_name(alt_channel);
  if (!alt_name) return true;
  // Copied out first: making the Alt record may move the records.
  const double value = records_[found->second]->value;
  const double last_update = records_[found->second]->last_update;
  // Formatted under the mapped channel's number, so a precision set for the source applies to its
  // Alt copy too.
  auto text = format_value(*info.name, value, mapped, info, false);
  if (!text) return true;
  const std::string color = get_color(*info.name, value, info);
  ChannelData* record = slot_locked(*alt_name);
  if (record == nullptr) return false;
  // Takes over the source's time stamp, so the copy ages with its source and does not look fresh
  // after each refresh. The label is the source's name.
  assign(*record, *alt_name, value, std::move(*text), last_update, color, *info.name);
  return true;
}

void ExpeditionDataStore::rename_channel(const std::string& old_name,
                                         const std::string& new_name) {
  const StoreChangeNotice notice(changes_);  // after the lock is released
  std::lock_guard guard(lock_);
  changed_locked();
  const auto found = index_.find(old_name);
  if (found == index_.end()) return;
  const std::size_t old_slot = found->second;
  // Without this case the record would be removed and made again at the end of the order.
  if (old_name == new_name) {  // nothing moves; only the label follows the name
    records_[old_slot]->display_name = new_name;
    return;
  }
  ChannelData moved = std::move(*records_[old_slot]);
  // Moving from an optional's content leaves it engaged, so it must be emptied explicitly or
  // snapshots would still include the slot. The index entry goes before the new one is made, as an
  // insertion may invalidate `found`.
  records_[old_slot].reset();
  index_.erase(found);
  --record_count_;
  // Never refused: the old record has just made room.
  assign(*slot_locked(new_name), new_name, moved.value, std::move(moved.display_value),
         moved.last_update, moved.color, new_name);
  compact_locked();
}

void ExpeditionDataStore::set_boatlength_settings(bool use_boatlengths, double boatlength_m) {
  std::lock_guard guard(lock_);
  changed_locked();
  use_boatlengths_ = use_boatlengths;
  // The comparison is false for NaN as well, so that also falls back to the default.
  boatlength_m_ = boatlength_m > 0 ? boatlength_m : DEFAULT_BOATLENGTH_M;
}

void ExpeditionDataStore::set_bearing_settings(bool convert, bool use_manual,
                                               double manual_magvar) {
  std::lock_guard guard(lock_);
  changed_locked();
  convert_bearings_true_ = convert;
  use_manual_magvar_ = use_manual;
  // Stored even while the received variation is in use; get_effective_magvar makes the choice at
  // each update.
  manual_magvar_ = manual_magvar;
}

void ExpeditionDataStore::set_depth_settings(bool convert_feet) {
  std::lock_guard guard(lock_);
  changed_locked();
  convert_depth_feet_ = convert_feet;
}

std::optional<double> ExpeditionDataStore::get_received_magvar() const {
  std::lock_guard guard(lock_);
  return received_magvar_;
}

std::optional<double> ExpeditionDataStore::get_magvar_in_use() const {
  std::lock_guard guard(lock_);
  return get_effective_magvar();
}

void ExpeditionDataStore::set_all_channel_precisions(
    const std::map<ChannelNumber, int>& precisions) {
  std::lock_guard guard(lock_);
  changed_locked();
  channel_precision_.clear();
  for (const auto& [channel, decimals] : precisions) {
    // The new table replaces the old one whole. An entry outside 0 to 2 is dropped, so that
    // channel falls back to the catalogue's precision or the later rules of format_value.
    if (decimals >= 0 && decimals <= 2) channel_precision_.emplace(channel, decimals);
  }
}

std::map<ChannelNumber, int> ExpeditionDataStore::get_all_channel_precisions() const {
  std::lock_guard guard(lock_);
  return channel_precision_;
}

ChannelSnapshot ExpeditionDataStore::get_all_channels() const {
  std::lock_guard guard(lock_);
  ChannelSnapshot snapshot;
  snapshot.reserve(record_count_);
  for (const auto& record : records_) {
    if (record) snapshot.push_back(*record);
  }
  return snapshot;
}

std::optional<ChannelData> ExpeditionDataStore::get_channel(const std::string& name) const {
  std::lock_guard guard(lock_);
  const auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  // The index points only at filled slots, so the optional needs no test.
  return *records_[found->second];
}

StatusRecord ExpeditionDataStore::get_status() const {
  std::lock_guard guard(lock_);
  StatusRecord status;
  status.boat_id = boat_id_;
  status.channel_count = record_count_;
  status.last_packet_time = last_packet_time_;
  if (last_packet_time_) {
    // The age is taken at the time of asking: 4.9 s reads connected, exactly 5 s does not. Before
    // the first stored update the age stays absent and connected false.
    const double age = clock_() - *last_packet_time_;
    status.seconds_since_update = age;
    status.connected = age < CONNECTED_SECONDS;
  }
  return status;
}

std::size_t ExpeditionDataStore::channel_count() const {
  std::lock_guard guard(lock_);
  return record_count_;
}

ChannelData* ExpeditionDataStore::slot_locked(const std::string& name, Room room) {
  if (const auto found = index_.find(name); found != index_.end()) {
    return &*records_[found->second];
  }
  if (room == Room::capped && record_count_ >= MAX_STORE_RECORDS) return nullptr;
  // The index entry must be made before the record is appended, while the vector's size is still
  // the new record's position.
  index_.emplace(name, records_.size());
  records_.emplace_back(ChannelData{});
  ++record_count_;
  return &*records_.back();
}

// Renames leave empty slots; squeeze them out once they outnumber the records.
void ExpeditionDataStore::compact_locked() {
  const std::size_t holes = records_.size() - record_count_;
  // Both limits must be met, so the full pass is rare: 64 holes among 100 records stay, while 64
  // holes among 10 records are squeezed out.
  if (holes < 64 || holes < record_count_) return;
  std::vector<std::optional<ChannelData>> kept;
  kept.reserve(record_count_);
  for (auto& record : records_) {
    if (!record) continue;
    // The name is read before the record is moved away. The order is kept; only the positions
    // shrink.
    index_[record->name] = kept.size();
    kept.push_back(std::move(record));
  }
  records_ = std::move(kept);
}

std::optional<double> ExpeditionDataStore::get_effective_magvar() const {
  // A manual variation of 0 counts as known, so bearings are then still labelled as true.
  if (use_manual_magvar_) return manual_magvar_;
  return received_magvar_;
}

// The first matching rule wins: time, metres, the user's precision, the catalogue's, a hint in the
// name, then magnitude. A user's precision therefore has no effect on time and metres channels.
// Only the time rule can give no text. For instance 0.05 nm on a metres channel is 92.6 m and
// shows as "93".
std::optional<std::string> ExpeditionDataStore::format_value(const std::string& name,
                                                             double value,
                                                             ChannelNumber channel_num,
                                                             const ChannelInfo& info,
                                                             bool want_boatlengths) const {
  if (info.is_time) return format_time(value);
  if (info.is_metres && want_boatlengths) {
    return format_fixed(nm_to_boatlengths(value, boatlength_m_), 1);
  }
  if (info.is_metres) return format_fixed(nm_to_metres(value), 0);
  if (const auto found = channel_precision_.find(channel_num); found != channel_precision_.end()) {
    return format_fixed(value, found->second);
  }
  if (info.default_precision) return format_fixed(value, *info.default_precision);
  if (const auto decimals = decimals_from_name(name)) return format_fixed(value, *decimals);
  return format_by_magnitude(value);
}

std::string ExpeditionDataStore::get_color(const std::string& name, double value,
                                           const ChannelInfo& info) const {
  // Tested before the catalogue's colour, so the sign decides for this name. NaN fails both
  // comparisons and is white.
  if (equals_ignoring_ascii_case(name, "burn")) {
    if (value > 0) return "red";
    if (value < 0) return "green";
    return "white";
  }
  if (info.color) return *info.color;
  return "white";
}

}  // namespace kv3
