// The subscription rules: wildcards, contexts, periods and policies, unsubscribe, and the
// client messages that must be ignored (hostile or malformed) without harm.
#include "signalk/signalk_subscription.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv3::signalk {
namespace {

// One identity stands for this vessel in every test. The context tests build "vessels." + self
// from it, so it must not carry that prefix itself.
const std::string self = "urn:mrn:signalk:uuid:11111111-2222-4333-8444-555555555555";

// Each leaf gets the value 1.0, so two models of the same paths differ only in timestamps and
// revisions. The lists passed in are in ascending path order; keep that in new tests, since the
// expected results compare paths in order.
Model model_of(const std::vector<std::pair<std::string, double>>& paths_and_times) {
  std::vector<Leaf> leaves;
  for (const auto& [path, time] : paths_and_times) {
    Leaf leaf;
    leaf.path = path;
    leaf.value = 1.0;
    leaf.timestamp = time;
    // The cast cuts to whole thousandths: 1.0 gives revision 1000 and 2.0 gives 2000, but 1.0004
    // would give 1000 again and count as no change. Times must not be negative, because converting
    // a negative double to an unsigned type is undefined.
    leaf.revision = static_cast<std::uint64_t>(time * 1000);  // a new time, a new revision
    leaves.push_back(leaf);
  }
  return Model(std::move(leaves));
}

// The path strings are copied, so the result stays usable after the leaves pointed to are gone.
// This matters where a test passes take_due a temporary model.
std::vector<std::string> paths(const std::vector<const Leaf*>& leaves) {
  std::vector<std::string> out;
  for (const Leaf* leaf : leaves) out.push_back(leaf->path);
  return out;
}

// The arguments come in another order than the fields they fill: policy is second here but last in
// Subscription. Period and min_period are both doubles in seconds, so swapping them would still
// compile.
Subscription sub(std::string pattern, Policy policy, double period = 1.0, double min_period = 0.0) {
  return {std::move(pattern), period, min_period, policy};
}

// A star spans any run of characters, dots included, and may stand anywhere in the pattern.
// Without a star the whole path must match, so "navigation" does not cover what lies below it. Two
// stars in a row act as one. The last case holds many a, b and c but no d, so the matcher has to
// give up after every possible placement.
TEST(Patterns, Wildcards) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  for (const Case& c : std::vector<Case>{
           {"*", "navigation.speedThroughWater", true},
           {"navigation.*", "navigation.speedThroughWater", true},
           {"navigation.*", "environment.wind.speedTrue", false},
           {"environment.*.speedTrue", "environment.wind.speedTrue", true},
           {"*.speed*", "navigation.speedOverGround", true},
           {"navigation.speedThroughWater", "navigation.speedThroughWater", true},
           {"navigation.speedThroughWater", "navigation.speedThroughWaterX", false},
           {"navigation", "navigation.speedThroughWater", false},
           {"**a*b*c", "xaxbxc", true},
           {"a*b*c*d", "abcabcabcabcabcabcabc", false},
       }) {
    EXPECT_EQ(path_matches(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
  }
}

// A wildcard context counts when it covers this vessel, as "*" and "vessels.*" do. "aircraft.*" is
// a wildcard too, but it can't match a context that begins with "vessels.".
TEST(Contexts, OnlyThisVessel) {
  EXPECT_TRUE(is_self_context("vessels.self", self));
  EXPECT_TRUE(is_self_context("vessels." + self, self));
  EXPECT_TRUE(is_self_context("*", self));
  EXPECT_TRUE(is_self_context("vessels.*", self));
  EXPECT_FALSE(is_self_context("vessels.urn:mrn:imo:mmsi:230099999", self));
  EXPECT_FALSE(is_self_context("aircraft.*", self));
}

TEST(Messages, SubscribeWithItsNumbers) {
  // Periods arrive in milliseconds and are held in seconds: 2000 becomes 2.0 and 200 becomes 0.2.
  // The second entry gives only a path, which shows the defaults.
  const ClientMessage m = read_client_message(
      R"({"context":"vessels.self","subscribe":[{"path":"navigation.*","period":2000,
          "minPeriod":200,"policy":"instant","format":"delta"},{"path":"environment.wind.*"}]})",
      self);
  ASSERT_EQ(m.kind, ClientMessage::Kind::subscribe);
  // A fatal check, because the lines below index both entries and reading past the end of the
  // vector is undefined.
  ASSERT_EQ(m.subscribe.size(), 2u);
  EXPECT_EQ(m.subscribe[0].pattern, "navigation.*");
  EXPECT_DOUBLE_EQ(m.subscribe[0].period, 2.0);
  EXPECT_DOUBLE_EQ(m.subscribe[0].min_period, 0.2);
  EXPECT_EQ(m.subscribe[0].policy, Policy::instant);
  EXPECT_EQ(m.subscribe[1].policy, Policy::ideal);  // the protocol's defaults
  EXPECT_DOUBLE_EQ(m.subscribe[1].period, 1.0);
}

