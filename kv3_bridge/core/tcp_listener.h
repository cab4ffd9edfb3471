#pragma once
// The Expedition link, TCP client or UDP listener. Created, started and stopped on the GUI
// thread. Each running listener owns a receive thread and, in UDP mode, a send thread;
// both are owned by the listener object and joined by its destructor. stop() only signals
// and closes the socket, so it returns at once; the threads notice within moments (a
// blocked connect, receive or pause is woken) and then end. The object must therefore be
// kept until has_finished() is true or destroyed (the destructor waits for the threads).

#include <functional>
#include <memory>
#include <string>

#include "core/data_store.h"
#include "core/expedition_protocol.h"

namespace kv3 {

// (source, message): source is "INFO", "ERROR" or the sender's address.
using PacketCallback = std::function<void(const std::string& source, const std::string& message)>;

// Longest line kept while waiting for its line end; see tcp_listener.cpp for what happens
// beyond it.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

class TCPListener : public CommandSender {
 public:
  TCPListener(ExpeditionDataStore& data_store, PacketCallback on_packet);
  ~TCPListener() override;

  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // False (and nothing changes) when already running. Validates nothing.
  bool start(const std::string& host, int port, const std::string& protocol = "TCP",
             int tx_port = 0);
  void stop();
  bool send(const std::string& text);
  bool send_command(const std::string& command) override;
  bool is_running() const;
  // True once stop() was called and both threads have ended (or none was started).
  bool has_finished() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kv3
