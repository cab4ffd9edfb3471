#include "protocol/expedition_protocol.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "catalogue/expedition_channels.h"
#include "text/ascii.h"
#include "text/number_parse.h"

namespace kv3 {
namespace {

// What one parse_expedition_packet call works with: the interpreter's catalogue, store and
// name-request state, the command sender and the two hooks.
struct Sentence {
  ChannelCatalogue& catalogue;
  ExpeditionDataStore& store;
  ChannelNameRequests& name_requests;
  CommandSender* sender;
  const LogHook& on_log;
  const RefusalHook& on_refused;

  void refused(const std::string& channel) const {
    if (on_refused) on_refused(channel);
  }
};

void request_channel_name(ChannelNumber channel, const Sentence& sentence) {
  if (sentence.sender == nullptr || !sentence.name_requests.claim(channel)) return;
  try {
    sentence.sender->send_command("#S,GETCHANNELNAME," + std::to_string(channel));
  } catch (const std::exception&) {
    // The result of a request is never looked at; a failing sender must not cost the pair.
  }
}

// Walks the comma-separated fields of a sentence without copying them; empty fields are
// kept, so "a,,b" has three fields and "" has one.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : rest_(text) {}

  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const std::size_t comma = rest_.find(',');
    std::string_view field = rest_.substr(0, comma);
    if (comma == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(comma + 1);
    }
    return field;
  }

 private:
  std::string_view rest_;
  bool done_ = false;
};

std::size_t count_fields(std::string_view text, std::size_t enough) {
  std::size_t count = 1;
  for (char c : text) {
    if (c == ',' && ++count >= enough) break;
  }
  return count;
}

std::string channel_name_or_number(const ChannelCatalogue& catalogue, ChannelNumber channel) {
  return catalogue.lookup_channel_name(channel).value_or(std::to_string(channel));
}

// Which sentence the pairs came from: data sentences know sail letters, skip 269-271 and
// log their Alt pairs; external-channel sentences do none of these.
struct PairRules {
  bool sail_letters;
  bool skip_ignored_channels;
  bool log_alt_pairs;
};
constexpr PairRules DATA_SENTENCE_RULES{true, true, true};
constexpr PairRules EXTERNAL_SENTENCE_RULES{false, false, false};

bool is_ignored_numeric_channel(ChannelNumber channel) {
  for (ChannelNumber ignored : IGNORED_NUMERIC_CHANNELS) {
    if (channel == ignored) return true;
  }
  return false;
}

// v cut toward zero, or absent when it is not finite or has no int64 channel number.
std::optional<ChannelNumber> alt_target(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double cut = std::trunc(v);
  // 2^63 is exact as a double; everything at or beyond it does not fit an int64.
  constexpr double LIMIT = 9223372036854775808.0;
  if (cut >= LIMIT || cut < -LIMIT) return std::nullopt;
  return static_cast<ChannelNumber>(cut);
}

void apply_alt_pair(ChannelNumber alt_channel, double v, const Sentence& sentence,
                    const PairRules& rules) {
  const std::optional<ChannelNumber> mapped = alt_target(v);
  if (!mapped) return;
  sentence.store.set_alt_mapping(alt_channel, *mapped);
  if (rules.log_alt_pairs && sentence.on_log) {
    sentence.on_log("Alt channel " + std::to_string(alt_channel) + " -> " + std::to_string(*mapped) +
           " (" + channel_name_or_number(sentence.catalogue, *mapped) + ")");
  }
}

void apply_pair(std::string_view id, std::string_view value, const Sentence& sentence,
                const PairRules& rules) {
  ExpeditionDataStore& store = sentence.store;
  if (rules.sail_letters) {
    if (const char* sail = sail_record_name(id)) {
      if (!store.update_channel_string(sail, std::string(value), "white")) {
        sentence.refused(std::string(id));
      }
      return;
    }
  }
  const std::optional<std::int64_t> n = parse_whole_number(id);
  if (!n) return;
  if (rules.skip_ignored_channels && is_ignored_numeric_channel(*n)) return;
  if (is_user_channel(*n)) request_channel_name(*n, sentence);
  const std::optional<double> v = parse_decimal_number(value);
  if (!v) return;
  if (is_alt_channel(*n)) {
    apply_alt_pair(*n, *v, sentence, rules);
    return;
  }
  // Under the catalogue's name for n, or the id field unchanged.
  if (store.update_numbered_channel(id, *v, *n).refused) {
    sentence.refused(std::to_string(*n));
  }
}

// Pairs (id, value) from the reader's current field on; a last lone field is ignored. One
// pair that fails in an unforeseen way never stops the rest of the sentence.
void apply_pairs(FieldReader& fields, const Sentence& sentence, const PairRules& rules) {
  while (auto id = fields.next()) {
    auto value = fields.next();
    if (!value) break;
    try {
      apply_pair(*id, *value, sentence, rules);
    } catch (const std::exception&) {
      // Skipped like any other pair that cannot be applied.
    }
  }
  if (const auto refused = sentence.store.update_all_alt_channels()) {
    sentence.refused(std::to_string(*refused));
  }
}

