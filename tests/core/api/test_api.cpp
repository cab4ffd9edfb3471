// The watch API application without sockets: route bodies, error texts and the
// after-response hook, with a fake window and a manual clock.
#include "api/api.h"
#include "api/api_json_writer.h"
#include "recording_traffic_observer.h"

#include <atomic>
#include <functional>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kv3 {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using test::RecordingTrafficObserver;

// A time source the tests set by hand. The value is atomic, so code on another thread may read the
// time while the test moves it.
class ManualClock {
 public:
  explicit ManualClock(double start) : now_(start) {}
  // The returned function keeps a pointer to this object and reads the time at each call. Later
  // set and advance calls therefore show through clocks already handed out, and the ManualClock
  // must outlive them all.
  Clock clock() {
    return [this] { return now_.load(); };
  }
  void set(double t) { now_ = t; }
  // A load followed by a store, not one atomic step, so only one thread at a time may move the
  // clock.
  void advance(double seconds) { now_ = now_.load() + seconds; }

 private:
  std::atomic<double> now_;
};

// Members are built in the order they are declared and destroyed in reverse. The store is made
// from the catalogue and the clock, and the application from the store, the observer and the
// clock, so app_ has to stay last.
class WatchApiTest : public ::testing::Test {
 protected:
  // The quarter second, and steps such as 0.5 and 1.25 added to it, are exact in a double, so
  // expected times can be written out in full without rounding error.
  ManualClock clock_{1'700'000'000.25};
  ChannelCatalogue catalogue_;
  ExpeditionDataStore store_{catalogue_, clock_.clock()};
  RecordingTrafficObserver gui_;
  WatchApiApp app_{store_, &gui_, clock_.clock()};

  // A wrong content type is reported but does not stop the test; a body that is not JSON makes
  // parse throw, which fails it. Plain json sorts its members by name, so order cannot be checked
  // on this result.
  static json body_of(const ApiResponse& response) {
    EXPECT_EQ(response.content_type, "application/json");
    return json::parse(response.body);
  }
  // Keeps member order, for the tests about order.
  static ordered_json ordered_body_of(const ApiResponse& response) {
    return ordered_json::parse(response.body);
  }
  static std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
  }
  // The order of these updates is not alphabetical: sorted by name, Depth (m) would come before
  // TWS. A body that sorted its channels would therefore fail the order tests.
  void fill_three_channels() {
    store_.update_channel_string("BSP", "6.5", "green");
    store_.update_channel_string("TWS", "12.3", "white");
    store_.update_channel_string("Depth (m)", "10.4", "yellow");
  }
};

TEST_F(WatchApiTest, IndexNamesTheApiAndListsFiveEndpointsWithoutTheCustomView) {
  const ApiResponse response = app_.index();
  EXPECT_EQ(response.status, 200);
  const ordered_json body = ordered_body_of(response);
  EXPECT_THAT(keys_of(body), ElementsAre("name", "version", "endpoints"));
  EXPECT_EQ(body["name"], "Kestrova3 Bridge");
  EXPECT_EQ(body["version"], "1.0.0");
  // ordered_json compares objects member by member in sequence, so this checks the order of the
  // endpoints as well as their texts.
  const ordered_json expected = {{"/", "This information"},
                                 {"/status", "Connection status"},
                                 {"/channels", "All channel data"},
                                 {"/channel/<name>", "Specific channel data"},
                                 {"/watch", "Optimized data for Apple Watch"}};
  EXPECT_EQ(body["endpoints"], expected);
  EXPECT_EQ(body["endpoints"].size(), 5u);
}

TEST_F(WatchApiTest, EmptyStoreGivesEmptyChannelsAndAnUnconnectedStatus) {
  // Without channels the body is an empty object, neither null nor an array, so a client can read
  // it the same way in both cases.
  EXPECT_EQ(body_of(app_.all_channels()), json::object());

  const ApiResponse status = app_.status();
  EXPECT_EQ(status.status, 200);
  const ordered_json status_body = ordered_body_of(status);
  EXPECT_THAT(keys_of(status_body), ElementsAre("boat_id", "channel_count", "last_packet_time",
                                                "seconds_since_update", "connected"));
  // Values not yet known are sent as null and their members stay in place; the key list above
  // shows that none is left out.
  EXPECT_TRUE(status_body["boat_id"].is_null());
  EXPECT_EQ(status_body["channel_count"], 0);
  EXPECT_TRUE(status_body["last_packet_time"].is_null());
  EXPECT_TRUE(status_body["seconds_since_update"].is_null());
  EXPECT_EQ(status_body["connected"], false);

  const ApiResponse watch = app_.watch_data();
  EXPECT_EQ(watch.status, 200);
  const ordered_json watch_body = ordered_body_of(watch);
  EXPECT_THAT(keys_of(watch_body), ElementsAre("connected", "boat_id", "timestamp", "channels"));
  EXPECT_EQ(watch_body["connected"], false);
  EXPECT_TRUE(watch_body["boat_id"].is_null());
  EXPECT_EQ(watch_body["channels"], ordered_json::object());
}

