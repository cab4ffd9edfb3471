// Fuzzes the sentence interpreter into a store with a loaded catalogue. Each input is cut
// into lines by the link's own line buffer (raw bytes in, whole lines decoded as UTF-8 with
// U+FFFD for invalid bytes), so one input exercises sequences of sentences (Alt mappings
// before their channels, channel-name replies after data, and so on). Every line must come
// out valid UTF-8, and what the consoles would show of it must hold no line break. The work
// per input is the interpreting: the fixed set-up is done once and the checks run once per
// input, after its lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/expedition_channels.h"
#include "link/link_line_buffer.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"
#include "text/number_parse.h"
#include "text/utf8.h"
#include "text/visible_text.h"

namespace {

class CountingSender final : public kv3::CommandSender {
 public:
  bool send_command(const std::string& command) override {
    if (command.rfind("#S,GETCHANNELNAME,", 0) != 0) std::abort();
    ++sent;
    return true;
  }
  int sent = 0;
};

kv3::CatalogueContent fuzz_catalogue() {
  kv3::CatalogueContent c;
  const struct { kv3::ChannelNumber id; const char* name; } names[] = {
      {1, "BSP"}, {2, "AWA"}, {3, "AWS"}, {4, "TWA"}, {5, "TWS"}, {6, "TWD"}, {13, "HDG"},
      {17, "Depth (m)"}, {50, "COG"}, {51, "SOG"}, {84, "DistToLn m"}, {93, "MagVar"},
      {204, "TmToGun"}, {206, "Burn"}, {351, "DepthAft (m)"}, {352, "Burn%"}};
  for (const auto& n : names) c.names[n.id] = n.name;
  for (kv3::ChannelNumber alt = kv3::ALT_CHANNEL_START; alt <= kv3::ALT_CHANNEL_END; ++alt)
    c.names[alt] = "Alt" + std::to_string(alt);
  for (kv3::ChannelNumber u = kv3::USER_CHANNEL_START; u <= kv3::USER_CHANNEL_END; ++u)
    c.names[u] = "User " + std::to_string(u - kv3::USER_CHANNEL_START);
  c.time_channels = {204, 205, 206};
  c.metres_channels = {84};
  c.bearing_channels = {6, 13, 50};
  c.colors = {{1, "green"}, {206, "red"}};
  c.default_precision = {{1, 2}, {5, 1}};
  return c;
}

// The catalogue is built once: building and publishing it for every input cost more than
// interpreting a typical input. Only a channel-name reply can change it (it names a User
// channel), so it is put back after an input that holds one.
kv3::ChannelCatalogue& shared_catalogue() {
  static kv3::ChannelCatalogue catalogue{fuzz_catalogue()};
  return catalogue;
}

bool may_rename_channels(std::string_view text) {
  return text.find("CHANNELNAME") != std::string_view::npos;
}

// What the consoles would show of the lines must hold no line break (checked once per
// input, on all of them together: visible_text works character by character).
void check_shown(const std::string& lines) {
  if (!kv3::is_valid_utf8(lines)) std::abort();
  const std::string shown = kv3::visible_text(lines);
  for (const char c : shown) {
    if (c == '\n' || c == '\r') std::abort();
  }
  if (shown.find("\xE2\x80\xA8") != std::string::npos ||
      shown.find("\xE2\x80\xA9") != std::string::npos) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv3::ChannelCatalogue& catalogue = shared_catalogue();
  kv3::ExpeditionDataStore store{catalogue, [] { return 1000.0; }};
  kv3::ExpeditionInterpreter interpreter{catalogue, store, [] { return 1000.0; }};
  // The first byte picks the unit settings, so every conversion path is reached.
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  store.set_boatlength_settings(flags & 1, (flags & 2) ? 0.0 : 12.0);
  store.set_bearing_settings(flags & 4, flags & 8, -7.5);
  store.set_depth_settings(flags & 16);
  CountingSender sender;
  int logs = 0;
  const kv3::LogHook on_log = [&logs](const std::string&) { ++logs; };

  std::size_t refused = 0;
  const kv3::RefusalHook on_refused = [&refused](const std::string&) { ++refused; };
  std::string results;  // every line's result, one per line, for the checks after the loop
  results.reserve(size);
  const auto on_line = [&](std::string_view line) {
    const auto result = interpreter.parse_expedition_packet(line, (flags & 32) ? &sender : nullptr,
                                                     on_log, on_refused);
    if (result != kv3::trim_blanks(line)) std::abort();
    results += result;
    results += ' ';
  };
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty()) text.remove_prefix(1);
  kv3::LinkLineBuffer buffer(64 * 1024);
  buffer.feed(text, on_line);
  buffer.feed("\n", on_line);  // the last line, ended
  check_shown(results);
  // Every read form must be consistent with the records held.
  // Unknown numbers are capped; the catalogue's channels (at most MAX_CHANNELS names, with
  // their few derived and sail records) are always stored.
  if (store.get_status().channel_count > kv3::MAX_STORE_RECORDS + kv3::MAX_CHANNELS + 64) {
    std::abort();
  }
  const auto all = store.get_all_channels();
  if (store.get_status().channel_count != all.size()) std::abort();
  for (const auto& record : all) {
    if (!store.get_channel(record.name)) std::abort();
  }
  if (may_rename_channels(text)) catalogue.replace(fuzz_catalogue());
  return 0;
}
