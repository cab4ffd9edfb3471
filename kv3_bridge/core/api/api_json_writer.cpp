/*
 * Writes the channel bodies straight into strings, without building a JSON tree. Texts pass
 * through one of three routes: plain ASCII is copied, valid UTF-8 is escaped here, and invalid
 * UTF-8 is left to nlohmann. Watch bodies consist of a head that leaves two objects open, the
 * members, and the two closing braces. The members can be written on their own, so that one text
 * can be joined with a fresh status and time for each answer. When no text of any record needs
 * escaping, they are copied into a buffer of exact size.
 */
#include "api/api_json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "text/utf8.h"

namespace kv3::api_json {
namespace {

bool needs_escape(char c) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be taken
  // for control characters.
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

void append_escape(std::string& out, char c) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: {
      const auto byte = static_cast<unsigned char>(c);
      const char code[] = {'\\', 'u', '0', '0', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0x0F]};
      out.append(code, sizeof(code));
    }
  }
}

// Runs of plain characters are copied whole; the text is almost always one run.
void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  // The first byte not yet copied; everything from here up to the next escape goes out as one run.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!needs_escape(text[i])) continue;
    out.append(text.data() + start, i - start);
    append_escape(out, text[i]);
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

// Plain ASCII that needs no escape: the usual case, checked in one pass.
bool is_plain(std::string_view text) {
  unsigned char bad = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Collects the flags without leaving early, so the loop body has no branch.
    bad |= static_cast<unsigned char>((byte >= 0x80) | (byte < 0x20) | (c == '"') | (c == '\\'));
  }
  return bad == 0;
}

// `key` (a member name with its punctuation) followed by the value.
void append_text_member(std::string& out, std::string_view key, std::string_view text) {
  // The key is written as it stands, so it must bring its own quotes and colon, and the leading
  // comma or brace.
  out += key;
  append_string(out, text);
}

void append_number_member(std::string& out, std::string_view key, double value) {
  out += key;
  append_number(out, value);
}

// The members that close both a channel record and a watch member.
void append_colour_and_label(std::string& out, const ChannelData& record) {
  append_text_member(out, ",\"color\":", record.color);
  append_text_member(out, ",\"display_name\":", record.display_name);
  out += '}';
}

// Must give the same bytes for plain texts as the key constants used by the sized copy in
// append_watch_members, since either may write a member.
void append_watch_member(std::string& out, const ChannelData& record) {
  append_string(out, record.name);
  append_text_member(out, ":{\"value\":", record.display_value);
  append_colour_and_label(out, record);
}

void append_watch_head(std::string& out, const StatusRecord& status, double now,
                       bool with_boat_id) {
  // Leaves both the outer object and "channels" open; the caller has to add the members and "}}".
  out += status.connected ? "{\"connected\":true" : "{\"connected\":false";
  if (with_boat_id) {
    out += ",\"boat_id\":";
    if (status.boat_id) {
      append_string(out, *status.boat_id);
    } else {
      out += "null";
    }
  }
  append_number_member(out, ",\"timestamp\":", now);
  out += ",\"channels\":{";
}

void append_record(std::string& out, const ChannelData& record) {
  append_text_member(out, "{\"name\":", record.name);
  append_number_member(out, ",\"value\":", record.value);
  append_text_member(out, ",\"display_value\":", record.display_value);
  append_number_member(out, ",\"last_update\":", record.last_update);
  append_colour_and_label(out, record);
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  if (is_plain(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
    return;
  }
  // The replace handler puts U+FFFD where bytes are invalid; the default handler would throw.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form that reads back as the same double is at most 24 characters, so 32 are
  // enough and the result needs no error check.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out += text;
  // Keeps whole numbers recognisable as floating point: 5 is written as 5.0, while 0.5 and 1e+22
  // stay as they are.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string write_channel_record(const ChannelData& record) {
  std::string out;
  out.reserve(160);
  append_record(out, record);
  return out;
}

std::string write_channels_object(const ChannelSnapshot& snapshot) {
  std::string out;
  // The 160 bytes per record are an estimate to save reallocations, not a limit.
  out.reserve(16 + snapshot.size() * 160);
  out += '{';
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    if (i) out += ',';
    append_string(out, snapshot[i].name);
    out += ':';
    append_record(out, snapshot[i]);
  }
  out += '}';
  return out;
}

