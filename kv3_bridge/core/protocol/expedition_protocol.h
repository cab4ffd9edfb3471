#pragma once
// The Expedition sentence interpreter: turns one received line into store updates and,
// for User channels, asks Expedition for their names. Runs on a link receive thread; the
// name-request state is shared by every receive thread and the GUI thread's reset, and
// each application of the request rule and each reset is one atomic step.

#include <functional>
#include <string>
#include <string_view>

#include "text/clock.h"
#include "store/data_store.h"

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

// Interprets one sentence. Never throws for anything on the wire; malformed fields or
// pairs are skipped, and so is a new channel that the full store or catalogue refuses: the
// rest of the sentence is still applied. Returns the sentence with the white space around
// it removed.
std::string parse_expedition_packet(std::string_view sentence, ExpeditionDataStore& data_store,
                                    CommandSender* tcp_listener = nullptr,
                                    const LogHook& on_log = {},
                                    const RefusalHook& on_refused = {});

// Forgets which User channels were asked for and which were named.
void reset_channel_name_requests();

// Test seam: the clock the request rule reads. An empty Clock puts the wall clock back.
void set_channel_name_request_clock(Clock clock);

// Exclusive-or of the command from its leading "#" up to (not including) any "*".
std::string calculate_command_checksum(std::string_view command);
// Exclusive-or of every character of `data`, as two upper-case hex digits.
std::string calculate_checksum(std::string_view data);
// Checks the digits after the last "*" against the text before it (leading "#" left out).
bool verify_checksum(std::string_view sentence);

}  // namespace kv3
