#pragma once
// The Expedition sentence interpreter: turns one received line into store updates and,
// for User channels, asks Expedition for their names; and the checksums of the protocol.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "store/data_store.h"
#include "text/clock.h"

namespace kv3 {

inline constexpr double CHANNEL_NAME_RETRY_SECS = 3.0;
inline constexpr int CHANNEL_NAME_MAX_ATTEMPTS = 4;
inline constexpr ChannelNumber IGNORED_NUMERIC_CHANNELS[] = {269, 270, 271};

// The sail record for a sail letter of a data sentence ("A" Sail, "M" SailMark,
// "N" SailNext), or nullptr for any other id.
const char* sail_record_name(std::string_view id);

// Sends a command (such as "#S,GETCHANNELNAME,172", without checksum or line end) to
// Expedition. The link implements it; tests use a fake.
class CommandSender {
 public:
  virtual ~CommandSender() = default;
  virtual bool send_command(const std::string& command) = 0;
};

using LogHook = std::function<void(const std::string& message)>;
// Called with the channel field (a number, or a sail letter) of each new channel that was
// not taken because the store or the catalogue is full (MAX_CHANNELS).
using RefusalHook = std::function<void(const std::string& channel)>;

// Which User channels were asked for their names (attempts, time of the last request) and
// which were named, for one interpreter. Each application of the request rule and each
// reset is one atomic step under its guard, which is held for nothing else.
class ChannelNameRequests {
 public:
  explicit ChannelNameRequests(Clock clock = wall_clock());

  // The request rule for one User channel: true when a request is due now, in which case
  // the attempt is already recorded (it counts whether or not the send succeeds).
  bool claim(ChannelNumber channel);
  // A channel-name reply arrived: the channel is asked no more until the next reset.
  void mark_named(ChannelNumber channel);
  // Forgets which User channels were asked for and which were named.
  void reset();

 private:
  std::mutex guard_;
  std::map<ChannelNumber, std::pair<int, double>> requested_channel_names_;  // attempts, last
  std::set<ChannelNumber> named_channels_;
  Clock clock_;
};

// The interpreter of one bridge: its catalogue, its store and its name-request state.
// parse_expedition_packet runs on the links' threads (right after a Stop the old
// link's thread may still be finishing while a new Start's runs); the reset on the
// controlling thread at Start. The catalogue and the store guard themselves, the
// name-request state has its own guard, and none is held while calling the sender or a
// hook.
class ExpeditionInterpreter {
 public:
  // `catalogue` and `data_store` must outlive the interpreter; `clock` is what the request
  // rule reads.
  ExpeditionInterpreter(ChannelCatalogue& catalogue, ExpeditionDataStore& data_store,
                        Clock clock = wall_clock());
  ExpeditionInterpreter(const ExpeditionInterpreter&) = delete;
  ExpeditionInterpreter& operator=(const ExpeditionInterpreter&) = delete;

  // Interprets one sentence. Never throws for anything on the wire; malformed fields or
  // pairs are skipped, and so is a new channel that the full store or catalogue refuses:
  // the rest of the sentence is still applied. Returns the sentence with the white space
  // around it removed.
  std::string parse_expedition_packet(std::string_view sentence,
                                      CommandSender* link = nullptr,
                                      const LogHook& on_log = {},
                                      const RefusalHook& on_refused = {});

  // Forgets which User channels were asked for and which were named.
  void reset_channel_name_requests() { name_requests_.reset(); }

  ChannelCatalogue& catalogue() { return catalogue_; }
  ExpeditionDataStore& data_store() { return data_store_; }

 private:
  ChannelCatalogue& catalogue_;
  ExpeditionDataStore& data_store_;
  ChannelNameRequests name_requests_;
};

// Exclusive-or of the command from its leading "#" up to (not including) any "*".
std::string calculate_command_checksum(std::string_view command);
// Exclusive-or of every character of `data`, as two upper-case hex digits.
std::string calculate_checksum(std::string_view data);
// Checks the digits after the last "*" against the text before it (leading "#" left out).
bool verify_checksum(std::string_view sentence);

}  // namespace kv3