TEST(Messages, HostileNumbersAreBrought) {
  // Numbers out of range are clamped and the entry is kept, not dropped. A period of 0 rises to
  // MIN_PERIOD_SECONDS, while a minPeriod of -5 rises only to 0, which means no minimum wait.
  // 1e300 falls to MAX_PERIOD_SECONDS for both.
  const ClientMessage m = read_client_message(
      R"({"context":"*","subscribe":[{"path":"*","period":0,"minPeriod":-5,"policy":"fixed"},
          {"path":"*","period":1e300,"minPeriod":1e300}]})",
      self);
  ASSERT_EQ(m.subscribe.size(), 2u);
  EXPECT_DOUBLE_EQ(m.subscribe[0].period, MIN_PERIOD_SECONDS);
  EXPECT_DOUBLE_EQ(m.subscribe[0].min_period, 0.0);
  EXPECT_DOUBLE_EQ(m.subscribe[1].period, MAX_PERIOD_SECONDS);
  EXPECT_DOUBLE_EQ(m.subscribe[1].min_period, MAX_PERIOD_SECONDS);
}

TEST(Messages, IgnoredWhenNotWellFormed) {
  // Just one character over the limit, so the entry built from it is turned down for its length
  // alone.
  const std::string long_path(MAX_PATTERN_LENGTH + 1, 'a');
  // Each text fails for one reason: not a JSON object, a field of the wrong type, no path or an
  // empty one, another vessel's context, nothing to unsubscribe, an unknown request, trailing
  // braces or bytes that are not UTF-8. The 10000 nested brackets must be ignored as well, without
  // the parser using up the stack.
  for (const std::string text : {
           std::string(""), std::string("not json"), std::string("[1,2]"), std::string("42"),
           std::string("{\"subscribe\":\"navigation\"}"),
           std::string("{\"subscribe\":[{\"path\":7}]}"),
           std::string("{\"subscribe\":[{\"nopath\":1}]}"),
           std::string("{\"subscribe\":[{\"path\":\"\"}]}"),
           std::string("{\"subscribe\":[{\"path\":\"" + long_path + "\"}]}"),
           std::string("{\"context\":5,\"subscribe\":[{\"path\":\"*\"}]}"),
           std::string("{\"context\":\"vessels.other\",\"subscribe\":[{\"path\":\"*\"}]}"),
           std::string("{\"unsubscribe\":[]}"),
           std::string("{\"login\":{\"username\":\"x\"}}"),
           std::string("{\"subscribe\":[{\"path\":\"*\"}]") + std::string(1000, '}'),
           std::string(10000, '[') + std::string(10000, ']'),
           std::string("{\"subscribe\":[{\"path\":\"\xff\xfe\"}]}"),
       }) {
    // The cut keeps a failure message short, since the longest text has 20000 characters.
    // substr(0, 80) also works on the empty text.
    EXPECT_EQ(read_client_message(text, self).kind, ClientMessage::Kind::ignored) << text.substr(0, 80);
  }
}

// A list that is too long is shortened, not refused. The patterns a0 to a999 all differ, so
// merging duplicates could not explain the smaller size. The message has no context and is still
// accepted as meant for this vessel.
TEST(Messages, TooManySubscriptionsAreCut) {
  std::string text = R"({"subscribe":[)";
  // The comma goes before each entry but the first, giving {"path":"a0"},{"path":"a1"} and so on,
  // which keeps the text valid JSON.
  for (int i = 0; i < 1000; ++i) text += std::string(i ? "," : "") + R"({"path":"a)" + std::to_string(i) + "\"}";
  text += "]}";
  EXPECT_EQ(read_client_message(text, self).subscribe.size(), MAX_SUBSCRIPTIONS);
}