namespace {

// Each constant also holds the closing quote of the text before it and, except the last, the
// opening quote of the next, so only texts that need no escape may stand between them.
constexpr std::string_view VALUE_KEY = "\":{\"value\":\"";
constexpr std::string_view COLOR_KEY = "\",\"color\":\"";
constexpr std::string_view LABEL_KEY = "\",\"display_name\":\"";
constexpr std::string_view MEMBER_END = "\"}";

// The members of a watch body whose texts all need no escape have a size known in
// advance: one allocation, then plain copies. (Otherwise: absent, and the caller appends.)
std::optional<std::size_t> plain_members_size(const std::vector<const ChannelData*>& records) {
  // The test for empty keeps 0 - 1 from wrapping round to a huge size.
  std::size_t size = records.empty() ? 0 : records.size() - 1;  // the commas
  for (const ChannelData* r : records) {
    if (!is_plain(r->name) || !is_plain(r->display_value) || !is_plain(r->color) ||
        !is_plain(r->display_name)) {
      return std::nullopt;
    }
    // The leading 1 is the quote before the name. Name BSP, value 6.2, colour red and label Speed
    // take 14 bytes of text and 44 of punctuation: 58.
    size += 1 + r->name.size() + VALUE_KEY.size() + r->display_value.size() + COLOR_KEY.size() +
            r->color.size() + LABEL_KEY.size() + r->display_name.size() + MEMBER_END.size();
  }
  return size;
}

// Checks no bounds: the room must have been reserved by plain_members_size. Returns the position
// after the copied text.
char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

void append_watch_members(std::string& out, const std::vector<const ChannelData*>& records) {
  if (const std::optional<std::size_t> size = plain_members_size(records)) {
    const std::size_t start = out.size();
    // The loop below must write exactly this many bytes, so any change to a member's layout has to
    // be made in plain_members_size as well. The pointer is taken after the resize, which may move
    // the buffer.
    out.resize(start + *size);
    char* at = out.data() + start;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const ChannelData& r = *records[i];
      if (i) *at++ = ',';
      *at++ = '"';
      at = put(at, r.name);
      at = put(at, VALUE_KEY);
      at = put(at, r.display_value);
      at = put(at, COLOR_KEY);
      at = put(at, r.color);
      at = put(at, LABEL_KEY);
      at = put(at, r.display_name);
      at = put(at, MEMBER_END);
    }
    return;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    append_watch_member(out, *records[i]);
  }
}

// The records of `names` that the snapshot holds, each once, in the order asked.
std::vector<const ChannelData*> requested(const ChannelSnapshot& snapshot,
                                          const std::vector<std::string>& names) {
  // Keys and pointers refer into the snapshot, which must outlive the returned records. If a name
  // occurs twice, emplace keeps the first.
  std::unordered_map<std::string_view, const ChannelData*> by_name;
  by_name.reserve(snapshot.size());
  for (const ChannelData& record : snapshot) by_name.emplace(record.name, &record);
  std::unordered_set<std::string_view> taken;
  std::vector<const ChannelData*> records;
  for (const std::string& name : names) {
    const auto found = by_name.find(name);
    // Unknown names are skipped and repeats dropped: TWS, x, TWS, BSP gives TWS and BSP if the
    // snapshot holds no x.
    if (found != by_name.end() && taken.insert(name).second) records.push_back(found->second);
  }
  return records;
}

WatchBody finish(std::string head, const std::vector<const ChannelData*>& records) {
  WatchBody body;
  body.text = std::move(head);
  append_watch_members(body.text, records);
  // Closes "channels" and then the outer object; with no records the body ends in "channels":{}}.
  body.text += "}}";
  body.channels = static_cast<int>(records.size());
  return body;
}

}  // namespace

WatchBody write_watch_object(const ChannelSnapshot& snapshot, const StatusRecord& status,
                             double now) {
  const WatchBody members = write_watch_members(snapshot);
  return {write_watch_object(status, now, members.text), members.channels};
}

// The text has no braces around it and holds neither status nor time, so it stays usable for as
// long as the snapshot is current.
WatchBody write_watch_members(const ChannelSnapshot& snapshot) {
  std::vector<const ChannelData*> records;
  records.reserve(snapshot.size());
  for (const ChannelData& record : snapshot) records.push_back(&record);
  WatchBody members;
  append_watch_members(members.text, records);
  members.channels = static_cast<int>(records.size());
  return members;
}

// `members` is inserted unchecked and must be the text of write_watch_members or empty.
std::string write_watch_object(const StatusRecord& status, double now, std::string_view members) {
  std::string out;
  out.reserve(96 + (status.boat_id ? status.boat_id->size() : 0) + members.size());
  append_watch_head(out, status, now, true);
  out += members;
  out += "}}";
  return out;
}

WatchBody write_custom_watch_object(const ChannelSnapshot& snapshot, const StatusRecord& status,
                                    double now, const std::vector<std::string>& names) {
  std::string head;
  // The custom body leaves out "boat_id"; the rest of its head is the same as that of the full
  // watch object.
  append_watch_head(head, status, now, false);
  return finish(std::move(head), requested(snapshot, names));
}

}  // namespace kv3::api_json
