#pragma once
// What a Bridge tells whoever shows it (the window's consoles and Statistics panel, the
// headless service's log). Called on the Bridge's own threads, several at once: the thread
// that starts and stops it, the link's thread (one per Start) and the watch API's
// request threads. Every call must return at once and must not call back into the Bridge.

#include <string>

namespace kv3 {

class BridgeEvents {
 public:
  virtual ~BridgeEvents() = default;
  // A line of the bridge's own for the Rx console ("Connecting to Expedition at ...").
  virtual void log_line(const std::string& message) = 0;
  // A report of the link: `source` is "INFO", "ERROR" or the sender's address, `message`
  // the event's text or the received sentence. Shown as "[{source}] {message}".
  virtual void link_report(const std::string& source, const std::string& message) = 0;
  // A line of the watch API for the Tx console (a request line, or the body it answered).
  virtual void request_line(const std::string& line) = 0;
  // Whether request_line() shows anything at this moment (the Tx console open and running):
  // when not, the lines are never built. Must be cheap: it is asked for every answer.
  virtual bool shows_request_lines() const { return true; }
  // What the Statistics panel shows (the store's channel count, the request statistics'
  // interval text and channels sent) may have changed.
  virtual void statistics_changed() = 0;
  // Bridge::run_state() or Bridge::link_messages() may have changed (the first sentence of
  // a Start, a link report). A log may ignore it.
  virtual void run_state_changed() {}
};

}  // namespace kv3
