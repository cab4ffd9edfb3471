#pragma once
// Feeds every open Signal K stream from the model: the hello and the cached values when a
// stream opens, then deltas of what each client subscribed to, as the store changes and as
// periods fall due. Knows nothing of WebSocket: a session opens a client, hands it the
// client's messages and writes what it takes from it.
//
// Coalescing: while a client's last message is still being written, nothing more is built
// for it; what changes meanwhile goes in its next delta with the newest values. A delta is
// serialised once per round for all clients due the same values and its text shared
// between them, never copied. A client
// whose write has not ended within the write time-out, or whose queue of other messages
// (replies to its puts) outgrows the bound, is dropped; neither slows the store or the
// other clients. Beyond the limit of clients, open() refuses.
//
// Threads: open(), the client's calls and stop() from any thread. A change of the store
// is served by the writer's own thread when the hub is idle and its last round began at
// least MIN_WRITER_ROUND_GAP_SECONDS ago (a sentence at race pace: no thread is woken for
// it, one hop less between sentence and delta); otherwise, and for periods, time-outs and
// finished writes, by the hub's own thread. Rounds never overlap.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "signalk/signalk_model_cache.h"
#include "signalk/signalk_subscription.h"
#include "store/data_store.h"
#include "text/clock.h"

namespace kv3::signalk {

struct StreamHubOptions {
  std::size_t max_clients = 64;
  std::size_t max_queued_bytes = 256 * 1024;
  double write_timeout_seconds = 5.0;
  std::string program_version;
  Clock wall = wall_clock();
  Clock steady = steady_clock();
  bool own_thread = true;  // false: the caller runs pump() (tests)
};

// A writer serves a change itself only this long after the last round began: a flood of
// sentences leaves the rounds to the hub's thread instead of slowing the link.
inline constexpr double MIN_WRITER_ROUND_GAP_SECONDS = 0.005;

// What the stream's URL asked for.
struct StreamRequest {
  bool subscribe_all = true;  // ?subscribe=self (the default) or all; false for none
  bool send_cached_values = true;
  bool send_meta = false;  // ?sendMeta=all
};

// Why a client's stream ended.
enum class ClientEnd { open, closed, too_slow, stopped };

class StreamHub;

// A message as queued and written: one text shared by every client it goes to. Read-only,
// so any thread may hold and read it.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text)
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as the text
  std::size_t size() const { return str().size(); }
  bool empty() const { return !text_; }

 private:
  static const std::string& empty_text();
  std::shared_ptr<const std::string> text_;
};

// One stream's side of the hub, shared by the hub and the session.
class StreamClient {
 public:
  using Ready = std::function<void()>;

  // A text message from the client; ignored unless it is a subscribe, unsubscribe or put.
  void receive(std::string_view text);
  // Everything queued for the client, as separate messages; the client counts as writing
  // until written() (nothing new is built for it meanwhile).
  std::vector<SharedText> take();
  void written();
  // The session is done with it (the client left or the server stops). Once it returns,
  // the ready callback is never called again and has been destroyed (it may hold what
  // the server owns).
  void close();
  ClientEnd end_reason() const;
  std::uint64_t messages_taken() const { return taken_.load(); }

  StreamClient(std::weak_ptr<StreamHub> hub, std::shared_ptr<std::atomic<std::size_t>> live,
               std::string self_urn, StreamRequest request, Ready ready, Clock steady);

 private:
  friend class StreamHub;
  // Calls the ready callback, unless the session has closed.
  void tell_ready();
  // Hub side, with mutex_ held.
  void queue_unlocked(SharedText message);
  // The first end counts the client out of the hub's open streams.
  void end_unlocked(ClientEnd reason);

  const std::weak_ptr<StreamHub> hub_;
  const std::shared_ptr<std::atomic<std::size_t>> live_;
  const std::string self_urn_;
  const StreamRequest request_;
  const Clock steady_;
  std::mutex ready_mutex_;  // held while the callback runs and while close() drops it
  Ready ready_;
  std::atomic<std::uint64_t> taken_{0};

  mutable std::mutex mutex_;
  ClientSubscriptions subscriptions_;
  std::vector<SharedText> queue_;
  std::size_t queued_bytes_ = 0;
  bool started_ = false;  // the URL's sendCachedValues applied
  bool writing_ = false;
  // A round passed it by (while it was writing, or had the hello or a reply unwritten):
  // written() wakes the hub for it. Otherwise a finished write wakes nobody (the round that
  // built the last delta knew when the next is due; replies the session takes itself).
  bool passed_by_ = false;
  double write_started_ = 0.0;
  std::set<std::string> meta_sent_;
  ClientEnd end_ = ClientEnd::open;
};

class StreamHub : public std::enable_shared_from_this<StreamHub> {
 public:
  // Made through create(): clients hold a weak pointer to wake it.
  static std::shared_ptr<StreamHub> create(ExpeditionDataStore& store,
                                           std::shared_ptr<ModelCache> models,
                                           StreamHubOptions options = {});
  ~StreamHub();
  StreamHub(const StreamHub&) = delete;
  StreamHub& operator=(const StreamHub&) = delete;

  // A new stream: the hello follows at once. Nothing beyond the limit or after stop().
  std::shared_ptr<StreamClient> open(StreamRequest request, StreamClient::Ready ready);
  // Ends every stream (each told through its ready callback) and refuses new ones.
  void stop();
  std::size_t open_count() const { return live_->load(); }

  // One round: new streams, the model if the store changed, what is due for each client.
  // Returns when the next round is due, or nothing when only an event can make one.
  std::optional<double> pump();
  // Something a round must look at has happened (a client's message, a finished write).
  void wake();
  // The store has changed (called on the writer's thread): a round now on this thread
  // when the hub is idle and the last round is not too recent, else wake().
  void store_changed();

  StreamHub(ExpeditionDataStore& store, std::shared_ptr<ModelCache> models,
            StreamHubOptions options);

 private:
  void start_thread();
  void run();
  // Waits until woken, stopped or the next round falls due; false when stopped.
  bool wait_for_round();
  // One round, with round_mutex_ held; tells the hub's thread when the next is due.
  std::optional<double> round_locked();
  // The deltas built in one round: for clients that follow everything by the watermark they
  // had, for the others by the leaves they are due. Clients alike share one text.
  struct SharedDeltas {
    std::unordered_map<std::uint64_t, SharedText> by_watermark;
    std::map<std::vector<const Leaf*>, SharedText> by_leaves;
  };
  std::optional<double> serve(StreamClient& client, const ModelCache::Entry& model, double now,
                              SharedDeltas& shared, std::vector<StreamClient*>& ready);

  ExpeditionDataStore& store_;
  const std::shared_ptr<ModelCache> models_;
  const StreamHubOptions options_;
  const std::shared_ptr<std::atomic<std::size_t>> live_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  StoreChangeSignal::Id subscription_ = 0;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool woken_ = false;
  std::optional<double> next_round_;  // when the last round said the next is due
  bool next_round_moved_ = false;     // earlier than the hub's thread waits for
  std::vector<std::shared_ptr<StreamClient>> incoming_;
  std::thread thread_;

  // Held for a whole round (on the hub's thread or a writer's), and by stop().
  std::mutex round_mutex_;
  double last_round_ = -1e300;  // when the last round began
  std::vector<std::shared_ptr<StreamClient>> clients_;
};

}  // namespace kv3::signalk
