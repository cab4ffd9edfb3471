// A real Signal K web app against the bridge: @signalk/instrumentpanel (from npm, its built
// files served from another origin, as a phone or another server would serve them) in
// headless Chromium, connected to kv3_bridged fed by the simulator (three rows a second,
// so that a display refreshed once a second shows each row in turn). It must show live
// values: the position as the simulator plays it, both of its rows in turn. The screenshot
// goes to the build folder (signalk-instrumentpanel.png) to be looked at.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "browser/child_process.h"
#include "browser/headless_chromium.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kv3::test {
namespace {

namespace fs = std::filesystem;
const fs::path here = KV3_SIGNALK_TEST_DIR;

TEST(InstrumentPanel, ShowsLiveValuesFromTheBridge) {
  const fs::path chromium = chromium_program();
  ASSERT_FALSE(chromium.empty()) << "chromium is not installed (tools/run-tests.sh installs it)";
  const fs::path app = here / "node_modules/@signalk/instrumentpanel/public";
  ASSERT_TRUE(fs::exists(app / "index.html")) << "run tests/signalk/npm-ci.sh first";
  TempDir dir;
  const int sim_port = free_tcp_port(), api_port = free_tcp_port(), app_port = free_tcp_port();
  write_text_file(dir.path() / "config.json",
                  nlohmann::json{{"expedition_port", std::to_string(sim_port)},
                                 {"api_ip", "127.0.0.1"},
                                 {"api_port", std::to_string(api_port)}}
                      .dump());
  ChildProcess sim({{KV3_SIM, "--port", std::to_string(sim_port), "--replay",
                     (here / "data/race-sample.csv").string(), "--loop", "--rate", "3"},
                    {}, dir.path() / "sim.log"});
  ChildProcess bridge({{KV3_BRIDGED, "--config-dir", dir.path().string()}, {}, dir.path() / "bridged.log"});
  ChildProcess server({{"node", (here / "lib/serve-static.mjs").string(), app.string(), std::to_string(app_port)},
                       {}, dir.path() / "static.log"});
  ASSERT_TRUE(wait_until([&] {
    return http_get(api_port, "/signalk/v1/api/vessels/self/navigation/position").status == 200 &&
           http_get(app_port, "/index.html").status == 200;
  })) << bridge.log_tail() << sim.log_tail() << server.log_tail();

  HeadlessChromium browser(chromium, dir.path() / "profile", dir.path() / "chromium.log");
  ASSERT_TRUE(browser.ready()) << browser.log_tail();
  const std::string url = "http://127.0.0.1:" + std::to_string(app_port) +
                          "/?signalkServer=ws://127.0.0.1:" + std::to_string(api_port);
  const auto page = browser.open_page(url, 1280, 800);
  ASSERT_TRUE(page) << browser.log_tail();
  // The app's "what's new" box covers the panel on a first visit.
  const std::string shown =
      "((document.querySelector('.modal .close') || {click() {}}).click(),"
      " document.body.innerText.includes('Position'))";
  std::set<std::string> seen;
  ASSERT_TRUE(wait_until([&] {
    const auto text = browser.wait_for(*page, shown,
                                       "document.body.innerText", std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!text || !text->is_string()) return false;
    for (const char* latitude : {"36.81121", "36.81123"}) {
      if (text->get<std::string>().find(latitude) != std::string::npos) seen.insert(latitude);
    }
    return seen.size() == 2;  // both rows shown in turn: the value is live
  }, std::chrono::seconds(30)))
      << "seen " << seen.size() << "\n"
      << browser.evaluate(*page, "document.body.innerText").dump().substr(0, 2000) << "\n"
      << browser.log_tail() << bridge.log_tail();
  const auto text = browser.evaluate(*page, "document.body.innerText").get<std::string>();
  EXPECT_NE(text.find("HDG"), std::string::npos) << text;  // the displayName from meta
  EXPECT_NE(text.find("COG"), std::string::npos) << text;
  EXPECT_TRUE(browser.screenshot(*page, fs::path(KV3_SCREENSHOT_DIR) / "signalk-instrumentpanel.png"));
}

}  // namespace
}  // namespace kv3::test
