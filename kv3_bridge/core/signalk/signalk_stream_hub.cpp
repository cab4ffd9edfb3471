/*
 * Runs the rounds that turn store changes into messages queued for stream clients. open() leaves a
 * client in incoming_; the next round moves it to clients_, fetches one model and has serve()
 * queue what each client is due. A client with messages is told through its ready callback,
 * collects them with take() and reports written(), which asks for a new round if one passed it by.
 * Locks are taken in the order round_mutex_, then wake_mutex_ or a client's mutex_, and callbacks
 * run with no client's mutex_ held.
 */
#include "signalk/signalk_stream_hub.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "signalk/signalk_documents.h"

namespace kv3::signalk {

const std::string& SharedText::empty_text() {
  static const std::string empty;
  return empty;
}

StreamClient::StreamClient(std::weak_ptr<StreamHub> hub,
                           std::shared_ptr<std::atomic<std::size_t>> live, std::string self_urn,
                           StreamRequest request, Ready ready, Clock steady)
    : hub_(std::move(hub)),
      live_(std::move(live)),
      self_urn_(std::move(self_urn)),
      request_(request),
      steady_(std::move(steady)),
      ready_(std::move(ready)),
      subscriptions_(request.subscribe_all) {}

void StreamClient::receive(std::string_view text) {
  // Parsed before the lock is taken, so a long message does not hold up a round that is serving
  // this client.
  ClientMessage message = read_client_message(text, self_urn_);
  if (message.kind == ClientMessage::Kind::ignored) return;
  bool tell = false;
  {
    std::lock_guard guard(mutex_);
    if (end_ != ClientEnd::open) return;
    switch (message.kind) {
      case ClientMessage::Kind::subscribe: subscriptions_.subscribe(message.subscribe); break;
      case ClientMessage::Kind::unsubscribe: subscriptions_.unsubscribe(message.unsubscribe); break;
      case ClientMessage::Kind::put:
        queue_unlocked(SharedText(put_refusal(message.request_id)));
        // During a write nobody is told; the reply stays queued for the next take().
        tell = !writing_;
        break;
      case ClientMessage::Kind::ignored: break;
    }
  }
  // Called after mutex_ is released, because a callback that calls take() would lock it again.
  if (tell) tell_ready();
  if (auto hub = hub_.lock()) hub->wake();
}

std::vector<SharedText> StreamClient::take() {
  std::vector<SharedText> out;
  {
    std::lock_guard guard(mutex_);
    out.swap(queue_);
    queued_bytes_ = 0;
    // An empty take does not count as a write, so no written() has to follow it.
    if (!out.empty()) {
      writing_ = true;
      write_started_ = steady_();
    }
  }
  taken_ += out.size();
  return out;
}

void StreamClient::written() {
  bool passed_by = false;
  {
    std::lock_guard guard(mutex_);
    writing_ = false;
    passed_by = std::exchange(passed_by_, false);
  }
  if (!passed_by) return;
  if (auto hub = hub_.lock()) hub->wake();
}

void StreamClient::close() {
  {
    std::lock_guard guard(mutex_);
    end_unlocked(ClientEnd::closed);
  }
  {
    // Waits for a callback running on another thread. The callback must not call close() itself:
    // tell_ready() holds this mutex while it runs, and the same thread cannot lock it twice.
    std::lock_guard guard(ready_mutex_);
    ready_ = nullptr;  // destroyed here, while no call of it can be running
  }
  // The next round drops the ended client from clients_.
  if (auto hub = hub_.lock()) hub->wake();
}

void StreamClient::tell_ready() {
  std::lock_guard guard(ready_mutex_);
  if (ready_) ready_();
}

ClientEnd StreamClient::end_reason() const {
  std::lock_guard guard(mutex_);
  return end_;
}

void StreamClient::queue_unlocked(SharedText message) {
  if (end_ != ClientEnd::open || message.empty()) return;
  queued_bytes_ += message.size();
  queue_.push_back(std::move(message));
}

void StreamClient::end_unlocked(ClientEnd reason) {
  // The first reason stays: a client dropped as too_slow still reports that after close(), and
  // live_ goes down once.
  if (end_ != ClientEnd::open) return;
  end_ = reason;
  queue_.clear();
  queued_bytes_ = 0;
  live_->fetch_sub(1);
}

std::shared_ptr<StreamHub> StreamHub::create(ExpeditionDataStore& store,
                                             std::shared_ptr<ModelCache> models,
                                             StreamHubOptions options) {
  auto hub = std::make_shared<StreamHub>(store, std::move(models), std::move(options));
  // Not done in the constructor, where weak_from_this() would still give an empty pointer.
  hub->start_thread();
  return hub;
}

StreamHub::StreamHub(ExpeditionDataStore& store, std::shared_ptr<ModelCache> models,
                     StreamHubOptions options)
    : store_(store), models_(std::move(models)), options_(std::move(options)) {}

void StreamHub::start_thread() {
  // Without a stream nothing is woken (the first stream's round rearms the signal).
  subscription_ = store_.changes().subscribe([weak = weak_from_this()] {
    if (auto hub = weak.lock(); hub && hub->open_count() > 0) hub->store_changed();
  });
  if (options_.own_thread) thread_ = std::thread([this] { run(); });
}

StreamHub::~StreamHub() {
  stop();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<StreamClient> StreamHub::open(StreamRequest request, StreamClient::Ready ready) {
  std::size_t live = live_->load();
  do {
    // The slot is reserved before the client is made, so two calls cannot both get the last one.
    // With 63 of 64 open, one call raises the count to 64; the other's exchange fails, reloads
    // live as 64 and returns nullptr.
    if (live >= options_.max_clients) return nullptr;
  } while (!live_->compare_exchange_weak(live, live + 1));
  auto client = std::make_shared<StreamClient>(weak_from_this(), live_, models_->self_urn(),
                                               request, std::move(ready), options_.steady);
  {
    std::lock_guard guard(client->mutex_);
    // Queued before the client enters incoming_, so no round can put a delta ahead of the hello.
    client->queue_unlocked(
        SharedText(hello_message(models_->self_urn(), options_.program_version, options_.wall())));
  }
  {
    std::lock_guard guard(wake_mutex_);
    if (stopped_) {
      // The caller never sees this client, so no end_unlocked() will give its slot back.
      live_->fetch_sub(1);
      return nullptr;
    }
    incoming_.push_back(client);
    woken_ = true;
  }
  wake_.notify_one();
  return client;
}

void StreamHub::wake() {
  {
    std::lock_guard guard(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void StreamHub::stop() {
  std::vector<std::shared_ptr<StreamClient>> all;
  {
    std::lock_guard guard(wake_mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake_.notify_one();
  // Once this returns no writer is in a round, nor will one start one.
  store_.changes().unsubscribe(subscription_);
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
  {
    std::lock_guard round(round_mutex_);
    std::lock_guard guard(wake_mutex_);
    // Clients that no round has picked up yet must be ended and told as well.
    all.swap(incoming_);
    all.insert(all.end(), clients_.begin(), clients_.end());
    clients_.clear();
  }
  for (const auto& client : all) {
    {
      std::lock_guard guard(client->mutex_);
      client->end_unlocked(ClientEnd::stopped);
    }
    client->tell_ready();
  }
}

void StreamHub::store_changed() {
  // try_lock keeps the writer from waiting for a round on another thread; that case, like a hub
  // without its own thread, ends in wake().
  if (options_.own_thread && round_mutex_.try_lock()) {
    std::lock_guard round(round_mutex_, std::adopt_lock);
    // last_round_ is read under round_mutex_. A change 2 ms after the last round began goes to
    // wake(), one 8 ms after is served here, and the first passes because last_round_ starts at
    // -1e300.
    if (options_.steady() - last_round_ >= MIN_WRITER_ROUND_GAP_SECONDS) {
      round_locked();
      return;
    }
  }
  wake();
}

void StreamHub::run() {
  while (wait_for_round()) {
    std::lock_guard round(round_mutex_);
    round_locked();
  }
}

bool StreamHub::wait_for_round() {
  std::unique_lock lock(wake_mutex_);
  const auto woken = [this] { return woken_ || stopped_ || next_round_moved_; };
  while (!woken_ && !stopped_) {
    // Cleared under the lock before next_round_ is read, so a later move to an earlier time ends
    // the wait and the loop works out the new one.
    next_round_moved_ = false;
    if (!next_round_) {
      wake_.wait(lock, woken);
      continue;
    }
    const double wait = *next_round_ - options_.steady();
    if (wait <= 0) break;
    if (!wake_.wait_for(lock, std::chrono::duration<double>(wait), woken)) break;  // due
  }
  // Wakes that came together are served by the one round that follows.
  woken_ = false;
  return !stopped_;
}

std::optional<double> StreamHub::pump() {
  std::lock_guard round(round_mutex_);
  return round_locked();
}

std::optional<double> StreamHub::round_locked() {
  {
    std::lock_guard guard(wake_mutex_);
    if (stopped_) return std::nullopt;
    for (auto& client : incoming_) clients_.push_back(std::move(client));
    incoming_.clear();
  }
  // Must come before the model is fetched: a change between the two would otherwise be in neither
  // this model nor a later round.
  store_.changes().rearm();  // any change from here on asks for the next round
  const double now = options_.steady();
  last_round_ = now;
  std::optional<double> next;
  std::vector<StreamClient*> ready;
  if (!clients_.empty()) {
    const std::shared_ptr<const ModelCache::Entry> model = models_->current();
    // Lives for one round, since its leaf pointers belong to this round's model.
    SharedDeltas shared;
    for (const auto& client : clients_) {
      const auto at = serve(*client, *model, now, shared, ready);
      if (at && (!next || *at < *next)) next = at;
    }
  }
  // The raw pointers hold because clients_ still owns the clients until the pruning below.
  // round_mutex_ is held here, so a callback must not call pump() or stop().
  for (StreamClient* client : ready) client->tell_ready();
  std::erase_if(clients_, [](const std::shared_ptr<StreamClient>& client) {
    std::lock_guard guard(client->mutex_);
    return client->end_ != ClientEnd::open;
  });
  {
    // The hub's thread waits for the newest round's answer; woken only when it must wake
    // sooner than it would.
    std::lock_guard guard(wake_mutex_);
    // If the hub's thread waits for 12.0, a new time of 11.8 wakes it. A time of 12.5 does not,
    // and at worst the thread runs a round early.
    const bool sooner = next && (!next_round_ || *next < *next_round_);
    next_round_ = next;
    next_round_moved_ = next_round_moved_ || sooner;
    if (!sooner) return next;
  }
  wake_.notify_one();
  return next;
}

// What one client is due, with its lock held; when it is next due.
std::optional<double> StreamHub::serve(StreamClient& client, const ModelCache::Entry& model,
                                       double now, SharedDeltas& shared,
                                       std::vector<StreamClient*>& ready) {
  std::lock_guard guard(client.mutex_);
  if (client.end_ != ClientEnd::open) return std::nullopt;
  if (client.writing_) {
    // A write begun at 100.0 with the default 5 seconds ends the stream in a round at 105.0 or
    // later. Returning the limit makes that round come even if the store stays still.
    const double limit = client.write_started_ + options_.write_timeout_seconds;
    if (now >= limit) {
      client.end_unlocked(ClientEnd::too_slow);
      // Its queue is empty now, but the session must still hear that the stream has ended.
      ready.push_back(&client);
      return std::nullopt;
    }
    client.passed_by_ = true;  // looked at again when its write ends
    return limit;              // or when the time-out runs out
  }
  // Measured before this round adds its own delta; exactly max_queued_bytes still passes.
  if (client.queued_bytes_ > options_.max_queued_bytes) {
    client.end_unlocked(ClientEnd::too_slow);
    ready.push_back(&client);
    return std::nullopt;
  }
  if (!client.started_) {
    client.started_ = true;
    // The values in this first model count as sent, so only later changes go out.
    if (!client.request_.send_cached_values) client.subscriptions_.mark_sent(model.model, now);
  }
  // Something unwritten (the hello, a reply) goes first: what is due waits for the round
  // the end of its write asks for.
  if (!client.queue_.empty()) client.passed_by_ = true;
  // Clients that follow everything from the same watermark are due the same leaves, so the first
  // one builds the text and the others reuse it. sendMeta keeps a client out, because its meta
  // message needs its own list of due leaves.
  if (client.queue_.empty() && client.subscriptions_.follows_everything() &&
      !client.request_.send_meta) {
    const std::uint64_t seen = client.subscriptions_.watermark();
    auto [it, made] = shared.by_watermark.try_emplace(seen);
    if (made) {
      it->second = SharedText(
          delta_message(model.self_urn, client.subscriptions_.take_due(model.model, now)));
    } else {
      client.subscriptions_.mark_sent(model.model, now);  // what the shared text carries
    }
    // An empty text is dropped here, so a client with nothing due is not told.
    client.queue_unlocked(it->second);
  } else if (client.queue_.empty()) {
    // Nothing waits unwritten: build what is due (else it waits, and coalesces).
    std::vector<const Leaf*> due = client.subscriptions_.take_due(model.model, now);
    if (client.request_.send_meta) {
      std::vector<const Leaf*> fresh;
      for (const Leaf* leaf : due) {
        // insert() succeeds once per path, so a leaf's meta goes out once per stream, queued ahead
        // of the first delta that carries its value.
        if (client.meta_sent_.insert(leaf->path).second) fresh.push_back(leaf);
      }
      client.queue_unlocked(SharedText(meta_message(model.self_urn, fresh, options_.wall())));
    }
    if (!due.empty()) {
      // The list of leaf pointers is the key, so clients share a text only when due the same
      // leaves in the same order. The list is moved into the map, hence the message is built from
      // it->first.
      auto [it, made] = shared.by_leaves.try_emplace(std::move(due));
      if (made) it->second = SharedText(delta_message(model.self_urn, it->first));
      client.queue_unlocked(it->second);
    }
  }
  // Also covers a hello or reply still waiting, so its session is told again in each round until
  // it takes it.
  if (!client.queue_.empty()) ready.push_back(&client);
  return client.subscriptions_.next_due(model.model, now);
}

}  // namespace kv3::signalk
