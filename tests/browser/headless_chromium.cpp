/*
 * Starts Chromium with a pair of pipes and exchanges NUL-ended JSON messages with it, one command
 * at a time. call() numbers a command, writes it and reads until the answer with that number
 * arrives; the page functions are built on it. Bytes read beyond one message stay in pending_ for
 * the next read. open_page() yields the session id that evaluate(), wait_for() and screenshot()
 * need to address their tab. Failures surface as an empty optional, a null value or false.
 */
#include "browser/headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kv3::test {
namespace {

using json = nlohmann::ordered_json;

// A pipe whose two ends sit above the low numbers, so that mapping them onto the
// browser's fds 3 and 4 is always a real dup (which clears close-on-exec).
bool high_pipe(int ends[2]) {
  int raw[2];
  if (pipe2(raw, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    // Takes the lowest free descriptor from 10 upwards. The copy is close-on-exec as well, so the
    // browser gets just the ends that are mapped for it; a failed copy is -1 and is caught by the
    // return.
    ends[i] = fcntl(raw[i], F_DUPFD_CLOEXEC, 10);
    close(raw[i]);
  }
  return ends[0] >= 0 && ends[1] >= 0;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. For "TWFu" the values are
// 19, 22, 5 and 46: after two characters the buffer is 1238 with 12 bits, and 1238 >> 4 is 77,
// 'M'; the rest gives "an". Bits already emitted stay above the new byte and are masked off. '='
// and line breaks are skipped, and fewer than 8 leftover bits are dropped.
std::string base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, buffer = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace

std::filesystem::path chromium_program() {
  // A KV3_CHROMIUM that names no executable gives an empty path; the standard names are not tried
  // then.
  if (const char* chosen = std::getenv("KV3_CHROMIUM")) return find_program(chosen);
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto found = find_program(name); !found.empty()) return found;
  }
  return {};
}

HeadlessChromium::HeadlessChromium(const std::filesystem::path& program,
                                   const std::filesystem::path& profile_dir,
                                   const std::filesystem::path& log) {
  int commands[2], answers[2];
  if (!high_pipe(commands) || !high_pipe(answers)) return;
  ChildOptions options;
  options.argv = {program.string(),
                  "--headless",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--disable-extensions",
                  "--mute-audio",
                  "--user-data-dir=" + profile_dir.string(),
                  "--remote-debugging-pipe"};
  // The sandbox needs user namespaces that root does not get; only then is it turned off.
  if (geteuid() == 0) options.argv.push_back("--no-sandbox");
  options.argv.push_back("about:blank");
  options.log = log;
  // The browser reads from the first pipe and writes to the second, so it gets the read end of one
  // and the write end of the other.
  options.fds = {{3, commands[0]}, {4, answers[1]}};
  process_ = std::make_unique<ChildProcess>(std::move(options));
  // The browser has its own copies by now. Keeping answers[1] open here would stop read_message()
  // from ever seeing end of file after the browser exits.
  close(commands[0]);
  close(answers[1]);
  to_browser_ = commands[1];
  from_browser_ = answers[0];
  // A started process may not be listening yet, so readiness means a first command has been
  // answered.
  ready_ = process_->running() && call("Browser.getVersion", json::object()).has_value();
}

HeadlessChromium::~HeadlessChromium() {
  if (ready_) {
    // Written directly instead of through call(), since what matters is the process ending, not a
    // reply. The pipes stay open until that wait is over.
    json close_command = {{"id", next_id_++}, {"method", "Browser.close"}, {"params", json::object()}};
    write_message(close_command.dump());
    if (process_) process_->wait_for_exit(std::chrono::seconds(10));
  }
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
  process_.reset();  // whatever is left of the browser's process group
}

bool HeadlessChromium::write_message(const std::string& text) {
  std::string message = text;
  // The NUL ends the message. It cannot occur earlier, because the JSON writer escapes control
  // characters inside strings.
  message.push_back('\0');
  std::size_t sent = 0;
  while (sent < message.size()) {
    // A pipe may accept part of a long message, so writing resumes at `sent`.
    const ssize_t n = write(to_browser_, message.data() + sent, message.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One read may bring several messages or a fragment, so buffered bytes are searched before
// waiting: after `{"id":1}`, a NUL and `{"id"`, the first is returned and the rest waits for more.
// A message already buffered is returned even when `until` has passed.
std::optional<json> HeadlessChromium::read_message(std::chrono::steady_clock::time_point until) {
  while (true) {
    const auto end = pending_.find('\0');
    if (end != std::string::npos) {
      const std::string text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // Malformed text gives a discarded value instead of an exception; call() skips it because it
      // is not an object.
      return json::parse(text, nullptr, false);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd waiting{from_browser_, POLLIN, 0};
    const int got = poll(&waiting, 1, static_cast<int>(left.count()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    char buffer[65536];
    const ssize_t n = read(from_browser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // the browser has gone
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<json> HeadlessChromium::call(const std::string& method, json params,
                                           const std::string& session,
                                           std::chrono::milliseconds limit) {
  if (to_browser_ < 0) return std::nullopt;
  const int id = next_id_++;
  json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) command["sessionId"] = session;
  if (!write_message(command.dump())) return std::nullopt;
  // Fixed once, so a steady flow of events cannot extend the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (const auto message = read_message(until)) {
    // Events carry no id and read as 0, which matches no command because numbering starts at 1. A
    // late answer to a command that timed out is passed over in the same way.
    if (!message->is_object() || message->value("id", 0) != id) continue;  // an event
    if (message->contains("error")) return std::nullopt;
    return message->value("result", json::object());
  }
  return std::nullopt;
}

// The tab starts blank so that its size, touch and script are set before `url` loads; a script
// added later would miss that document. With "flatten", the tab's messages travel on the same
// pipe, marked by session id. The function returns once navigation is answered and does not wait
// for the page to finish, which is left to wait_for().
std::optional<std::string> HeadlessChromium::open_page(const std::string& url, int width,
                                                       int height,
                                                       const std::string& before_load) {
  const auto target = call("Target.createTarget", {{"url", "about:blank"}});
  if (!target) return std::nullopt;
  const auto attached =
      call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}});
  if (!attached) return std::nullopt;
  const std::string session = (*attached)["sessionId"];
  // 599 is a phone, 600 is not.
  const bool phone = width < 600;
  if (!call("Emulation.setDeviceMetricsOverride",
            {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", phone}},
            session)) {
    return std::nullopt;
  }
  if (phone) call("Emulation.setTouchEmulationEnabled", {{"enabled", true}}, session);
  if (!call("Page.enable", json::object(), session)) return std::nullopt;
  if (!before_load.empty() &&
      !call("Page.addScriptToEvaluateOnNewDocument", {{"source", before_load}}, session)) {
    return std::nullopt;
  }
  if (!call("Page.navigate", {{"url", url}}, session)) return std::nullopt;
  return session;
}

// Null stands for a failed call, a thrown exception and an expression that is undefined or null,
// so callers cannot tell these apart.
json HeadlessChromium::evaluate(const std::string& session, const std::string& expression) {
  const auto result =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
  if (!result || result->contains("exceptionDetails")) return nullptr;
  return (*result)["result"].value("value", json());
}

std::optional<json> HeadlessChromium::wait_for(const std::string& session,
                                               const std::string& condition,
                                               const std::string& result,
                                               std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Boolean() turns truthy results such as a count of 3 into true, which the comparison needs. A
    // condition that throws, perhaps because an element is not there yet, comes back as null and
    // is tried again. `result` is evaluated in a second call, so the page may have moved on since.
    if (evaluate(session, "Boolean(" + condition + ")") == true) return evaluate(session, result);
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool HeadlessChromium::screenshot(const std::string& session, const std::filesystem::path& png) {
  const auto shot = call("Page.captureScreenshot", {{"format", "png"}}, session);
  if (!shot || !shot->contains("data")) return false;
  std::ofstream out(png, std::ios::binary);
  out << base64_decode((*shot)["data"].get<std::string>());
  // Also false when the file could not be opened.
  return static_cast<bool>(out);
}

}  // namespace kv3::test
