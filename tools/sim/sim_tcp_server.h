#pragma once
// The simulator as Expedition's TCP server: accepts any number of clients (the bridge),
// sends every one of them the same bytes and answers the lines they send. One network
// thread, owned by the server, does all socket work; the public calls may come from any
// thread and only hand work to it.

#include <memory>
#include <string>
#include <vector>

#include "sim_link.h"

namespace kv3::sim {

class SimTcpServer {
 public:
  explicit SimTcpServer(LineHandler on_line = {}, EventHandler on_event = {});
  ~SimTcpServer();
  SimTcpServer(const SimTcpServer&) = delete;
  SimTcpServer& operator=(const SimTcpServer&) = delete;

  // Listens on the address and port (0 picks a free port) and starts the network thread.
  // False, with the reason, when the port cannot be opened.
  bool start(const std::string& bind_address, int port, std::string* error = nullptr);
  // Closes every connection and the listening socket, and waits for the network thread.
  void stop();
  int port() const;

  // Queues these bytes, exactly as given, for every connected client. A client connecting
  // later does not get them.
  void send_raw(std::string bytes);
  // Closes every client connection (as Expedition does when it quits); keeps listening.
  void close_clients();

  std::size_t client_count() const;
  std::size_t accepted_count() const;
  // Every line received from any client so far, in arrival order.
  std::vector<ReceivedLine> received_lines() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv3::sim
