// The watch preview page in a real browser: the bridge program (offscreen) fed by the
// Expedition simulator, headless Chromium reading the page's rendered DOM. Checks that the
// tiles show the names, colours and values the bridge's store holds, that "not connected"
// shows when the feed stops, that ?channels= filters, ?size=large shows one tile, and that
// a browser without EventSource, or with a stream that keeps failing, polls. With KV3_PREVIEW_SCREENSHOTS set to a folder, it
// also leaves phone and laptop screenshots there.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/child_process.h"
#include "browser/headless_chromium.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kv3::test {
namespace {

using json = nlohmann::ordered_json;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// What the page shows, read from its DOM in one go: the tiles in order, with the text and
// colour they show and whether they are on screen.
const char* const kPageState = R"JS(({
  source: document.body.dataset.source,
  not_connected: !document.getElementById("banner").hidden,
  banner_text: document.getElementById("banner").textContent,
  boat: document.getElementById("boat").textContent,
  tiles: Array.from(document.querySelectorAll(".tile")).map(function (tile) {
    var value = tile.querySelector(".value");
    return {
      channel: tile.dataset.channel,
      name: tile.querySelector(".name").textContent,
      value: value.textContent,
      color: value.dataset.color,
      shown: getComputedStyle(tile).display !== "none"
    };
  })
}))JS";

// Chromium, installed by the project's own script when it is missing.
fs::path ensure_chromium() {
  fs::path program = chromium_program();
  if (program.empty()) {
    const std::string install = std::string(KV3_SOURCE_DIR) + "/tools/install-deps.sh chromium";
    if (std::system(install.c_str()) != 0) return {};
    program = chromium_program();
  }
  return program;
}

std::string config_json(int sim_port, int api_port) {
  json config = {{"expedition_ip", "127.0.0.1"}, {"expedition_port", std::to_string(sim_port)},
                 {"expedition_protocol", "TCP"}, {"api_ip", "127.0.0.1"},
                 {"api_port", std::to_string(api_port)}, {"auto_start", true}};
  return config.dump(2);
}

class WatchPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path chromium = ensure_chromium();
    ASSERT_FALSE(chromium.empty()) << "chromium is not installed and could not be installed";
    sim_port_ = free_tcp_port();
    api_port_ = free_tcp_port();
    const fs::path programdata = dir_.path() / "programdata";
    write_text_file(programdata / "Norrow Marine" / "Kestrova3 Bridge" / "config.json",
                    config_json(sim_port_, api_port_));

    start_simulator();
    ChildOptions bridge;
    bridge.argv = {std::string(KV3_RUNTIME_DIR) + "/KV3_Bridge"};
    bridge.env = {{"PROGRAMDATA", programdata.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
    bridge.log = dir_.path() / "bridge.log";
    bridge_ = std::make_unique<ChildProcess>(bridge);
    ASSERT_TRUE(wait_until([&] {
      const json watch = read_watch();
      return watch.is_object() && watch["connected"] == true && watch["channels"].size() > 5;
    })) << "the bridge never served the simulator's channels\n"
        << bridge_->log_tail() << sim_->log_tail();

    browser_ = std::make_unique<HeadlessChromium>(chromium, dir_.path() / "profile",
                                                  dir_.path() / "chromium.log");
    ASSERT_TRUE(browser_->ready()) << "chromium did not answer\n" << browser_->log_tail();
  }

  void start_simulator() {
    ChildOptions sim;
    sim.argv = {std::string(KV3_RUNTIME_DIR) + "/kv3_expedition_sim", "--port",
                std::to_string(sim_port_), "--boat", "NZL7", "--name", "172=TgtBsp", "--quiet"};
    sim.log = dir_.path() / "sim.log";
    sim_ = std::make_unique<ChildProcess>(sim);
  }

  json read_watch() const {
    const HttpAnswer answer = http_get(api_port_, "/watch");
    if (answer.status != 200) return nullptr;
    return json::parse(answer.body, nullptr, false);
  }

  std::string url(const std::string& query = {}) const {
    return "http://127.0.0.1:" + std::to_string(api_port_) + "/preview" + query;
  }

  // Opens the page and waits until it shows tiles; their state then.
  std::pair<std::string, json> open(const std::string& query, int width = 1366, int height = 768,
                                    const std::string& before_load = {}) {
    const auto session = browser_->open_page(url(query), width, height, before_load);
    EXPECT_TRUE(session) << browser_->log_tail();
    if (!session) return {};
    const auto state = browser_->wait_for(
        *session, "document.querySelectorAll('.tile').length > 0", kPageState);
    EXPECT_TRUE(state) << "the page never showed a tile\n" << browser_->log_tail();
    return {*session, state ? *state : json()};
  }

  void screenshot(const std::string& session, const std::string& name) {
    const char* folder = std::getenv("KV3_PREVIEW_SCREENSHOTS");
    if (!folder || !*folder) return;
    fs::create_directories(folder);
    EXPECT_TRUE(browser_->screenshot(session, fs::path(folder) / name));
  }

  TempDir dir_;
  int sim_port_ = 0;
  int api_port_ = 0;
  std::unique_ptr<ChildProcess> sim_;
  std::unique_ptr<ChildProcess> bridge_;
  std::unique_ptr<HeadlessChromium> browser_;
};