void handle_channel_name_reply(std::string_view s, const Sentence& sentence) {
  if (count_fields(s, 5) < 5) return;
  FieldReader fields(s);
  fields.next();  // "#S"
  fields.next();  // "CHANNELNAME"
  const std::optional<std::int64_t> channel = parse_whole_number(*fields.next());
  if (!channel) return;
  fields.next();  // not read
  const std::string short_name(*fields.next());
  sentence.name_requests.mark_named(*channel);
  if (short_name.empty()) return;
  ChannelCatalogue& catalogue = sentence.catalogue;
  const std::string old_name = channel_name_or_number(catalogue, *channel);
  // A reply beyond the catalogue's limit is ignored like data beyond the store's.
  if (!catalogue.set_channel_name(*channel, short_name)) {
    sentence.refused(std::to_string(*channel));
    return;
  }
  if (old_name != short_name) sentence.store.rename_channel(old_name, short_name);
  if (sentence.on_log) {
    sentence.on_log("User channel " + std::to_string(*channel) + " name: " + short_name);
  }
}

void handle_data_sentence(std::string_view s, const Sentence& sentence) {
  s.remove_prefix(1);  // "#"
  if (count_fields(s, 3) < 3) return;
  FieldReader fields(s);
  sentence.store.set_boat_id(std::string(*fields.next()));
  apply_pairs(fields, sentence, DATA_SENTENCE_RULES);
}

void handle_external_sentence(std::string_view s, const Sentence& sentence) {
  FieldReader fields(s);
  fields.next();  // "E"
  apply_pairs(fields, sentence, EXTERNAL_SENTENCE_RULES);
}

std::string to_hex_byte(unsigned value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  return {DIGITS[(value >> 4) & 0xF], DIGITS[value & 0xF]};
}

unsigned xor_of(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum ^= static_cast<unsigned char>(c);
  return sum;
}

}  // namespace

const char* sail_record_name(std::string_view id) {
  if (id == "A") return "Sail";
  if (id == "M") return "SailMark";
  if (id == "N") return "SailNext";
  return nullptr;
}

ChannelNameRequests::ChannelNameRequests(Clock clock)
    : clock_(clock ? std::move(clock) : wall_clock()) {}

bool ChannelNameRequests::claim(ChannelNumber channel) {
  std::lock_guard<std::mutex> lock(guard_);
  if (named_channels_.count(channel) != 0) return false;
  auto [attempts, last] = std::pair<int, double>{0, 0.0};
  if (auto it = requested_channel_names_.find(channel); it != requested_channel_names_.end()) {
    std::tie(attempts, last) = it->second;
  }
  if (attempts >= CHANNEL_NAME_MAX_ATTEMPTS) return false;
  const double now = clock_();
  if (attempts != 0 && now - last < CHANNEL_NAME_RETRY_SECS) return false;
  requested_channel_names_[channel] = {attempts + 1, now};
  return true;
}

// Only User channels are ever asked for, so only theirs are worth remembering (which also
// keeps the set as small as the User range, whatever replies arrive).
void ChannelNameRequests::mark_named(ChannelNumber channel) {
  if (!is_user_channel(channel)) return;
  std::lock_guard<std::mutex> lock(guard_);
  named_channels_.insert(channel);
}

void ChannelNameRequests::reset() {
  std::lock_guard<std::mutex> lock(guard_);
  requested_channel_names_.clear();
  named_channels_.clear();
}

ExpeditionInterpreter::ExpeditionInterpreter(ChannelCatalogue& catalogue,
                                             ExpeditionDataStore& data_store, Clock clock)
    : catalogue_(catalogue), data_store_(data_store), name_requests_(std::move(clock)) {}

std::string ExpeditionInterpreter::parse_expedition_packet(std::string_view sentence,
                                                           CommandSender* link,
                                                           const LogHook& on_log,
                                                           const RefusalHook& on_refused) {
  const std::string_view full = trim_blanks(sentence);
  const std::string_view s = full.substr(0, full.find('*'));
  const Sentence context{catalogue_, data_store_, name_requests_, link, on_log,
                         on_refused};
  // The store's listeners (the event and Signal K streams) hear of the sentence once, whole.
  const StoreChangeBatch batch(data_store_.changes());
  try {
    if (starts_with_ignoring_ascii_case(s, "#S,CHANNELNAME,")) {
      handle_channel_name_reply(s, context);
    } else if (s.starts_with('#')) {
      handle_data_sentence(s, context);
    } else if (s.starts_with("E,")) {
      handle_external_sentence(s, context);
    }
  } catch (const std::exception&) {
    // Whatever went wrong stays with this sentence; the receive thread goes on.
  }
  return std::string(full);
}

std::string calculate_command_checksum(std::string_view command) {
  return to_hex_byte(xor_of(command.substr(0, command.find('*'))));
}

std::string calculate_checksum(std::string_view data) { return to_hex_byte(xor_of(data)); }

bool verify_checksum(std::string_view sentence) {
  const std::size_t star = sentence.rfind('*');
  if (star == std::string_view::npos) return false;
  std::string_view body = sentence.substr(0, star);
  if (body.starts_with('#')) body.remove_prefix(1);
  const std::string_view digits = trim_blanks(sentence.substr(star + 1));
  const std::string expected = calculate_checksum(body);
  if (digits.size() != expected.size()) return false;
  return starts_with_ignoring_ascii_case(digits, expected);
}

}  // namespace kv3
