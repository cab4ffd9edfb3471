#pragma once
// The simulator as Expedition in UDP mode: sends datagrams to the bridge's listen port and
// receives the bridge's requests on its own port (Expedition's receive port), answering
// each to the address it came from. One network thread, owned by the peer, does all socket
// work; the public calls may come from any thread.

#include <memory>
#include <string>
#include <vector>

#include "sim_link.h"

namespace kv3::sim {

class SimUdpPeer {
 public:
  explicit SimUdpPeer(LineHandler on_line = {}, EventHandler on_event = {});
  ~SimUdpPeer();
  SimUdpPeer(const SimUdpPeer&) = delete;
  SimUdpPeer& operator=(const SimUdpPeer&) = delete;

  // Binds `bind_address`:`listen_port` (0 picks a free port) for the requests and aims the
  // data at `bridge_host`:`bridge_port`. False, with the reason, on failure.
  bool start(const std::string& bind_address, int listen_port, const std::string& bridge_host,
             int bridge_port, std::string* error = nullptr);
  void stop();
  int local_port() const;

  // Queues one datagram holding exactly these bytes for the bridge.
  void send_datagram(std::string bytes);
  std::size_t datagrams_sent() const;
  std::vector<ReceivedLine> received_lines() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv3::sim