TEST_F(WatchPreview, TilesShowTheStoreAndNotConnectedOnceTheFeedStops) {
  const auto [session, live] = open("");
  ASSERT_TRUE(live.is_object());
  EXPECT_EQ(live["source"], "stream");
  EXPECT_EQ(live["not_connected"], false);
  EXPECT_EQ(live["boat"], "Boat NZL7");
  // Live values move: the page follows the stream (boat speed changes ten times a second).
  const std::string first_bsp = browser_->evaluate(
      session, "document.querySelector('.tile[data-channel=\"BSP\"] .value').textContent");
  EXPECT_TRUE(browser_->wait_for(
      session,
      "document.querySelector('.tile[data-channel=\"BSP\"] .value').textContent !== '" +
          first_bsp + "'",
      "true"));

  // The feed stops: the store keeps its last values and turns "not connected".
  sim_->stop();
  const auto stopped = browser_->wait_for(
      session, "!document.getElementById('banner').hidden", kPageState);
  ASSERT_TRUE(stopped) << "no \"not connected\" after the feed stopped";
  EXPECT_EQ((*stopped)["banner_text"], "not connected");

  // Every channel of the store, in its order, with its name, value and colour.
  const json watch = read_watch();
  ASSERT_TRUE(watch.is_object());
  EXPECT_EQ(watch["connected"], false);
  const json tiles = browser_->evaluate(session, kPageState)["tiles"];
  ASSERT_EQ(tiles.size(), watch["channels"].size());
  std::size_t i = 0;
  std::set<std::string> colours;
  for (const auto& [name, channel] : watch["channels"].items()) {
    const json& tile = tiles[i++];
    EXPECT_EQ(tile["channel"], name);
    EXPECT_EQ(tile["name"], channel["display_name"]) << name;
    EXPECT_EQ(tile["value"], channel["value"]) << name;
    EXPECT_EQ(tile["color"], channel["color"]) << name;
    colours.insert(channel["color"].get<std::string>());
  }
  EXPECT_GE(colours.size(), 3u) << "the simulator's channels carry several colours";
}

TEST_F(WatchPreview, AChannelListShowsOnlyThoseInItsOrderAndTheLargeViewOneAtATime) {
  const auto [session, state] = open("?channels=TWS,%20BSP,Nope,TWS");
  std::vector<std::string> shown;
  for (const json& tile : state["tiles"]) shown.push_back(tile["channel"]);
  EXPECT_THAT(shown, ElementsAre("TWS", "BSP"));

  const auto [large_session, large] = open("?size=large&channels=BSP,TWS,TWA");
  std::vector<bool> on_screen;
  for (const json& tile : large["tiles"]) on_screen.push_back(tile["shown"]);
  EXPECT_THAT(on_screen, ElementsAre(true, false, false));
  browser_->evaluate(large_session,
                     "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight'}))");
  on_screen.clear();
  const json after = browser_->evaluate(large_session, kPageState);  // kept: the loop reads it
  for (const json& tile : after["tiles"]) {
    on_screen.push_back(tile["shown"]);
  }
  EXPECT_THAT(on_screen, ElementsAre(false, true, false));
}

TEST_F(WatchPreview, ABrowserWithoutEventSourcePollsTheWatchObject) {
  const auto [session, state] = open("", 1366, 768, "delete window.EventSource;");
  EXPECT_EQ(state["source"], "poll");
  EXPECT_GT(state["tiles"].size(), 5u);
}

// A stream that opens and fails again before its first event, over and over (as when the
// bridge dropped every stream of a large watch object): the page polls /watch instead of
// showing "no answer from the bridge" for ever.
TEST_F(WatchPreview, AStreamThatKeepsFailingFallsBackToPolling) {
  const char* const failing_stream = R"JS(
    window.EventSource = function () {
      var source = this;
      source.readyState = 0;
      source.close = function () { source.readyState = 2; clearInterval(source.timer); };
      source.timer = setInterval(function () {
        source.readyState = 1;
        if (source.onopen) source.onopen({});
        source.readyState = 0;
        if (source.onerror) source.onerror({});
      }, 100);
    };
    window.EventSource.CONNECTING = 0;
    window.EventSource.OPEN = 1;
    window.EventSource.CLOSED = 2;
  )JS";
  const auto [session, state] = open("", 1366, 768, failing_stream);
  EXPECT_EQ(state["source"], "poll");
  EXPECT_GT(state["tiles"].size(), 5u);
  const json unreachable =
      browser_->evaluate(session, "document.getElementById('unreachable').hidden");
  EXPECT_EQ(unreachable, true);
}

TEST_F(WatchPreview, PhoneAndLaptopSizesFitTheirScreens) {
  struct Size {
    const char* name;
    int width;
    int height;
    int columns;  // tiles side by side
  };
  for (const Size size : {Size{"phone", 390, 844, 2}, Size{"laptop", 1366, 768, 6}}) {
    const auto [session, state] = open("", size.width, size.height);
    // Give the fonts a moment to settle for the picture; the layout does not depend on it.
    browser_->wait_for(session, "document.fonts.status === 'loaded'", "true");
    const json layout = browser_->evaluate(session, R"JS((function () {
      var tiles = Array.from(document.querySelectorAll(".tile"));
      var top = tiles[0].getBoundingClientRect().top;
      return {
        across: tiles.filter(function (t) { return t.getBoundingClientRect().top === top; }).length,
        page_width: document.documentElement.scrollWidth,
        view_width: document.documentElement.clientWidth,
        tile_width: tiles[0].getBoundingClientRect().width
      };
    })())JS");
    // The view is the window less a vertical scroll bar, if any.
    EXPECT_EQ(layout["page_width"], layout["view_width"]) << size.name << ": no sideways scrolling";
    EXPECT_GE(layout["view_width"].get<int>(), size.width - 20) << size.name;
    EXPECT_GE(layout["across"].get<int>(), size.columns) << size.name;
    EXPECT_GE(layout["tile_width"].get<double>(), 150.0) << size.name << ": readable faces";
    screenshot(session, std::string("watch-preview-") + size.name + ".png");
  }
}

}  // namespace
}  // namespace kv3::test
