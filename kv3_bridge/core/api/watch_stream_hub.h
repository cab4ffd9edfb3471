#pragma once
// Hands the watch object to every open event stream when the channel store changes: at
// most one event per stream per interval (later changes are folded into the next event),
// a comment line on a stream that has been quiet for the keep-alive time, a bounded
// buffer per stream (a few events' worth at least) beyond which a reader that does not keep
// up is dropped, and a limit on the streams open at once. Knows nothing of HTTP: a connection opens a stream and sends
// what it takes from it.
//
// Threads: open() and stop() from any thread; the store's writers only set a flag and wake
// the hub's own thread, which builds and appends the events. That thread starts with the
// first stream and sleeps without a timer while no stream is open.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/watch_stream.h"
#include "store/data_store.h"
#include "text/clock.h"

namespace kv3 {

struct WatchStreamOptions {
  std::size_t max_streams = 32;
  std::size_t max_streams_per_address = 8;  // from one client (the server counts them)
  double min_interval_seconds = 0.1;  // at most ten events a second per stream
  double keep_alive_seconds = 15.0;
  // What a stream may hold untaken: this, or a few events' worth when its events are larger.
  std::size_t max_buffered_bytes = 64 * 1024;
  // A stream whose bytes have waited this long without all of them written (a reader that
  // has stopped reading) is dropped, whether or not new events come.
  double max_undrained_seconds = 5.0;
  Clock wall = wall_clock();      // the events' "timestamp"
  Clock steady = steady_clock();  // intervals and keep-alives
  // False: no thread; the caller runs pump() (tests, with clocks of their own).
  bool own_thread = true;
};

class WatchStreamHub {
 public:
  explicit WatchStreamHub(ExpeditionDataStore& store, WatchStreamOptions options = {});
  // Stops: every stream ends.
  ~WatchStreamHub();
  WatchStreamHub(const WatchStreamHub&) = delete;
  WatchStreamHub& operator=(const WatchStreamHub&) = delete;

  // A new stream; its first event (the current watch object) follows at once. `channels`
  // as /watch/custom reads them, or absent for the whole watch object. Nothing when the
  // limit of open streams is reached or the hub has stopped.
  std::shared_ptr<WatchStream> open(std::optional<std::vector<std::string>> channels,
                                    WatchStream::Ready ready);
  // Ends every stream (each told through its ready callback) and refuses new ones.
  void stop();
  // Streams open now (those ended but not yet forgotten not counted).
  std::size_t open_count() const { return live_->load(); }

  // One round at the steady clock's time: new streams, changes, due events and keep-alives.
  // Returns when the next round is due, or nothing when only a change or a new stream can
  // make one. Run by the hub's own thread; without one, by the caller (one at a time).
  std::optional<double> pump();

  // What an event and a keep-alive look like on the wire.
  static std::string event_text(const std::string& json);
  static const std::string& keep_alive_text();
  // The first bytes of every stream: the browser's reconnection delay.
  static const std::string& preamble_text();

 private:
  struct Entry {
    std::shared_ptr<WatchStream> stream;
    bool dirty = true;  // the store changed since its last event (a new stream: no event yet)
    std::optional<double> last_event;
    double last_write = 0.0;
  };

  void on_store_changed();
  void run();
  void take_incoming(double now, bool& changed);
  bool due(const Entry& entry, double now) const;
  void send_events(double now, std::vector<WatchStream*>& ready);
  void check_connected(double now);
  void send_keep_alives(double now, std::vector<WatchStream*>& ready);
  std::optional<double> next_round() const;

  ExpeditionDataStore& store_;
  const WatchStreamOptions options_;
  const std::shared_ptr<std::atomic<std::size_t>> live_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  StoreChangeSignal::Id subscription_ = 0;

  // Guards what other threads hand to the hub's thread.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool woken_ = false;
  bool changed_ = false;
  std::vector<Entry> incoming_;
  std::thread thread_;

  // The hub's thread only (or the caller of pump()).
  std::vector<Entry> entries_;
  std::optional<double> connected_check_;  // when the last event's "connected" runs out
};

}  // namespace kv3