TEST_F(WatchApiTest, StatusCarriesTheStoresRecord) {
  store_.set_boat_id("KV3");
  fill_three_channels();
  // The clock moves once after the last update and then stands still, so the record read here and
  // the one behind the body are worked out for the same moment.
  clock_.advance(1.5);
  const StatusRecord expected = store_.get_status();
  const json body = body_of(app_.status());
  EXPECT_EQ(body["boat_id"], "KV3");
  EXPECT_EQ(body["channel_count"], expected.channel_count);
  EXPECT_DOUBLE_EQ(body["last_packet_time"].get<double>(), *expected.last_packet_time);
  EXPECT_DOUBLE_EQ(body["seconds_since_update"].get<double>(), *expected.seconds_since_update);
  EXPECT_EQ(body["connected"], expected.connected);
}

TEST_F(WatchApiTest, ChannelRecordHasTheSixFieldsOfTheStoresRecord) {
  // The value has more digits than a display text may show, so the number and its text are
  // compared separately with the store's record below.
  store_.update_channel("BSP", 6.54, 1);
  const ChannelData record = *store_.get_channel("BSP");
  const ApiResponse response = app_.get_channel("BSP");
  EXPECT_EQ(response.status, 200);
  const ordered_json body = ordered_body_of(response);
  EXPECT_THAT(keys_of(body), ElementsAre("name", "value", "display_value", "last_update", "color",
                                         "display_name"));
  EXPECT_EQ(body["name"], record.name);
  EXPECT_DOUBLE_EQ(body["value"].get<double>(), record.value);
  EXPECT_EQ(body["display_value"], record.display_value);
  EXPECT_DOUBLE_EQ(body["last_update"].get<double>(), record.last_update);
  EXPECT_EQ(body["color"], record.color);
  EXPECT_EQ(body["display_name"], record.display_name);
}

TEST_F(WatchApiTest, ChannelNamesMatchExactlyAndTheErrorNamesWhatWasAsked) {
  fill_three_channels();
  EXPECT_EQ(app_.get_channel("Depth (m)").status, 200);
  // Near misses of stored names: other case, a trailing blank, a missing inner blank, and the
  // empty name. The type is spelled std::string because the list holds plain character pointers
  // and the name is joined with + below.
  for (const std::string name : {"bsp", "BSP ", "Depth(m)", "", "Nope"}) {
    SCOPED_TRACE(name);
    const ApiResponse response = app_.get_channel(name);
    EXPECT_EQ(response.status, 404);
    // The name is quoted back just as it was asked, blanks included; the empty name gives "Channel
    // '' not found".
    EXPECT_EQ(body_of(response), json({{"error", "Channel '" + name + "' not found"}}));
  }
}

TEST_F(WatchApiTest, AllChannelsKeepsTheStoresOrder) {
  fill_three_channels();
  const ordered_json body = ordered_body_of(app_.all_channels());
  EXPECT_THAT(keys_of(body), ElementsAre("BSP", "TWS", "Depth (m)"));
  EXPECT_EQ(body["Depth (m)"]["display_value"], "10.4");
  EXPECT_EQ(body["Depth (m)"]["color"], "yellow");
}

