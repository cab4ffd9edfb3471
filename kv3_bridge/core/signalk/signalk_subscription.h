#pragma once
// The Signal K subscription protocol as one client's state: what it subscribed to (path
// patterns with "*", period, minPeriod, policy), what it has been sent, and which values
// are due now. The client's messages are read here too, hostile ones included: anything
// that is not a well-formed subscribe, unsubscribe or put is ignored. Not synchronised:
// the stream hub holds one per client under that client's lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "signalk/signalk_model.h"

namespace kv3::signalk {

enum class Policy { instant, ideal, fixed };

struct Subscription {
  std::string pattern = "*";  // a path, "*" standing for any run of characters
  double period = 1.0;        // seconds: ideal resends after it, fixed sends every period
  double min_period = 0.0;    // seconds: instant and ideal send no more often than this
  Policy policy = Policy::ideal;
};

// The bounds a client's numbers are brought into, so that no subscription can keep the
// server busy: a period of at least 50 ms, patterns of at most 256 characters, at most 64
// subscriptions per client.
inline constexpr double MIN_PERIOD_SECONDS = 0.05;
inline constexpr double MAX_PERIOD_SECONDS = 3600.0;
inline constexpr std::size_t MAX_PATTERN_LENGTH = 256;
inline constexpr std::size_t MAX_SUBSCRIPTIONS = 64;

// Whether `path` matches `pattern`, "*" matching any run of characters (dots included).
bool path_matches(std::string_view pattern, std::string_view path);

// Whether a message's context names this vessel: "vessels.self", "vessels.{self_urn}",
// "vessels.*" or "*".
bool is_self_context(std::string_view context, const std::string& self_urn);

// What a client's text asks for.
struct ClientMessage {
  enum class Kind { ignored, subscribe, unsubscribe, put };
  Kind kind = Kind::ignored;
  std::vector<Subscription> subscribe;
  std::vector<std::string> unsubscribe;  // patterns; "*" for all
  Json request_id;                       // of a put, as sent (null when none)
};
ClientMessage read_client_message(std::string_view text, const std::string& self_urn);

// When a value is due by one subscription. `last_sent` is when it last went to this client
// (absent: never), `changed` whether it changed since.
struct Due {
  bool now = false;
  std::optional<double> at;  // when it will be due, if nothing changes before
};
Due due(const Subscription& subscription, bool changed, std::optional<double> last_sent,
        double now);

class ClientSubscriptions {
 public:
  // `subscribe_all`: the stream's ?subscribe=self or all: every path as it changes.
  explicit ClientSubscriptions(bool subscribe_all);

  // Adds (beyond MAX_SUBSCRIPTIONS the oldest go); a value newly subscribed goes at once.
  void subscribe(const std::vector<Subscription>& subscriptions);
  void unsubscribe(const std::vector<std::string>& patterns);
  bool empty() const { return subscriptions_.empty(); }
  // True while the client takes every path as it changes (?subscribe=self or all, and no
  // message since): what it is due is every leaf past its watermark, the same for every
  // client with the same watermark.
  bool follows_everything() const { return follows_everything_; }
  std::uint64_t watermark() const { return watermark_; }

  // The model's values as sent: only later changes go (sendCachedValues=false).
  void mark_sent(const Model& model, double now);
  // The leaves due now, marked as sent.
  std::vector<const Leaf*> take_due(const Model& model, double now);
  // When the next value falls due if nothing changes; absent when only a change can make one.
  std::optional<double> next_due(const Model& model, double now) const;

 private:
  struct Sent {
    std::uint64_t revision = 0;  // the leaf's revision when it went
    double at = 0.0;             // when it went
  };
  // Per leaf of a layout: the subscription that rules it and what it was sent (null while
  // nothing). Worked out once per layout and subscription change, not per round.
  struct Slot {
    const Subscription* rule = nullptr;
    Sent* sent = nullptr;
  };
  // The subscription that rules `path`: the last one that matches.
  const Subscription* rule(const std::string& path) const;
  Due due_of(const Leaf& leaf, double now) const;
  static Due due_of(const Leaf& leaf, const Subscription* rule, const Sent* sent, double now);
  // The slots of `model`'s leaves, made anew when its layout is not the one they are of;
  // empty when the model has no layout.
  const std::vector<Slot>& slots_for(const Model& model);
  // The slots, when they are of `model`'s layout.
  const std::vector<Slot>* slots_of(const Model& model) const;
  void forget_slots() { slots_layout_ = 0; }

  std::vector<Subscription> subscriptions_;
  std::unordered_map<std::string, Sent> sent_;  // its elements stay put: the slots point at them
  std::vector<Slot> slots_;
  std::uint64_t slots_layout_ = 0;
  bool follows_everything_ = false;
  std::uint64_t watermark_ = 0;  // while following everything: the revisions seen
};

}  // namespace kv3::signalk