TEST(Messages, PutKeepsItsRequestId) {
  const ClientMessage m = read_client_message(
      R"({"context":"vessels.self","requestId":"abc-1","put":{"path":"steering.autopilot.target.headingTrue","value":1.52}})",
      self);
  EXPECT_EQ(m.kind, ClientMessage::Kind::put);
  EXPECT_EQ(m.request_id, "abc-1");
  // The id is a JSON value, not a string, so a request without one yields null and can be told
  // apart from one with an empty id.
  EXPECT_TRUE(read_client_message(R"({"put":{}})", self).request_id.is_null());
}

TEST(Due, Policies) {
  struct Case {
    Policy policy;
    bool changed;
    double last;
    double now;
    bool due_now;
    // The moment the leaf falls due, which may already have passed: sent at 10.0 with minPeriod
    // 0.2, it is 10.2 even when asked at 10.3. No value means that only a change can make it due.
    std::optional<double> at;
  };
  // period 1 s, minPeriod 0.2 s
  for (const Case& c : std::vector<Case>{
           {Policy::instant, true, 10.0, 10.3, true, 10.2},
           {Policy::instant, true, 10.0, 10.1, false, 10.2},  // too soon: at minPeriod
           {Policy::instant, false, 10.0, 20.0, false, std::nullopt},
           {Policy::ideal, true, 10.0, 10.2, true, 10.2},
           {Policy::ideal, false, 10.0, 10.5, false, 11.0},  // nothing new: again at period
           {Policy::ideal, false, 10.0, 11.0, true, 11.0},
           {Policy::fixed, true, 10.0, 10.5, false, 11.0},  // fixed ignores changes
           {Policy::fixed, false, 10.0, 11.5, true, 11.0},
       }) {
    // Instant waits for a change and then for last + minPeriod. Ideal does the same after a
    // change, but falls back to last + period when nothing changed. Fixed uses last + period in
    // both cases. Reaching the moment exactly counts as due, as at 10.2 and 11.0.
    const Due d = due(sub("*", c.policy, 1.0, 0.2), c.changed, c.last, c.now);
    EXPECT_EQ(d.now, c.due_now) << static_cast<int>(c.policy) << " " << c.now;
    // The times are compared exactly, so last + minPeriod must give the same double as the literal
    // 10.2.
    EXPECT_EQ(d.at, c.at) << static_cast<int>(c.policy) << " " << c.now;
  }
  EXPECT_TRUE(due(sub("*", Policy::fixed), false, std::nullopt, 0.0).now);  // new: at once
}

TEST(Client, AllAsTheyChange) {
  // With true the client follows every path without subscribing; with false it gets nothing until
  // it subscribes.
  ClientSubscriptions client(true);
  Model model = model_of({{"a.x", 1.0}, {"b.y", 1.0}});
  // take_due also records what it hands out as sent. That is why the same model gives nothing at
  // 5.0, and why only b.y, whose revision went from 1000 to 2000, comes back at 5.1.
  EXPECT_EQ(paths(client.take_due(model, 0.0)), (std::vector<std::string>{"a.x", "b.y"}));
  EXPECT_TRUE(client.take_due(model, 5.0).empty());
  EXPECT_EQ(client.next_due(model, 5.0), std::nullopt);
  model = model_of({{"a.x", 1.0}, {"b.y", 2.0}});
  EXPECT_EQ(paths(client.take_due(model, 5.1)), (std::vector<std::string>{"b.y"}));
}

TEST(Client, NoneUntilSubscribedThenOnlyThose) {
  ClientSubscriptions client(false);
  const Model model = model_of({{"environment.wind.speedTrue", 1.0}, {"navigation.headingMagnetic", 1.0}});
  // An empty round must not mark the leaves as sent. The same model at the same time has to
  // deliver navigation.headingMagnetic once the subscription is there.
  EXPECT_TRUE(client.take_due(model, 0.0).empty());
  client.subscribe({sub("navigation.*", Policy::instant)});
  EXPECT_EQ(paths(client.take_due(model, 0.0)), (std::vector<std::string>{"navigation.headingMagnetic"}));
}

TEST(Client, CachedValuesOffSendsOnlyChanges) {
  ClientSubscriptions client(true);
  // mark_sent records the revisions without handing anything out. Path a stays at revision 1000
  // and is held back, while b moves to 2000 and is sent.
  client.mark_sent(model_of({{"a", 1.0}, {"b", 1.0}}), 0.0);
  EXPECT_EQ(paths(client.take_due(model_of({{"a", 1.0}, {"b", 2.0}}), 1.0)), (std::vector<std::string>{"b"}));
}