TEST_F(WatchApiTest, WatchObjectGivesDisplayTextColourAndLabelInStoreOrder) {
  store_.set_boat_id("KV3");
  fill_three_channels();
  clock_.advance(0.5);
  const ApiResponse response = app_.watch_data();
  const ordered_json body = ordered_body_of(response);
  EXPECT_EQ(body["connected"], true);
  EXPECT_EQ(body["boat_id"], "KV3");
  // The timestamp is the time of the answer, not of the last update: the channels were written at
  // .25 and the clock then moved on by 0.5, which gives .75.
  EXPECT_DOUBLE_EQ(body["timestamp"].get<double>(), 1'700'000'000.75);
  EXPECT_THAT(keys_of(body["channels"]), ElementsAre("BSP", "TWS", "Depth (m)"));
  EXPECT_EQ(body["channels"]["BSP"],
            ordered_json({{"value", "6.5"}, {"color", "green"}, {"display_name", "BSP"}}));
  // The count travels beside the body in the response, so the after-response hook can use it
  // without parsing the text.
  EXPECT_EQ(response.channels_count, 3);
}

TEST_F(WatchApiTest, WatchValueIsTheTextNotTheNumber) {
  store_.update_channel("BSP", 6.54, 1);
  const json body = body_of(app_.watch_data());
  // A fatal check: the comparison below would mean little if the value were not text.
  ASSERT_TRUE(body["channels"]["BSP"]["value"].is_string());
  EXPECT_EQ(body["channels"]["BSP"]["value"], store_.get_channel("BSP")->display_value);
}

// Five items give three channels. Items are split at commas and lose blanks and tabs at both ends,
// while the blank inside "Depth (m)" stays; the second BSP is dropped and the unknown Nope is
// passed over without an error.
TEST_F(WatchApiTest, CustomViewGivesTheRequestedChannelsOnceInTheOrderAsked) {
  store_.set_boat_id("KV3");
  fill_three_channels();
  const ApiResponse response = app_.watch_custom("TWS, BSP ,BSP,Nope,\tDepth (m)\t");
  EXPECT_EQ(response.status, 200);
  const ordered_json body = ordered_body_of(response);
  // This view has no boat_id member, although the store was given one above.
  EXPECT_THAT(keys_of(body), ElementsAre("connected", "timestamp", "channels"));
  EXPECT_THAT(keys_of(body["channels"]), ElementsAre("TWS", "BSP", "Depth (m)"));
  EXPECT_EQ(body["channels"]["BSP"],
            ordered_json({{"value", "6.5"}, {"color", "green"}, {"display_name", "BSP"}}));
  EXPECT_EQ(response.channels_count, 3);
}

TEST_F(WatchApiTest, CustomViewWithoutNamesIsAnErrorButEmptyItemsAreNot) {
  fill_three_channels();
  const json error = {{"error", "No channels specified. Use ?channels=BSP,TWS,TWA"}};
  const ApiResponse missing = app_.watch_custom("");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(body_of(missing), error);
  // The error carries no count at all, which is different from a count of zero: the hook then
  // leaves the number of channels sent as it was.
  EXPECT_FALSE(missing.channels_count);

  // Only a wholly empty parameter is an error. Lists made of separators and blanks, or of names
  // that match nothing, are answered with 200 and an empty object; "bsp,tws" shows that case
  // matters here too.
  for (const std::string param : {",", " ", " , ,", "bsp,tws"}) {
    SCOPED_TRACE(param);
    const ApiResponse response = app_.watch_custom(param);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_of(response)["channels"], json::object());
  }
}

// JSON has no way to write NaN or an infinity. One such number written bare would make the whole
// body unreadable, not just its own channel, hence the parse of all channels at the end.
TEST_F(WatchApiTest, NumbersThatAreNotFiniteAreWrittenAsNull) {
  for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(value);
    store_.update_channel("Odd", value, 9999);
    if (!store_.get_channel("Odd")) continue;  // the store may refuse such a value
    const json body = body_of(app_.get_channel("Odd"));
    EXPECT_TRUE(body["value"].is_null());
    EXPECT_NO_THROW(json::parse(app_.all_channels().body));
  }
}

TEST_F(WatchApiTest, TextThatIsNotUtf8StillGivesValidJson) {
  // Neither byte can occur in UTF-8. The channel's text below ends in \xc3, the start of a
  // two-byte character whose second byte is absent.
  const std::string bad = "Temp\xff\xfe";
  store_.update_channel_string(bad, "1\xc3", "white");
  const json all = body_of(app_.all_channels());
  ASSERT_EQ(all.size(), 1u);
  // Each bad byte is replaced by its own U+FFFD, the bytes EF BF BD, so two bad bytes give two
  // replacement characters. The key goes through this as well as the values.
  EXPECT_EQ(all.begin().key(), "Temp\xEF\xBF\xBD\xEF\xBF\xBD");
  const ApiResponse missing = app_.get_channel("x\xff");
  EXPECT_EQ(body_of(missing)["error"], "Channel 'x\xEF\xBF\xBD' not found");
  EXPECT_NO_THROW(json::parse(app_.watch_data().body));
  EXPECT_NO_THROW(json::parse(app_.watch_custom(bad).body));
}

