#pragma once
// What the simulator's two network ends share: the hook that answers a received line and
// the record of every line received.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kv3::sim {

// Called on the network thread for every non-empty line received (line end removed);
// returns the reply to send back (without line end), or nothing.
using LineHandler = std::function<std::optional<std::string>(const std::string& line)>;
// Called on the network thread for each connection, disconnection and error, for display.
using EventHandler = std::function<void(const std::string& event)>;

struct ReceivedLine {
  std::string line;
  std::string sender;  // "address:port"
  std::chrono::steady_clock::time_point at;
};

}  // namespace kv3::sim