TEST(Client, PeriodsAndMinPeriods) {
  ClientSubscriptions client(false);
  client.subscribe({sub("a", Policy::fixed, 1.0), sub("b", Policy::instant, 1.0, 0.5)});
  Model model = model_of({{"a", 1.0}, {"b", 1.0}});
  EXPECT_EQ(client.take_due(model, 0.0).size(), 2u);
  model = model_of({{"a", 2.0}, {"b", 2.0}});
  EXPECT_TRUE(client.take_due(model, 0.2).empty());  // b waits for minPeriod, a for period
  // Both leaves were sent at 0.0 and have changed since. Path b may go at 0.0 + 0.5 and a at 0.0 +
  // 1.0, so the earlier of the two is the next wake-up time.
  EXPECT_EQ(client.next_due(model, 0.2), 0.5);
  EXPECT_EQ(paths(client.take_due(model, 0.5)), (std::vector<std::string>{"b"}));
  EXPECT_EQ(paths(client.take_due(model, 1.0)), (std::vector<std::string>{"a"}));
  // Nothing has changed since 1.0. The fixed subscription sends a again all the same, and the
  // instant one stays silent about b.
  EXPECT_EQ(paths(client.take_due(model, 2.0)), (std::vector<std::string>{"a"}));  // every period
}

TEST(Client, UnsubscribeOneOrAll) {
  ClientSubscriptions client(false);
  client.subscribe({sub("a", Policy::instant), sub("b", Policy::instant)});
  client.unsubscribe({"a"});
  EXPECT_EQ(paths(client.take_due(model_of({{"a", 1.0}, {"b", 1.0}}), 0.0)),
            (std::vector<std::string>{"b"}));
  // The star clears every subscription, although the one left was made with the pattern "b".
  client.unsubscribe({"*"});
  EXPECT_TRUE(client.empty());
  EXPECT_TRUE(client.take_due(model_of({{"a", 2.0}, {"b", 2.0}}), 1.0).empty());
  client.subscribe({sub("b", Policy::instant)});  // again: the current value at once
  EXPECT_EQ(paths(client.take_due(model_of({{"a", 2.0}, {"b", 2.0}}), 1.0)),
            (std::vector<std::string>{"b"}));
}

TEST(Client, TheLastMatchingSubscriptionRules) {
  ClientSubscriptions client(false);
  // Both patterns match slow.x and the later one rules, so after 0.0 it is not due until 10.0.
  // Under the first, instant one, its new revision would send it at 1.0 along with fast.
  client.subscribe({sub("*", Policy::instant), sub("slow.*", Policy::fixed, 10.0)});
  Model model = model_of({{"fast", 1.0}, {"slow.x", 1.0}});
  EXPECT_EQ(client.take_due(model, 0.0).size(), 2u);
  model = model_of({{"fast", 2.0}, {"slow.x", 2.0}});
  EXPECT_EQ(paths(client.take_due(model, 1.0)), (std::vector<std::string>{"fast"}));
}

