#include "api/watch_stream_hub.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <utility>

#include "api/api_json_writer.h"

namespace kv3 {
namespace {

// A little past the moment the store stops reading "connected", so that the status read
// then has turned (the store's clock and the hub's may differ by a hair).
constexpr double CONNECTED_CHECK_MARGIN_SECONDS = 0.05;

std::chrono::steady_clock::time_point steady_time_point(double seconds) {
  using namespace std::chrono;
  return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(seconds)));
}

// When a status that reads "connected" stops doing so, if nothing is stored meanwhile.
std::optional<double> connected_runs_out(double now, const StatusRecord& status) {
  if (!status.connected || !status.seconds_since_update) return std::nullopt;
  return now + (CONNECTED_SECONDS - *status.seconds_since_update) + CONNECTED_CHECK_MARGIN_SECONDS;
}

// The streams that ask for the same channels share one body.
using BodyKey = std::optional<std::vector<std::string>>;

}  // namespace

WatchStreamHub::WatchStreamHub(ExpeditionDataStore& store, WatchStreamOptions options)
    : store_(store), options_(std::move(options)) {
  subscription_ = store_.changes().subscribe([this] { on_store_changed(); });
}

WatchStreamHub::~WatchStreamHub() { stop(); }

std::string WatchStreamHub::event_text(const std::string& json) {
  std::string text;
  text.reserve(json.size() + 8);
  text += "data: ";
  text += json;
  text += "\n\n";
  return text;
}

const std::string& WatchStreamHub::keep_alive_text() {
  static const std::string text = ": keep-alive\n\n";
  return text;
}

const std::string& WatchStreamHub::preamble_text() {
  static const std::string text = "retry: 1000\n\n";
  return text;
}

std::shared_ptr<WatchStream> WatchStreamHub::open(
    std::optional<std::vector<std::string>> channels, WatchStream::Ready ready) {
  std::lock_guard lock(wake_mutex_);
  if (stopped_ || live_->load() >= options_.max_streams) return nullptr;
  live_->fetch_add(1);
  auto stream = std::make_shared<WatchStream>(std::move(channels), options_.max_buffered_bytes,
                                              std::move(ready), live_);
  Entry entry;
  entry.stream = stream;
  incoming_.push_back(std::move(entry));
  woken_ = true;
  if (options_.own_thread && !thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
  return stream;
}

void WatchStreamHub::stop() {
  {
    std::lock_guard lock(wake_mutex_);
    if (stopped_) return;
    stopped_ = true;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  store_.changes().unsubscribe(subscription_);
  // The hub's thread has ended: its streams are this thread's now.
  std::vector<Entry> all = std::move(entries_);
  {
    std::lock_guard lock(wake_mutex_);
    for (Entry& entry : incoming_) all.push_back(std::move(entry));
    incoming_.clear();
  }
  for (const Entry& entry : all) {
    if (entry.stream->end(StreamEnd::hub_stopped)) entry.stream->notify_ready();
  }
}

void WatchStreamHub::on_store_changed() {
  // Nobody listens: the notice stays pending, so the writers pay nothing more until a
  // stream opens (its first event reads the store anyway).
  if (live_->load() == 0) return;
  std::lock_guard lock(wake_mutex_);
  changed_ = true;
  woken_ = true;
  wake_.notify_one();
}

void WatchStreamHub::run() {
  std::optional<double> next;
  std::unique_lock lock(wake_mutex_);
  while (!stopped_) {
    const auto woken = [this] { return stopped_ || woken_; };
    if (next) {
      wake_.wait_until(lock, steady_time_point(*next), woken);
    } else {
      wake_.wait(lock, woken);
    }
    if (stopped_) break;
    lock.unlock();
    next = pump();
    lock.lock();
  }
}

std::optional<double> WatchStreamHub::pump() {
  const double now = options_.steady();
  bool changed = false;
  take_incoming(now, changed);
  std::erase_if(entries_, [](const Entry& entry) { return entry.stream->ended(); });
  if (changed) {
    for (Entry& entry : entries_) entry.dirty = true;
  }
  if (connected_check_ && now >= *connected_check_) check_connected(now);

  std::vector<WatchStream*> ready;
  send_events(now, ready);
  send_keep_alives(now, ready);
  // Told outside every lock: the connections may call back into their streams.
  for (WatchStream* stream : ready) stream->notify_ready();
  std::erase_if(entries_, [](const Entry& entry) { return entry.stream->ended(); });
  return next_round();
}

void WatchStreamHub::take_incoming(double now, bool& changed) {
  std::lock_guard lock(wake_mutex_);
  changed = std::exchange(changed_, false);
  woken_ = false;
  for (Entry& entry : incoming_) {
    entry.last_write = now;
    entries_.push_back(std::move(entry));
  }
  incoming_.clear();
}

bool WatchStreamHub::due(const Entry& entry, double now) const {
  return entry.dirty &&
         (!entry.last_event || now >= *entry.last_event + options_.min_interval_seconds);
}

void WatchStreamHub::send_events(double now, std::vector<WatchStream*>& ready) {
  if (std::none_of(entries_.begin(), entries_.end(),
                   [&](const Entry& entry) { return due(entry, now); })) {
    return;
  }
  // Armed before the store is read: a change from now on is heard, even one that lands
  // while the snapshot is taken.
  store_.changes().rearm();
  const ChannelSnapshot snapshot = store_.get_all_channels();
  const StatusRecord status = store_.get_status();
  const double timestamp = options_.wall();
  std::map<BodyKey, std::string> bodies;
  for (Entry& entry : entries_) {
    if (!due(entry, now)) continue;
    const BodyKey& key = entry.stream->channels();
    auto body = bodies.find(key);
    if (body == bodies.end()) {
      const api_json::WatchBody json =
          key ? api_json::write_custom_watch_object(snapshot, status, timestamp, *key)
              : api_json::write_watch_object(snapshot, status, timestamp);
      body = bodies.emplace(key, event_text(json.text)).first;
    }
    std::string bytes = entry.last_event ? std::string() : preamble_text();
    bytes += body->second;
    entry.stream->append(bytes, true);  // ended (too slow) when it cannot take it
    entry.dirty = false;
    entry.last_event = now;
    entry.last_write = now;
    ready.push_back(entry.stream.get());
  }
  connected_check_ = connected_runs_out(now, status);
}

// Nothing is stored any more, so no change will tell the streams that the feed stopped:
// once "connected" has run out, every stream gets one more event that says so.
void WatchStreamHub::check_connected(double now) {
  const StatusRecord status = store_.get_status();
  connected_check_ = connected_runs_out(now, status);
  if (!status.connected) {
    for (Entry& entry : entries_) entry.dirty = true;
  }
}

void WatchStreamHub::send_keep_alives(double now, std::vector<WatchStream*>& ready) {
  for (Entry& entry : entries_) {
    if (now < entry.last_write + options_.keep_alive_seconds) continue;
    entry.stream->append(keep_alive_text(), false);
    entry.last_write = now;
    ready.push_back(entry.stream.get());
  }
}

std::optional<double> WatchStreamHub::next_round() const {
  if (entries_.empty()) return std::nullopt;
  double next = std::numeric_limits<double>::infinity();
  for (const Entry& entry : entries_) {
    if (entry.dirty) {
      next = std::min(next, entry.last_event ? *entry.last_event + options_.min_interval_seconds
                                             : options_.steady());
    }
    next = std::min(next, entry.last_write + options_.keep_alive_seconds);
  }
  if (connected_check_) next = std::min(next, *connected_check_);
  return next;
}

}  // namespace kv3
