/*
 * Turns a client's JSON text into a subscribe, unsubscribe or put request, keeps the
 * subscriptions, and picks the leaves of a model that are due. While a client follows everything,
 * one watermark is compared with the leaves' revisions; otherwise each path has a sent record,
 * which `due` weighs by the newest matching subscription. The first subscribe or unsubscribe ends
 * the watermark mode for good. Slots cache pointers into `subscriptions_` and `sent_`, so changing
 * either outside `take_due` needs `forget_slots`. `take_due` records what it returns as sent, and
 * `next_due` then tells when to look again.
 */
#include "signalk/signalk_subscription.h"

#include <algorithm>
#include <cmath>

namespace kv3::signalk {
namespace {

// A non-finite period becomes 1 s before the clamp, since `std::clamp` would let a NaN through;
// zero or a negative one becomes 0.05 s.
double clamp_period(double seconds) {
  if (!std::isfinite(seconds)) return 1.0;
  return std::clamp(seconds, MIN_PERIOD_SECONDS, MAX_PERIOD_SECONDS);
}

// Milliseconds as a client sends them, to seconds; `fallback` when missing or not a number.
double milliseconds(const Json& entry, const char* key, double fallback) {
  const auto it = entry.find(key);
  // `fallback` is already in seconds and is not divided: 200 gives 0.2, a missing period gives the
  // caller's 1.0. Ranges are the caller's to check.
  if (it == entry.end() || !it->is_number()) return fallback;
  return it->get<double>() / 1000.0;
}

// An unknown or differently cased name counts as ideal; it does not reject the entry.
Policy read_policy(const Json& entry) {
  const auto it = entry.find("policy");
  if (it == entry.end() || !it->is_string()) return Policy::ideal;
  const auto& text = it->get_ref<const std::string&>();
  if (text == "instant") return Policy::instant;
  if (text == "fixed") return Policy::fixed;
  return Policy::ideal;
}

std::optional<std::string> read_path(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("path");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const auto& path = it->get_ref<const std::string&>();
  if (path.empty() || path.size() > MAX_PATTERN_LENGTH) return std::nullopt;
  return path;
}

std::vector<Subscription> read_subscribe(const Json& list) {
  std::vector<Subscription> out;
  for (const Json& entry : list) {
    // Only accepted entries count towards the bound; an unusable one is skipped without spoiling
    // the rest.
    if (out.size() >= MAX_SUBSCRIPTIONS) break;
    auto path = read_path(entry);
    if (!path) continue;
    Subscription subscription;
    subscription.pattern = std::move(*path);
    subscription.period = clamp_period(milliseconds(entry, "period", 1.0));
    const double min_period = milliseconds(entry, "minPeriod", 0.0);
    subscription.min_period =
        std::isfinite(min_period) ? std::clamp(min_period, 0.0, MAX_PERIOD_SECONDS) : 0.0;
    subscription.policy = read_policy(entry);
    out.push_back(std::move(subscription));
  }
  return out;
}

}  // namespace

bool path_matches(std::string_view pattern, std::string_view path) {
  // Greedy glob with one back-track point: linear in practice, never exponential.
  std::size_t p = 0, s = 0;
  std::optional<std::size_t> star, resume;
  while (s < path.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() && pattern[p] == path[s]) {
      ++p;
      ++s;
    } else if (star) {
      // Mismatch: the last star takes one more character and matching restarts just after it.
      // "a*bc" on "abbc" first pairs "b" with index 1, fails on "c", then resumes at index 2 and
      // matches. Earlier stars need no retry.
      p = *star + 1;
      s = ++*resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_self_context(std::string_view context, const std::string& self_urn) {
  // 8 is the length of "vessels."; the size is compared first, so neither `substr` can start past
  // the end of a short context.
  return context == "*" || context == "vessels.self" || context == "vessels.*" ||
         (context.size() == self_urn.size() + 8 && context.substr(0, 8) == "vessels." &&
          context.substr(8) == self_urn);
}

ClientMessage read_client_message(std::string_view text, const std::string& self_urn) {
  ClientMessage message;
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return message;
  // A put wins over the other keys and returns before the context is looked at. An id that is
  // neither string nor number leaves `request_id` null.
  if (const auto put = json.find("put"); put != json.end()) {
    message.kind = ClientMessage::Kind::put;
    if (const auto id = json.find("requestId"); id != json.end() && (id->is_string() || id->is_number())) {
      message.request_id = *id;
    }
    return message;
  }
  std::string context = "vessels.self";
  if (const auto it = json.find("context"); it != json.end()) {
    if (!it->is_string()) return message;
    context = it->get<std::string>();
  }
  if (!is_self_context(context, self_urn)) return message;  // another vessel: none here
  // With both arrays present only subscribe is read, even if none of its entries is usable; the
  // kind then stays ignored.
  if (const auto it = json.find("subscribe"); it != json.end() && it->is_array()) {
    message.subscribe = read_subscribe(*it);
    if (!message.subscribe.empty()) message.kind = ClientMessage::Kind::subscribe;
    return message;
  }
  if (const auto it = json.find("unsubscribe"); it != json.end() && it->is_array()) {
    for (const Json& entry : *it) {
      if (message.unsubscribe.size() >= MAX_SUBSCRIPTIONS) break;
      if (auto path = read_path(entry)) message.unsubscribe.push_back(std::move(*path));
    }
    if (!message.unsubscribe.empty()) message.kind = ClientMessage::Kind::unsubscribe;
  }
  return message;
}

// Example with period 1.0, min_period 0.2, last sent at 10.0: a changed ideal value is due at
// 10.2, an unchanged one at 11.0. Fixed gives 11.0 either way and does not look at min_period.
Due due(const Subscription& subscription, bool changed, std::optional<double> last_sent,
        double now) {
  if (!last_sent) return {true, std::nullopt};  // new to this client: at once
  Due result;
  if (subscription.policy == Policy::fixed) {
    result.at = *last_sent + subscription.period;
  } else if (changed) {
    result.at = *last_sent + subscription.min_period;
  } else if (subscription.policy == Policy::ideal) {
    result.at = *last_sent + subscription.period;  // nothing new: the last value again
  } else {
    return result;  // instant, unchanged: only a change makes it due
  }
  result.now = now >= *result.at;
  return result;
}

// With `subscribe_all` the instant "*" entry stays after the watermark mode ends, so it still
// rules paths no later subscription matches. Without it nothing is due until the client
// subscribes.
ClientSubscriptions::ClientSubscriptions(bool subscribe_all) : follows_everything_(subscribe_all) {
  if (subscribe_all) {
    Subscription all;
    all.policy = Policy::instant;
    subscriptions_.push_back(all);
  }
}

// A message ends the shortcut: from then on every path keeps what it was sent (what went
// before is not known path by path, so the first round sends the current values again).
void ClientSubscriptions::subscribe(const std::vector<Subscription>& subscriptions) {
  follows_everything_ = false;
  // The erasing and appending below can leave slot pointers dangling, so the slots must not be
  // used again before `slots_for` rebuilds them.
  forget_slots();
  for (const Subscription& subscription : subscriptions) {
    // What it rules now goes out again at once, as a new subscriber expects.
    for (auto it = sent_.begin(); it != sent_.end();) {
      it = path_matches(subscription.pattern, it->first) ? sent_.erase(it) : std::next(it);
    }
    subscriptions_.push_back(subscription);
  }
  // The newest are kept: 62 held and 5 added make 67, and the first 3 go.
  if (subscriptions_.size() > MAX_SUBSCRIPTIONS) {
    subscriptions_.erase(subscriptions_.begin(),
                         subscriptions_.end() - static_cast<std::ptrdiff_t>(MAX_SUBSCRIPTIONS));
  }
}

void ClientSubscriptions::unsubscribe(const std::vector<std::string>& patterns) {
  follows_everything_ = false;
  forget_slots();
  for (const std::string& pattern : patterns) {
    if (pattern == "*") {
      subscriptions_.clear();
      break;
    }
    // Patterns are compared as text, not matched: "a.*" does not remove a subscription to "a.b".
    std::erase_if(subscriptions_, [&](const Subscription& s) { return s.pattern == pattern; });
  }
  // What is no longer ruled forgets it was sent: a later subscription sends it at once.
  for (auto it = sent_.begin(); it != sent_.end();) {
    it = rule(it->first) ? std::next(it) : sent_.erase(it);
  }
}

// Searched from the back so that a later subscription overrides an earlier one. The pointer is
// good only until `subscriptions_` changes.
const Subscription* ClientSubscriptions::rule(const std::string& path) const {
  for (auto it = subscriptions_.rbegin(); it != subscriptions_.rend(); ++it) {
    if (path_matches(it->pattern, path)) return &*it;
  }
  return nullptr;
}

Due ClientSubscriptions::due_of(const Leaf& leaf, double now) const {
  const auto sent = sent_.find(leaf.path);
  return due_of(leaf, rule(leaf.path), sent == sent_.end() ? nullptr : &sent->second, now);
}

Due ClientSubscriptions::due_of(const Leaf& leaf, const Subscription* rule, const Sent* sent,
                                double now) {
  // No rule gives neither `now` nor `at`, so the leaf is not sent and does not count in
  // `next_due`.
  if (!rule) return {};
  if (!sent) return due(*rule, true, std::nullopt, now);
  return due(*rule, sent->revision != leaf.revision, sent->at, now);
}

const std::vector<ClientSubscriptions::Slot>& ClientSubscriptions::slots_for(const Model& model) {
  if (model.layout() == 0) {
    slots_.clear();
    slots_layout_ = 0;
    return slots_;
  }
  // An equal layout number is taken to mean the same leaves in the same order; slots are matched
  // to leaves by index alone.
  if (slots_layout_ == model.layout()) return slots_;
  slots_.clear();
  slots_.reserve(model.leaves().size());
  for (const Leaf& leaf : model.leaves()) {
    const auto sent = sent_.find(leaf.path);
    slots_.push_back({rule(leaf.path), sent == sent_.end() ? nullptr : &sent->second});
  }
  slots_layout_ = model.layout();
  return slots_;
}

// The const counterpart of `slots_for`: it cannot rebuild, so on null `next_due` looks each path
// up instead.
const std::vector<ClientSubscriptions::Slot>* ClientSubscriptions::slots_of(const Model& model) const {
  return model.layout() != 0 && slots_layout_ == model.layout() ? &slots_ : nullptr;
}

void ClientSubscriptions::mark_sent(const Model& model, double now) {
  // The watermark only rises, so a model with a lower revision cannot make old values go again.
  watermark_ = std::max(watermark_, model.max_revision());
  if (follows_everything_) return;
  forget_slots();  // new elements: the slots are made again
  for (const Leaf& leaf : model.leaves()) sent_[leaf.path] = {leaf.revision, now};
}

std::vector<const Leaf*> ClientSubscriptions::take_due(const Model& model, double now) {
  std::vector<const Leaf*> out;
  if (follows_everything_) {
    for (const Leaf& leaf : model.leaves()) {
      // With the watermark at 7, leaves at revisions 5, 8 and 9 yield the last two.
      if (leaf.revision > watermark_) out.push_back(&leaf);
    }
    watermark_ = std::max(watermark_, model.max_revision());
    return out;
  }
  if (subscriptions_.empty()) return out;
  const std::vector<Slot>& slots = slots_for(model);
  if (slots.empty()) {  // a model without a layout: each path looked up
    for (const Leaf& leaf : model.leaves()) {
      if (!due_of(leaf, now).now) continue;
      sent_[leaf.path] = {leaf.revision, now};
      out.push_back(&leaf);
    }
    return out;
  }
  const std::vector<Leaf>& leaves = model.leaves();
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    Slot& slot = slots_[i];
    if (!due_of(leaves[i], slot.rule, slot.sent, now).now) continue;
    // First send of this path: the slot gets its record now, so the next round sees it without a
    // rebuild. Inserting may rehash the map, but pointers to its elements stay valid.
    if (!slot.sent) slot.sent = &sent_[leaves[i].path];
    *slot.sent = {leaves[i].revision, now};
    out.push_back(&leaves[i]);
  }
  return out;
}

std::optional<double> ClientSubscriptions::next_due(const Model& model, double now) const {
  std::optional<double> next;
  if (follows_everything_ || subscriptions_.empty()) return next;
  const std::vector<Slot>* slots = slots_of(model);
  const std::vector<Leaf>& leaves = model.leaves();
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Due d = slots ? due_of(leaves[i], (*slots)[i].rule, (*slots)[i].sent, now)
                        : due_of(leaves[i], now);
    // A value already due counts as `now`, not as its earlier due time, so the result never lies
    // in the past.
    const std::optional<double> at = d.now ? std::optional<double>(now) : d.at;
    if (at && (!next || *at < *next)) next = at;
  }
  return next;
}

}  // namespace kv3::signalk