// The bodies polled every second are written by hand: every text and number must read
// back as what the store held.
TEST(JsonWriterTest, TextReadsBackUnchanged) {
  // Covers the empty text, the quote and backslash, control characters below 0x20, which JSON
  // requires to be escaped, the byte 0x7f, and UTF-8 characters of two, three and four bytes.
  const std::vector<std::string> texts = {"",         "BSP",         "Depth (m)",  "TWD \u00b0T",
                                          "q\"uote", "back\\slash", "tab\tline\n", "\x01\x1f\x7f",
                                          "\xc2\xb0T", "\xe2\x82\xac \xf0\x9f\x8c\x8a"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string out;
    // The writer adds the surrounding quotes itself: what it appends parses alone as a JSON
    // string, even for the empty text.
    api_json::append_string(out, text);
    EXPECT_EQ(json::parse(out).get<std::string>(), text);
  }
}

TEST(JsonWriterTest, NumbersReadBackExactlyAndNonFiniteOnesAreNull) {
  // The values include the smallest positive double and whole numbers. A 5.0 written as plain 5
  // would be read back as an integer, so a point or an exponent has to be there.
  for (const double value : {0.0, -0.0, 5.0, 0.1, -12.75, 1'700'000'000.25, 1e300, 4.9e-324,
                             123456789012345678.0}) {
    SCOPED_TRACE(value);
    std::string out;
    api_json::append_number(out, value);
    const json parsed = json::parse(out);
    EXPECT_TRUE(parsed.is_number_float()) << out;  // always written as a float
    EXPECT_EQ(parsed.get<double>(), value);
  }
  for (const double value : {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
    std::string out;
    api_json::append_number(out, value);
    EXPECT_EQ(out, "null");
  }
}

TEST(JsonWriterTest, RecordsAndWatchBodiesParseToTheirFields) {
  // The name and the display name differ on purpose, so a mix-up of the two would show, and the
  // quotes inside the display name have to be escaped.
  const ChannelData record{"Depth (m)", 10.4, "10.4", 1'700'000'000.5, "yellow", "Depth \"m\""};
  const json parsed = json::parse(api_json::write_channel_record(record));
  EXPECT_EQ(parsed, json({{"name", "Depth (m)"}, {"value", 10.4}, {"display_value", "10.4"},
                          {"last_update", 1'700'000'000.5}, {"color", "yellow"},
                          {"display_name", "Depth \"m\""}}));
  StatusRecord status;
  status.boat_id = "B\"1";
  // The same record is given twice: the count is of the records handed in, here 2, and not of the
  // different names among them.
  const api_json::WatchBody body = api_json::write_watch_object({record, record}, status, 2.0);
  const json watch = json::parse(body.text);
  EXPECT_EQ(watch["boat_id"], "B\"1");
  EXPECT_EQ(watch["timestamp"], 2.0);
  EXPECT_EQ(body.channels, 2);
  EXPECT_EQ(json::parse(api_json::write_channels_object({})), json::object());
}

// ---- The cached channel part ----

// Each change of the store shows in the very next /watch, /watch/custom and /channels, as
// if each body were written afresh from the store.
TEST_F(WatchApiTest, CachedBodiesFollowEveryChangeOfTheStore) {
  // Gives numbers to the channels used below: 5 is a bearing, 17 a depth, 117 the Alt channel that
  // is mapped to 5, and 172 the one that is renamed.
  CatalogueContent content;
  content.names = {{5, "TWD"}, {17, "Depth (m)"}, {117, "Alt 1"}, {172, "User 172"}};
  content.bearing_channels = {5};
  catalogue_.replace(content);
  struct Change {
    std::string what;
    std::function<void()> apply;
  };
  // The steps run in this order on one store and build on each other: the rename needs the channel
  // made by the text update, and the second Alt refresh needs the mapping set in the step before
  // it. Moving or removing a step changes what the later ones test.
  const std::vector<Change> changes = {
      {"first value", [&] { store_.update_channel("TWD", 200.0, 5); }},
      {"update", [&] { store_.update_channel("TWD", 201.0, 5); }},
      {"text update", [&] { store_.update_channel_string("User 172", "abc", "red"); }},
      {"rename", [&] { store_.rename_channel("User 172", "Mark"); }},
      {"Alt mapping and refresh", [&] {
         store_.set_alt_mapping(117, 5);
         store_.update_all_alt_channels();
       }},
      {"Alt refresh after its channel moved", [&] {
         store_.update_channel("TWD", 202.0, 5);
         store_.update_all_alt_channels();
       }},
      {"settings push, then a value", [&] {
         store_.set_bearing_settings(true, true, 10.0);
         store_.set_depth_settings(true);
         store_.update_channel("TWD", 203.0, 5);
         store_.update_channel("Depth (m)", 4.0, 17);
       }},
      {"precisions pushed, then a value", [&] {
         store_.set_all_channel_precisions({{17, 2}});
         store_.update_channel("Depth (m)", 4.25, 17);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    app_.watch_data();  // the cache holds the state before the change
    app_.all_channels();
    change.apply();
    // The expected bodies are written straight from the store, past the cache. The clock does not
    // move in this test, so the timestamps agree, and a cache that looked only at the time would
    // miss these changes.
    const ChannelSnapshot now = store_.get_all_channels();
    const StatusRecord status = store_.get_status();
    EXPECT_EQ(app_.watch_data().body, api_json::write_watch_object(now, status, clock_.clock()()).text);
    EXPECT_EQ(app_.all_channels().body, api_json::write_channels_object(now));
    std::vector<std::string> names;
    std::string list;
    // The list ends with a comma; the empty item after it is ignored, so the list still names the
    // same channels as the vector filled below.
    for (const ChannelData& record : now) list += record.name + ",";
    for (const ChannelData& record : now) names.push_back(record.name);
    EXPECT_EQ(app_.watch_custom(list).body,
              api_json::write_custom_watch_object(now, status, clock_.clock()(), names).text);
    EXPECT_EQ(app_.watch_data().channels_count, static_cast<int>(now.size()));
  }
}

TEST_F(WatchApiTest, BodiesFromTheCacheAreTheSameAsWrittenAfresh) {
  fill_three_channels();
  // Snapshot and status are read once, before the clock moves. The watch body takes only the
  // connection and the boat from the status, so the timestamp alone may differ from one round to
  // the next.
  const ChannelSnapshot snapshot = store_.get_all_channels();
  const StatusRecord status = store_.get_status();
  for (int i = 0; i < 3; ++i) {
    clock_.advance(0.5);
    EXPECT_EQ(app_.watch_data().body,
              api_json::write_watch_object(snapshot, status, clock_.clock()()).text);
    EXPECT_EQ(json::parse(app_.watch_data().body)["timestamp"], clock_.clock()());
  }
}

// ---- The after-response hook ----

ApiResponse json_body(int status, std::string body) {
  // The content type and the channel count keep their defaults. The hook tests rely on both: the
  // response passes as JSON, and with no count set the hook has to look into the body.
  ApiResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

ApiResponse text_body(int status, std::string body) {
  ApiResponse response = json_body(status, std::move(body));
  // Any type other than JSON will do: the hook then logs the request line and leaves the body out.
  response.content_type = "text/plain";
  return response;
}

TEST_F(WatchApiTest, HookLogsTheRequestLineThenTheBody) {
  const ApiResponse response = app_.watch_custom("BSP");
  app_.log_request("192.168.1.20", "GET", "/watch/custom", response);
  // The body follows on a line of its own, indented by two blanks. Both lines belong to one
  // answer, so the observer is told of one change, not two.
  EXPECT_THAT(gui_.lines(),
              ElementsAre("192.168.1.20 GET /watch/custom -> 200", "  " + response.body));
  EXPECT_EQ(gui_.update_calls, 1);
}

TEST_F(WatchApiTest, HookLogsOnlyTheRequestLineForABodyThatIsNotJson) {
  app_.log_request("10.0.0.2", "POST", "/nowhere", text_body(404, "Not Found"));
  EXPECT_THAT(gui_.lines(), ElementsAre("10.0.0.2 POST /nowhere -> 404"));
  EXPECT_EQ(gui_.update_calls, 1);
}

TEST_F(WatchApiTest, HookMatchesJsonContentTypesWithParameters) {
  ApiResponse response = json_body(200, "{}");
  // The type is recognised with a parameter after it; comparing the whole header text would lose
  // the body line.
  response.content_type = "application/json; charset=utf-8";
  app_.log_request("10.0.0.2", "GET", "/", response);
  EXPECT_THAT(gui_.lines(), ElementsAre("10.0.0.2 GET / -> 200", "  {}"));
}

// An interval needs two answers, so after the first there is a time but no interval. Each later
// interval runs from the answer just before it: 1.25 and then 0.5, not 1.75. Error answers count
// like the others.
TEST_F(WatchApiTest, FirstResponseSetsOnlyTheTimeAndTheSecondGivesTheInterval) {
  EXPECT_FALSE(gui_.stats.last_request_time());
  app_.log_request("127.0.0.1", "GET", "/status", app_.status());
  EXPECT_DOUBLE_EQ(*gui_.stats.last_request_time(), 1'700'000'000.25);
  EXPECT_FALSE(gui_.stats.request_interval());

  clock_.advance(1.25);
  app_.log_request("127.0.0.1", "GET", "/channel/x", app_.get_channel("x"));
  EXPECT_DOUBLE_EQ(*gui_.stats.request_interval(), 1.25);
  EXPECT_DOUBLE_EQ(*gui_.stats.last_request_time(), 1'700'000'001.5);

  clock_.advance(0.5);
  app_.log_request("127.0.0.1", "GET", "/nowhere", text_body(404, "Not Found"));
  EXPECT_DOUBLE_EQ(*gui_.stats.request_interval(), 0.5);
}

TEST_F(WatchApiTest, OnlyWatchBodiesWithChannelsSetTheChannelsSent) {
  // A number that no answer below produces, so finding it again proves that the counter was left
  // alone.
  gui_.stats.set_api_channels_sent(7);
  fill_three_channels();
  app_.log_request("127.0.0.1", "GET", "/status", app_.status());
  app_.log_request("127.0.0.1", "GET", "/channels", app_.all_channels());
  app_.log_request("127.0.0.1", "GET", "/watch/custom", app_.watch_custom(""));
  EXPECT_EQ(gui_.stats.api_channels_sent(), 7);

  // Two names are asked and one is found: the counter takes the channels sent, not those
  // requested.
  app_.log_request("127.0.0.1", "GET", "/watch/custom", app_.watch_custom("BSP,Nope"));
  EXPECT_EQ(gui_.stats.api_channels_sent(), 1);
  app_.log_request("127.0.0.1", "GET", "/watch", app_.watch_data());
  EXPECT_EQ(gui_.stats.api_channels_sent(), 3);
  // Each of the five logged answers announces a change, including those that left the channel
  // counter as it was.
  EXPECT_EQ(gui_.update_calls, 5);
}

TEST_F(WatchApiTest, WatchOverAnEmptyStoreSetsTheChannelsSentToZero) {
  // Starting from 7 makes the zero visible: an answer that carries a count of zero overwrites the
  // old number, unlike one that carries no count.
  gui_.stats.set_api_channels_sent(7);
  app_.log_request("127.0.0.1", "GET", "/watch", app_.watch_data());
  EXPECT_EQ(gui_.stats.api_channels_sent(), 0);
}

TEST_F(WatchApiTest, HookCountsChannelsFromTheBodyWhenTheRouteDidNotSay) {
  struct Case {
    std::string path;
    std::string body;
    int expected;
  };
  // The body is read only for the two exact watch paths, and only an object with a "channels"
  // member gives a count. The expected 9 is the value set before each case and means the counter
  // was not touched.
  const std::vector<Case> cases = {
      {"/watch", R"({"channels":{"a":{},"b":{}}})", 2},
      {"/watch/custom", R"({"channels":{}})", 0},
      {"/watch", R"({"channel":{"a":{}}})", 9},       // no "channels" member
      {"/watch", R"(["channels"])", 9},               // not an object
      {"/watch", "not json at all", 9},               // parse failure, ignored
      {"/watch/", R"({"channels":{"a":{}}})", 9},     // not exactly a watch path
      {"/channels", R"({"channels":{"a":{}}})", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    gui_.stats.set_api_channels_sent(9);
    const int calls_before = gui_.update_calls;
    app_.log_request("127.0.0.1", "GET", c.path, json_body(200, c.body));
    EXPECT_EQ(gui_.stats.api_channels_sent(), c.expected);
    // The refresh is announced even when the body could not be parsed: a failed count does not end
    // the hook early.
    EXPECT_EQ(gui_.update_calls, calls_before + 1);
  }
}

TEST_F(WatchApiTest, FailuresInTheLoggerOrTheWindowNeverEscapeTheHook) {
  // The observer counts a call before it throws, so the counts below show what the hook attempted
  // even though every attempt failed.
  gui_.throw_on_line = true;
  gui_.throw_on_update = true;
  EXPECT_NO_THROW(app_.log_request("127.0.0.1", "GET", "/watch", app_.watch_data()));
  EXPECT_EQ(gui_.line_calls(), 2);  // the body line is still tried after the request line failed
  EXPECT_EQ(gui_.update_calls, 1);
  // The time of the answer is recorded although both the lines and the refresh failed.
  EXPECT_TRUE(gui_.stats.last_request_time());
}

TEST_F(WatchApiTest, HookWorksWithoutWindowOrLogger) {
  // A null observer is allowed: the hook and both stream calls then have to work with nobody to
  // tell.
  WatchApiApp bare(store_, nullptr, clock_.clock());
  EXPECT_NO_THROW(bare.log_request("127.0.0.1", "GET", "/watch", bare.watch_data()));
  EXPECT_NO_THROW(bare.log_stream_opened("127.0.0.1", "/watch/stream"));
  EXPECT_NO_THROW(bare.log_stream_closed("127.0.0.1", "/watch/stream", 3));
  const auto app_without_logger = create_watch_api(store_, &gui_);
  app_without_logger->log_request("127.0.0.1", "GET", "/watch", app_without_logger->watch_data());
  // Only the second application was given the observer, so the calls on the first one have left no
  // trace here.
  EXPECT_EQ(gui_.update_calls, 1);
  EXPECT_EQ(gui_.stats.api_channels_sent(), 0);
}

// With the Tx console closed the hook builds no line (no copy of the body), and counts all
// the same.
TEST_F(WatchApiTest, AnAnswerNobodyShowsBuildsNoLineButCounts) {
  gui_.shows_lines = false;
  fill_three_channels();
  app_.log_request("127.0.0.1", "GET", "/watch", app_.watch_data());
  clock_.advance(1.0);
  app_.log_request("127.0.0.1", "GET", "/nowhere", text_body(404, "Not Found"));
  app_.log_stream_opened("127.0.0.1", "/watch/stream");
  app_.log_stream_closed("127.0.0.1", "/watch/stream", 2);
  EXPECT_EQ(gui_.line_calls(), 0);
  EXPECT_EQ(gui_.stats.api_channels_sent(), 3);
  // The last interval is the one from the 404 to the opening of the stream. The clock did not move
  // between them, hence 0.0 and not the 1.0 measured before.
  EXPECT_DOUBLE_EQ(*gui_.stats.request_interval(), 0.0);
  // Two requests and one opened stream; closing the stream announces nothing.
  EXPECT_EQ(gui_.update_calls, 3);
}

// An event stream is one answer: counted when it opens, not again when it ends, so the
// next poll's interval runs from the opening.
TEST_F(WatchApiTest, AStreamCountsOnceWhenItOpens) {
  app_.log_stream_opened("192.168.1.20", "/watch/stream");
  EXPECT_DOUBLE_EQ(*gui_.stats.last_request_time(), 1'700'000'000.25);
  EXPECT_FALSE(gui_.stats.request_interval());
  EXPECT_EQ(gui_.update_calls, 1);

  // The statistics checked after this close are those of the opening: the time stays at .25 and
  // there is still no interval.
  clock_.advance(5.0);
  app_.log_stream_closed("192.168.1.20", "/watch/stream", 12);
  EXPECT_DOUBLE_EQ(*gui_.stats.last_request_time(), 1'700'000'000.25);
  EXPECT_FALSE(gui_.stats.request_interval());
  EXPECT_EQ(gui_.update_calls, 1);

  clock_.advance(1.0);
  app_.log_request("192.168.1.20", "GET", "/status", app_.status());
  // 5.0 before the close and 1.0 after it: measured from the close, the interval would be 1.0.
  EXPECT_DOUBLE_EQ(*gui_.stats.request_interval(), 6.0);
  EXPECT_THAT(gui_.lines(),
              ElementsAre("192.168.1.20 GET /watch/stream -> 200 (stream opened)",
                          "192.168.1.20 GET /watch/stream -> 200 (stream closed after 12 events)",
                          "192.168.1.20 GET /status -> 200", "  " + app_.status().body));
}

TEST_F(WatchApiTest, ControlCharactersInThePathCannotForgeConsoleLines) {
  app_.log_request("127.0.0.1", "GET", "/channel/x\n[00:00:00.000] fake\r\x7f",
                   text_body(404, "x"));
  // Each control character becomes a percent sign and two upper-case hex digits: the line feed
  // %0A, the carriage return %0D, the delete character %7F. Blanks, brackets and colons stay as
  // they are, and the request keeps to a single line.
  EXPECT_THAT(gui_.lines(),
              ElementsAre("127.0.0.1 GET /channel/x%0A[00:00:00.000] fake%0D%7F -> 404"));
}

TEST(WatchApiFactory, BuildsAnAppWithoutReadingTheStore) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  const auto app = create_watch_api(store);
  ASSERT_NE(app, nullptr);
  // The value arrives after the application was built and must still be in its first body, so
  // nothing may be fixed at construction.
  store.update_channel_string("BSP", "6.5");
  EXPECT_EQ(json::parse(app->watch_data().body)["channels"].size(), 1u);
}

// Concurrent responses: each interval comes from one consistent pair of times.
TEST(RequestStatisticsTest, ConcurrentResponsesNeverGiveANegativeInterval) {
  std::atomic<long> ticks{0};
  // Every reading is unique and higher than the one before. If the time were read apart from the
  // step that records it, one thread could store 6 before another stores 5, giving an interval of
  // -1.
  const Clock rising = [&] { return static_cast<double>(++ticks); };
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  RecordingTrafficObserver gui;
  // Keeps the observer from collecting two lines for each of the 4000 answers.
  gui.shows_lines = false;
  WatchApiApp app(store, &gui, rising);
  const ApiResponse response = app.watch_data();
  std::atomic<bool> negative{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        app.log_request("127.0.0.1", "GET", "/watch", response);
        // The snapshot reads the values together. The flag is only ever set to true, so one
        // negative interval in any thread is kept until the end.
        const RequestStatistics::Snapshot seen = gui.stats.snapshot();
        if (seen.request_interval && *seen.request_interval < 0) negative = true;
      }
    });
  }
  // The threads use the locals above by reference, so all must have ended before the results are
  // checked and the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(negative);
  EXPECT_EQ(gui.update_calls, 8 * 500);
  // The last time kept must be the highest tick handed out: no answer may have been recorded after
  // a later one.
  EXPECT_DOUBLE_EQ(*gui.stats.last_request_time(), static_cast<double>(ticks.load()));
}

TEST(RequestStatisticsTest, StartsEmptyAndKeepsTheLastPair) {
  RequestStatistics stats;
  EXPECT_FALSE(stats.last_request_time());
  EXPECT_FALSE(stats.request_interval());
  EXPECT_EQ(stats.api_channels_sent(), 0);
  // Two times whose difference is exact in a double: 10.75 less 10.0 is 0.75.
  stats.record_response(10.0);
  stats.record_response(10.75);
  stats.set_api_channels_sent(4);
  const RequestStatistics::Snapshot seen = stats.snapshot();
  EXPECT_DOUBLE_EQ(*seen.last_request_time, 10.75);
  EXPECT_DOUBLE_EQ(*seen.request_interval, 0.75);
  EXPECT_EQ(seen.api_channels_sent, 4);
}

// What the panel shows of the statistics changes only now and then; answers that leave it as
// it was do not ask for a refresh.
TEST(RequestStatisticsTest, AChangeOfWhatThePanelShowsIsTakenOnce) {
  struct Step {
    const char* what;
    std::function<void(RequestStatistics&)> act;
    bool changed;
  };
  // These build a step from its number. The inner function copies the number, since the parameter
  // is gone by the time the step runs.
  const auto at = [](double t) { return [t](RequestStatistics& s) { s.record_response(t); }; };
  const auto sent = [](int n) { return [n](RequestStatistics& s) { s.set_api_channels_sent(n); }; };
  // Each step starts from the state the one before it left. The interval is the difference from
  // the previous time: 10.0 to 10.2 is 0.2 and shows as 0.5s, 10.9 to 11.9 is 1.0 and shows as 1s.
  // From 17.8 to 20.5 it goes from 2.6 to 2.7, so the text changes again. The first answer gives
  // no interval and leaves the text at --.
  const std::vector<Step> steps = {
      {"first answer: still --", at(10.0), false},
      {"second: -- to 0.5s", at(10.2), true},
      {"0.5s again", at(10.4), false},
      {"0.5s once more", at(10.9), false},
      {"to 1s", at(11.9), true},
      {"1s again", at(13.2), false},
      {"to 2s", at(15.2), true},
      {"2.5 s and more: shown to a tenth", at(17.8), true},
      {"each one", at(20.5), true},
      {"channels sent from 0 to 3", sent(3), true},
      {"3 again", sent(3), false},
      {"back to 0.5s", at(20.6), true},
  };
  // One object serves all steps, because a change is judged against what was shown before.
  RequestStatistics stats;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(stats);
    EXPECT_EQ(stats.take_shown_change(), step.changed);
    // Asking resets the answer: the first call takes the change and the second finds nothing new.
    EXPECT_FALSE(stats.take_shown_change());  // taken once
  }
}

// The pairs sit on both sides of each limit: below 0.75 the text is 0.5s, from 0.75 it is 1s, from
// 1.5 it is 2s, and from 2.5 on the interval is given to one decimal, so 3.04 reads 3.0s. An
// interval of zero still reads 0.5s; only a missing one gives the dashes.
TEST(RequestStatisticsTest, IntervalTextsAsThePanelShowsThem) {
  const struct {
    std::optional<double> interval;
    const char* text;
  } cases[] = {{std::nullopt, "--"}, {0.0, "0.5s"},   {0.7499, "0.5s"}, {0.75, "1s"},
               {1.4999, "1s"},       {1.5, "2s"},     {2.4999, "2s"},   {2.5, "2.5s"},
               {3.04, "3.0s"},       {61.0, "61.0s"}};
  for (const auto& c : cases) {
    // In the failure message -1 stands for a missing interval.
    EXPECT_EQ(request_interval_text(c.interval), c.text) << (c.interval ? *c.interval : -1);
  }
}

}  // namespace
}  // namespace kv3
