/*
 * Turns the link's public calls into calls on one session object, which start() builds for the
 * chosen protocol and runs on a thread of its own. A start goes in fixed order: refuse if running,
 * join the previous thread, build the session, open it, launch the thread. The other calls forward
 * to the current session and have a set answer when there is none.
 */
#include "link/expedition_link.h"

#include <system_error>
#include <utility>

#include "link/link_session.h"
#include "link/tcp_link_session.h"
#include "link/udp_link_session.h"
#include "text/ascii.h"

namespace kv3 {

ExpeditionLink::ExpeditionLink(ExpeditionInterpreter& interpreter, PacketCallback on_packet,
                               LinkTimings timings)
    : interpreter_(interpreter), on_packet_(std::move(on_packet)), timings_(timings) {}

ExpeditionLink::~ExpeditionLink() {
  // Must come before join(), which blocks until the session's run() returns.
  stop();
  join();
}

bool ExpeditionLink::start(const std::string& host, int port, const std::string& protocol,
                           int tx_port) {
  if (is_running()) return false;
  // Restarting from inside the link's own callback would leave its thread to join itself.
  if (session_ && session_->is_own_thread()) return false;
  join();  // of an earlier Start: it was told to stop and ends at once
  // A tx_port of 0 falls back to port: 5010 with 0 gives 5010 twice, 5010 with 5011 keeps both.
  LinkTarget target{host, port, tx_port == 0 ? port : tx_port};
  if (to_ascii_upper(protocol) == "UDP") {
    session_ = std::make_unique<UdpLinkSession>(interpreter_, on_packet_, timings_,
                                                std::move(target));
  } else {
    session_ = std::make_unique<TcpLinkSession>(interpreter_, on_packet_, timings_,
                                                std::move(target));
  }
  session_->open();
  try {
    // The lambda holds a bare pointer, so session_ must stay in place until this thread is joined.
    thread_ = std::thread([session = session_.get()] { session->run(); });
  } catch (const std::system_error&) {
    session_->stop();  // nothing ran: the session goes with its queued handlers
    // With session_ null again, is_running() and send() answer false and has_finished() true.
    session_.reset();
    return false;
  }
  return true;
}

// Joins before freeing the session, which run() uses until it returns; without a thread it only
// clears session_.
void ExpeditionLink::join() {
  if (thread_.joinable()) thread_.join();
  session_.reset();
}

void ExpeditionLink::stop() {
  if (session_) session_->stop();
}

bool ExpeditionLink::send(const std::string& text) {
  return session_ && session_->send(text);
}

bool ExpeditionLink::send_command(const std::string& command) {
  return session_ && session_->send_command(command);
}

bool ExpeditionLink::is_running() const { return session_ && session_->is_running(); }

bool ExpeditionLink::has_finished() const {
  return !session_ || (!session_->is_running() && session_->has_finished());
}

}  // namespace kv3
