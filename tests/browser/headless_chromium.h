#pragma once
// Chromium without a screen, driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: the browser reads commands on its fd 3 and answers on fd 4,
// each message a JSON text ended by a NUL). Opens pages at a chosen window size, reads
// their rendered DOM with JavaScript and takes screenshots. Test thread only.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser/child_process.h"

namespace kv3::test {

// Where Debian's browser is (KV3_CHROMIUM overrides), or empty when it is not installed.
std::filesystem::path chromium_program();

class HeadlessChromium {
 public:
  // Starts the browser with a fresh profile in `profile_dir`; its output goes to `log`.
  HeadlessChromium(const std::filesystem::path& program, const std::filesystem::path& profile_dir,
                   const std::filesystem::path& log);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // True once the browser answers on its pipe.
  bool ready() const { return ready_; }
  std::string log_tail() const { return process_->log_tail(); }

  // A tab of `width` x `height` CSS pixels (narrower than 600: a phone's, with touch)
  // that loads `url`. `before_load` runs in every document before the page's own scripts.
  // Returns the session that names the tab, or nothing when the browser refused.
  std::optional<std::string> open_page(const std::string& url, int width, int height,
                                       const std::string& before_load = {});
  // The value of a JavaScript expression in the tab (returned by value: JSON-able).
  nlohmann::ordered_json evaluate(const std::string& session, const std::string& expression);
  // Waits (bounded, not timing) until `expression` is true in the tab, then its value
  // of `result`; nothing when it never became true.
  std::optional<nlohmann::ordered_json> wait_for(const std::string& session, const std::string& condition,
                                         const std::string& result,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30));
  // A PNG of what the tab shows.
  bool screenshot(const std::string& session, const std::filesystem::path& png);

 private:
  // Sends a command and waits for its answer (events that come meanwhile are skipped).
  std::optional<nlohmann::ordered_json> call(const std::string& method, nlohmann::ordered_json params,
                                     const std::string& session = {},
                                     std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool write_message(const std::string& text);
  std::optional<nlohmann::ordered_json> read_message(std::chrono::steady_clock::time_point until);

  int to_browser_ = -1;    // our end of the browser's fd 3
  int from_browser_ = -1;  // our end of the browser's fd 4
  std::unique_ptr<ChildProcess> process_;
  std::string pending_;
  int next_id_ = 1;
  bool ready_ = false;
};

}  // namespace kv3::test