// Which subscription rules each path is worked out once per list of paths (the model's
// layout), not every round: a client fed numbered models (as the model cache numbers them,
// so layouts repeat) answers exactly as one fed models without a layout, while the paths
// come and go under it, it subscribes and unsubscribes, and values change.
TEST(Client, WhatIsWorkedOutPerLayoutFollowsChangesOfPathsAndSubscriptions) {
  // One round for both clients. The steps build on each other's state, so their times must rise,
  // and a step put in between can change what later ones send.
  struct Step {
    std::vector<std::pair<std::string, double>> leaves;  // the model now
    double now;
    std::vector<Subscription> subscribe = {};
    std::vector<std::string> unsubscribe = {};
    bool mark_sent = false;
  };
  // The paths change in number and in position, so a rule remembered by position alone would end
  // up on the wrong leaf. Subscriptions also change while the paths stay the same, as at 1.2,
  // where "a" gets its own rule on top of "*".
  const std::vector<Step> steps = {
      {{{"b", 1.0}, {"c.x", 1.0}}, 0.0, {sub("*", Policy::instant), sub("c.*", Policy::fixed, 1.0)}},
      {{{"b", 2.0}, {"c.x", 2.0}}, 0.1},
      {{{"a", 2.0}, {"b", 3.0}, {"c.x", 2.0}}, 0.2},  // a path before the others: all move on
      {{{"a", 2.0}, {"b", 3.0}, {"c.x", 3.0}}, 1.1},
      {{{"a", 4.0}, {"b", 3.0}, {"c.x", 3.0}}, 1.2, {sub("a", Policy::fixed, 5.0)}},
      {{{"a", 5.0}, {"b", 4.0}, {"c.x", 3.0}}, 1.3},
      {{{"a", 5.0}, {"c.x", 4.0}}, 2.2, {}, {"c.*"}},  // b gone, c.x now ruled by "*"
      {{{"a", 6.0}, {"b", 5.0}, {"c.x", 5.0}}, 2.3},
      {{{"a", 7.0}, {"b", 6.0}, {"c.x", 6.0}}, 2.4, {}, {}, true},
      {{{"a", 7.0}, {"b", 7.0}, {"c.x", 6.0}}, 2.5},
      {{{"a", 7.0}, {"b", 7.0}, {"c.x", 6.0}}, 6.3, {}, {"*"}},
      {{{"a", 8.0}, {"b", 8.0}, {"c.x", 8.0}}, 6.4, {sub("b", Policy::ideal, 1.0)}},
      {{{"a", 8.0}, {"b", 8.0}, {"c.x", 8.0}}, 7.5},
  };
  // Both clients get the same calls. Only numbered sees models with a layout, so plain serves as
  // the reference for the answers.
  ClientSubscriptions numbered(false), plain(false);
  std::optional<Model> previous;
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    Model model = model_of(step.leaves);
    Model layered = model_of(step.leaves);
    // Numbering continues from the previous model and from a counter kept across the steps; the
    // first step has no predecessor and passes null.
    layered.number_revisions(previous ? &*previous : nullptr, counter);
    // The revisions as the cache numbers them, the same for both clients.
    std::vector<Leaf> renumbered = layered.leaves();
    // A model built afresh from leaves has layout 0 but keeps the revisions they carry. This
    // replaces the model made above, whose revisions still came from the times.
    model = Model(std::move(renumbered));
    for (ClientSubscriptions* client : {&numbered, &plain}) {
      if (!step.subscribe.empty()) client->subscribe(step.subscribe);
      if (!step.unsubscribe.empty()) client->unsubscribe(step.unsubscribe);
    }
    // Marking comes after the subscription changes and before take_due, so a marked step has
    // nothing newly changed left to send.
    if (step.mark_sent) {
      numbered.mark_sent(layered, step.now);
      plain.mark_sent(model, step.now);
    }
    // These two checks keep the comparison meaningful: with the same kind of layout on both sides,
    // one way of working would be compared with itself.
    EXPECT_NE(layered.layout(), 0u);
    EXPECT_EQ(model.layout(), 0u);
    EXPECT_EQ(paths(numbered.take_due(layered, step.now)), paths(plain.take_due(model, step.now))) << i;
    // Asked after take_due, so it compares the waiting times that follow from what each client has
    // just recorded as sent.
    EXPECT_EQ(numbered.next_due(layered, step.now), plain.next_due(model, step.now)) << i;
    // This comes last because the move empties layered, which the checks above still read.
    previous = std::move(layered);
  }
}

TEST(Layouts, TheSamePathsKeepTheirLayout) {
  std::uint64_t counter = 0;
  Model first = model_of({{"a", 1.0}, {"b", 1.0}});
  first.number_revisions(nullptr, counter);
  Model second = model_of({{"a", 2.0}, {"b", 1.0}});
  second.number_revisions(&first, counter);
  Model third = model_of({{"a", 2.0}, {"b", 1.0}, {"c", 1.0}});
  third.number_revisions(&second, counter);
  Model fourth = model_of({{"a", 2.0}, {"c", 1.0}});
  fourth.number_revisions(&third, counter);
  EXPECT_NE(first.layout(), 0u);
  EXPECT_EQ(second.layout(), first.layout());
  EXPECT_NE(third.layout(), second.layout());
  EXPECT_NE(fourth.layout(), third.layout());
  // The first and the fourth model both hold two paths, a and b against a and c, so the number of
  // paths alone can't identify a layout.
  EXPECT_NE(fourth.layout(), first.layout());
}

}  // namespace
}  // namespace kv3::signalk
