#pragma once
// The simulator's command line: what it plays, how it is reached, and the names it gives.

#include <optional>
#include <string>
#include <vector>

#include "channel_names.h"
#include "log_replay.h"
#include "race_model.h"

namespace kv3::sim {

struct SimOptions {
  bool udp = false;
  std::string bind_address = "127.0.0.1";
  int port = 5010;             // TCP: listen port; UDP: the bridge's listen port
  std::string host = "127.0.0.1";  // UDP: the bridge's address
  int tx_port = 5011;          // UDP: the port the bridge sends its requests to

  std::optional<std::string> replay_file;
  ReplayPace pace;
  bool loop = false;
  double race_rate = 10.0;     // instrument sentences a second in the generated race
  RaceSettings race;

  std::optional<long long> count;     // stop after this many sentences
  std::optional<double> duration;     // stop after this many seconds
  bool wait_for_client = true;        // TCP: start playing when the first client connects

  ChannelNames names;
  std::string line_end = "\r\n";
  bool verbose = false;
  bool quiet = false;
  bool help = false;
};

// Reads the arguments (without the program name). On failure returns nothing and sets
// `error` to a one-line message naming the bad argument.
std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args,
                                            std::string* error);

// The text of --help.
std::string sim_usage();

}  // namespace kv3::sim
