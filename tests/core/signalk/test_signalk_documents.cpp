// The documents: discovery with the Host header handled safely, the full model and its
// parts, leaves, deltas grouped by time stamp, meta deltas, the put refusal, the time stamps.
#include "signalk/signalk_documents.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signalk/signalk_time.h"

namespace kv3::signalk {
namespace {

// The vessel's identity in every document here: bare, it is the key under "vessels"; with
// "vessels." in front, it is the value of "self" and of a delta's "context".
const std::string self = "urn:mrn:signalk:uuid:11111111-2222-4333-8444-555555555555";

// Builds a leaf with time in seconds since 1970. The display name is "BSP" whatever the path, so a
// test that looks at the meta of another leaf sets its own. Empty units mean none, as for texts
// and objects.
Leaf leaf(std::string path, Json value, double time, std::string units = "m/s") {
  Leaf l;
  l.path = std::move(path);
  l.value = std::move(value);
  l.timestamp = time;
  l.units = std::move(units);
  l.display_name = "BSP";
  return l;
}

// The document is text and is parsed back first, so malformed JSON fails the test too. The host
// goes in with its port, and both endpoint URLs must carry it unchanged.
TEST(Discovery, HostFromTheRequest) {
  const Json doc = Json::parse(discovery_document("192.168.1.20:5001", "9.8.7"));
  EXPECT_EQ(doc["endpoints"]["v1"]["version"], SPEC_VERSION);
  EXPECT_EQ(doc["endpoints"]["v1"]["signalk-http"], "http://192.168.1.20:5001/signalk/v1/api/");
  EXPECT_EQ(doc["endpoints"]["v1"]["signalk-ws"], "ws://192.168.1.20:5001/signalk/v1/stream");
  EXPECT_EQ(doc["server"]["id"], SERVER_ID);
  EXPECT_EQ(doc["server"]["version"], "9.8.7");
}

// The header ends up inside URLs in a JSON document, so a value is taken whole or replaced whole
// by the fallback, never repaired. Names, IPv4 and closed, well-formed IPv6 brackets pass, and a
// missing port is not added. Wildcard addresses fall back because a client cannot connect to them;
// so do quotes, slashes, line breaks, "@", and a port that is empty, not all digits or six digits
// long.
TEST(Discovery, HostHeaderTakenOnlyWhenPlain) {
  const std::string fallback = "10.0.0.5:5001";
  struct Case {
    // nullopt is a request without the header, "" a header without a value. The views point at
    // string literals, so they outlive the table.
    std::optional<std::string_view> header;
    std::string advertised;
  };
  for (const Case& c : std::vector<Case>{
           {"nav-pc.local:5001", "nav-pc.local:5001"},
           {"192.168.1.20", "192.168.1.20"},
           {"[fe80::1]:5001", "[fe80::1]:5001"},
           {std::nullopt, fallback},
           {"", fallback},
           {"0.0.0.0:5001", fallback},
           {"[::]:5001", fallback},
           {"evil\"}, \"x\": \"", fallback},
           {"a/b", fallback},
           {"host:50x1", fallback},
           {"host:123456", fallback},
           {"host:", fallback},
           {":5001", fallback},
           {"[fe80::1", fallback},
           {"[zz::1]", fallback},
           {"h\r\nSet-Cookie: x", fallback},
           {"user@host", fallback},
       }) {
    EXPECT_EQ(advertised_host(c.header, fallback), c.advertised) << c.header.value_or("(none)");
  }
}

// Covers the three kinds of value a leaf can hold: a number, an object and a text. Their times
// 100, 101 and 102 differ so that each stamp can be traced to its leaf.
TEST(Model, FullModelAndItsParts) {
  Leaf sail = leaf("expedition.Sail", "J2 \"heavy\"", 102.0, "");
  sail.display_name = "Sail";
  const Model model({leaf("navigation.speedThroughWater", 3.6, 100.0),
                     leaf("navigation.position", Json{{"latitude", 50.0}, {"longitude", -1.0}}, 101.0, ""),
                     sail});
  const Json full = full_model(model, self);
  EXPECT_EQ(full["version"], SPEC_VERSION);
  EXPECT_EQ(full["self"], "vessels." + self);
  // Each dot in a path becomes one level of nesting, so the leaf sits at navigation, then
  // speedThroughWater. Its time 100.0 is one minute forty after the epoch.
  const Json& stw = full["vessels"][self]["navigation"]["speedThroughWater"];
  EXPECT_EQ(stw["value"], 3.6);
  EXPECT_EQ(stw["timestamp"], "1970-01-01T00:01:40.000Z");
  EXPECT_EQ(stw["$source"], SOURCE_LABEL);
  EXPECT_EQ(stw["meta"]["units"], "m/s");
  EXPECT_EQ(stw["meta"]["displayName"], "BSP");
  EXPECT_EQ(full["vessels"][self]["uuid"], self);
  EXPECT_EQ(full["sources"][std::string(SOURCE_LABEL)]["label"], SOURCE_LABEL);

  // After "vessels", "self" stands for the vessel's own urn, so both spellings reach the same
  // object.
  EXPECT_EQ(*model_part(full, {"vessels", "self", "navigation", "speedThroughWater"}, self), stw);
  EXPECT_EQ(*model_part(full, {"vessels", self, "navigation", "speedThroughWater", "value"}, self), 3.6);
  // As the first step, "self" is no alias but the member that holds the vessel's path as a string.
  EXPECT_EQ(*model_part(full, {"self"}, self), "vessels." + self);
  EXPECT_TRUE(model_part(full, {"vessels", "self", "navigation"}, self)->contains("position"));
  // A path that leads nowhere gives an empty result and does not throw: an unknown name, then a
  // step below a number, then a step below a string.
  EXPECT_FALSE(model_part(full, {"vessels", "self", "nothing"}, self));
  EXPECT_FALSE(model_part(full, {"vessels", "self", "navigation", "speedThroughWater", "value", "x"}, self));
  EXPECT_FALSE(model_part(full, {"self", "x"}, self));

  // A text leaf, as any other: its value a string, its meta without units.
  const Json& text = full["vessels"][self]["expedition"]["Sail"];
  EXPECT_EQ(text["value"], "J2 \"heavy\"");
  EXPECT_EQ(text["timestamp"], "1970-01-01T00:01:42.000Z");
  // Comparing the whole object shows that empty units and an empty description leave no key
  // behind.
  EXPECT_EQ(text["meta"], Json::parse(R"({"displayName":"Sail"})"));
  EXPECT_EQ(*model_part(full, {"vessels", "self", "expedition"}, self), Json({{"Sail", text}}));
  EXPECT_EQ(*model_part(full, {"vessels", "self", "expedition", "Sail"}, self), text);
  EXPECT_EQ(*model_part(full, {"vessels", "self", "expedition", "Sail", "value"}, self), "J2 \"heavy\"");
  // A leaf rendered alone must equal the same leaf inside the full model.
  EXPECT_EQ(leaf_object(sail), text);
  EXPECT_EQ(Json::parse(dump(full)), full);
}

TEST(Deltas, OneUpdatePerTimeStamp) {
  // 100.0 and 100.0004 both print as 00:01:40.000Z, so a and b share an update; c, a second later,
  // gets its own. Grouping follows the printed stamp, not the raw time.
  const Leaf a = leaf("a", 1.0, 100.0), b = leaf("b", 2.0, 100.0004), c = leaf("c", 3.0, 101.0);
  const Json delta = Json::parse(delta_message(self, {&a, &b, &c}));
  EXPECT_EQ(delta["context"], "vessels." + self);
  ASSERT_EQ(delta["updates"].size(), 2u);
  EXPECT_EQ(delta["updates"][0]["timestamp"], "1970-01-01T00:01:40.000Z");
  EXPECT_EQ(delta["updates"][0]["$source"], SOURCE_LABEL);
  EXPECT_EQ(delta["updates"][0]["values"],
            Json::parse(R"([{"path":"a","value":1.0},{"path":"b","value":2.0}])"));
  EXPECT_EQ(delta["updates"][1]["values"][0]["path"], "c");
  // With no leaves there is no message at all, not a delta with an empty update list.
  EXPECT_EQ(delta_message(self, {}), "");
}

// The delta as the JSON library writes its tree: the bytes the stream sent before the text
// was written out directly, which clients alike now share.
std::string delta_as_tree(const std::vector<const Leaf*>& leaves) {
  // The stamps have a fixed width, so the map's text order is also time order, while leaves with
  // one stamp keep the order they were passed in.
  std::map<std::string, Json> by_time;
  // A new map entry is a null Json, which the first push_back turns into an array.
  for (const Leaf* l : leaves) by_time[iso8601(l->timestamp)].push_back({{"path", l->path}, {"value", l->value}});
  Json updates = Json::array();
  for (auto& [time, values] : by_time) {
    updates.push_back({{"$source", SOURCE_LABEL}, {"timestamp", time}, {"values", std::move(values)}});
  }
  return dump({{"context", "vessels." + self}, {"updates", std::move(updates)}});
}

TEST(Deltas, TheSameBytesAsTheJsonTree) {
  // The times .1239 and .1231 both cut to .123, so four leaves share that update. 1798378019.9
  // stands after later times and must be sorted ahead of them. NAN prints as the epoch and so
  // joins the leaf at 0.0. The numbers try long fractions, exponents and negative zero.
  const Leaf cases[] = {
      leaf("navigation.speedThroughWater", 3.6011111111111113, 1798378020.1239),
      leaf("navigation.position", Json{{"latitude", -33.5}, {"longitude", 151.25}}, 1798378020.1231),
      leaf("expedition.channel900", 12345.0, 1798378020.125),
      leaf("environment.depth.belowTransducer", 1e-7, 1798378019.9),
      leaf("expedition.odd\"path\\\x01\xc3\xa9", -0.0, NAN),
      leaf("expedition.notUtf8\xff", 1e300, 0.0),
      // Texts (the sail texts): plain, empty, ones the writer must escape, ones not UTF-8.
      leaf("expedition.Sail", "J2 Heavy", 1798378020.1239, ""),
      leaf("expedition.SailNext", "", 1798378020.1239, ""),
      leaf("expedition.SailMark", "A3 \"light\" \\ \t\n\x01\x1f\x7f caf\xc3\xa9 \xe2\x82\xac", 1798378021.0, ""),
      leaf("expedition.Sail", "J2\xff\xc3", 1798378022.0, ""),
      leaf("expedition.Sail", "\xed\xa0\x80 \xf4\x90\x80\x80 \xc0\xaf", 1798378023.0, ""),
  };
  std::vector<const Leaf*> all;
  for (const Leaf& l : cases) {
    all.push_back(&l);
    // One leaf at a time, so a failure names the path whose escaping or number format differs; the
    // call with all leaves then checks grouping and order.
    EXPECT_EQ(delta_message(self, {&l}), delta_as_tree({&l})) << l.path;
  }
  EXPECT_EQ(delta_message(self, all), delta_as_tree(all));
  for (const Leaf* l : all) EXPECT_NO_THROW(Json::parse(delta_message(self, {l}))) << l->path;
  // The indices 8 and 9 point into the table above, so inserting a case before them means changing
  // them here.
  EXPECT_EQ(Json::parse(delta_message(self, {&cases[8]}))["updates"][0]["values"][0]["value"],
            "A3 \"light\" \\ \t\n\x01\x1f\x7f caf\xc3\xa9 \xe2\x82\xac");
  // 0xFF and the unfinished 0xC3 each become one U+FFFD, hence two replacement characters after
  // "J2".
  EXPECT_EQ(Json::parse(delta_message(self, {&cases[9]}))["updates"][0]["values"][0]["value"],
            "J2\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Deltas, MetaHelloAndPut) {
  const Leaf a = leaf("a", 1.0, 100.0);
  Leaf sail = leaf("expedition.Sail", "J2", 100.0, "");
  sail.display_name = "Sail";
  sail.description = "Expedition sail text A (Sail)";
  const Json meta = Json::parse(meta_message(self, {&a, &sail}, 200.0));
  EXPECT_EQ(meta["updates"][0]["meta"][0]["path"], "a");
  EXPECT_EQ(meta["updates"][0]["meta"][0]["value"]["units"], "m/s");
  // The raw string needs its own delimiter j because the text contains )" after "Sail", which
  // would end a plain one.
  EXPECT_EQ(meta["updates"][0]["meta"][1]["value"],
            Json::parse(R"j({"displayName":"Sail","description":"Expedition sail text A (Sail)"})j"));
  const Json hello = Json::parse(hello_message(self, "9.8.7", 200.0));
  EXPECT_EQ(hello["name"], SERVER_NAME);
  EXPECT_EQ(hello["version"], "9.8.7");
  EXPECT_EQ(hello["self"], "vessels." + self);
  EXPECT_EQ(hello["roles"], Json::parse(R"(["master","main"])"));
  // The refusal is a final answer to the request it names: the state is COMPLETED and the failure
  // shows only in the code 405, HTTP's "method not allowed".
  const Json put = Json::parse(put_refusal("r1"));
  EXPECT_EQ(put["requestId"], "r1");
  EXPECT_EQ(put["state"], "COMPLETED");
  EXPECT_EQ(put["statusCode"], 405);
}

// The bytes 0xFE and 0xFF never occur in UTF-8. They enter once through the display name, which
// the meta carries, and once through the value, so each writer must replace them; the quote
// between them must still be escaped.
TEST(Documents, TextThatIsNotUtf8StaysValidJson) {
  Leaf bad = leaf("expedition.x", 1.0, 0.0);
  bad.display_name = "\xff\xfe";
  EXPECT_NO_THROW(Json::parse(delta_message(self, {&bad})));
  EXPECT_NO_THROW(Json::parse(meta_message(self, {&bad}, 0.0)));
  Leaf text = leaf("expedition.Sail", "\xff\"\xfe", 0.0, "");
  EXPECT_NO_THROW(Json::parse(delta_message(self, {&text})));
  EXPECT_NO_THROW(Json::parse(dump(leaf_object(text))));
  EXPECT_NO_THROW(Json::parse(dump(full_model(Model({text}), self))));
}

// Milliseconds are cut, not rounded: .1239 gives .123. Times before 1970 round down, so -0.5 is
// half a second before midnight. NAN has no date and gives the epoch.
TEST(Time, Iso8601Utc) {
  EXPECT_EQ(iso8601(0.0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso8601(1798378020.1239), "2026-12-27T13:27:00.123Z");
  EXPECT_EQ(iso8601(951782400.0), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(iso8601(-0.5), "1969-12-31T23:59:59.500Z");
  EXPECT_EQ(iso8601(NAN), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace kv3::signalk
