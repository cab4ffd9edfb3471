// The headless service: its command line and log, Start refusals as exit statuses, and
// the built kv3_bridged run end to end with the simulator playing Expedition over TCP and
// UDP: /watch served, SIGHUP reloading channels.xml, SIGINT and SIGTERM ending it with
// status 0 while data and requests flow, config.json never written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridged/service.h"
#include "bridged/service_log.h"
#include "bridged/service_options.h"
#include "files/atomic_file.h"
#include "files/paths.h"
#include "protocol/expedition_protocol.h"
#include "sim/sim_tcp_server.h"
#include "sim/sim_udp_peer.h"
#include "support/end_to_end_support.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

#ifndef _WIN32
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Handed to posix_spawn, so the child inherits this process's environment, including what a
// ScopedEnv has set.
extern char** environ;
#endif

namespace kv3 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::wait_until;

// --- Command line -----------------------------------------------------------------------

std::variant<ServiceOptions, std::string> parse(std::vector<const char*> args) {
  // Stands where a real argv has the program name, so the cases list only the options.
  args.insert(args.begin(), "kv3_bridged");
  return parse_service_options(static_cast<int>(args.size()), args.data());
}

TEST(ServiceOptionsTest, ReadsTheFolderAndTheVerbosity) {
  // std::get throws when parse returned the error text instead, so a command line refused by
  // mistake fails the test here.
  const auto plain = std::get<ServiceOptions>(parse({}));
  EXPECT_TRUE(plain.config_dir.empty());
  EXPECT_EQ(plain.verbosity, 0);
  const auto options =
      std::get<ServiceOptions>(parse({"--config-dir", "/srv/kv3", "-v", "--verbose"}));
  EXPECT_EQ(options.config_dir, fs::absolute("/srv/kv3"));
  // -v and --verbose count one each, which makes 2.
  EXPECT_EQ(options.verbosity, 2);
  // The folder may also be joined with =, here in front of the bundled -vv.
  EXPECT_EQ(std::get<ServiceOptions>(parse({"--config-dir=/srv/b", "-vv"})).config_dir,
            fs::absolute("/srv/b"));
  // A relative folder is taken from the working folder of the start.
  EXPECT_EQ(std::get<ServiceOptions>(parse({"--config-dir", "here"})).config_dir,
            fs::current_path() / "here");
  EXPECT_TRUE(std::get<ServiceOptions>(parse({"--help"})).help);
  EXPECT_TRUE(std::get<ServiceOptions>(parse({"--version"})).version);
}

TEST(ServiceOptionsTest, RefusesWhatItDoesNotTake) {
  // The error names the first word that is not taken: for "--port 5001" that is --port, and 5001
  // goes unmentioned. A folder left out and an empty one after = give the same message.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--config-dir"}, "--config-dir needs a folder"},
      {{"--config-dir="}, "--config-dir needs a folder"},
      {{"--port", "5001"}, "unknown option --port"},
      {{"config.json"}, "unknown option config.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::get<std::string>(parse(c.args)), c.error) << c.error;
  }
}

// --- Log --------------------------------------------------------------------------------

// The lines without their "[HH:MM:SS.mmm] " stamps.
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A stamp such as "[12:34:56.789]" has its closing bracket at index 13 and a space at 14, so
    // the message starts at 15. Lines without a stamp, and stamped ones with nothing after it, are
    // left out of the result.
    if (line.size() > 15 && line[0] == '[' && line[13] == ']') out.push_back(line.substr(15));
  }
  return out;
}

TEST(ServiceLogTest, EachVerbosityAddsOneConsole) {
  const std::vector<std::string> always = {"Server stopped", "[INFO] Connected to 10.0.0.2:5010",
                                           "[ERROR] Connection refused"};
  const std::string sentence_line = "[10.0.0.2] #0,1,5.4*00";
  const std::string request = "10.0.0.9 GET /watch -> 200";
  // The same calls are made at each verbosity and the whole output is compared, so a line too many
  // fails just like a missing one.
  for (int verbosity : {0, 1, 2}) {
    SCOPED_TRACE(verbosity);
    std::ostringstream out;
    ServiceLog log(out, verbosity);
    log.log_line("Server stopped");
    log.link_report("INFO", "Connected to 10.0.0.2:5010");
    log.link_report("ERROR", "Connection refused");
    // The first argument decides the kind of report: INFO and ERROR appear at each verbosity,
    // while one tagged with an address is a received sentence and needs at least 1.
    log.link_report("10.0.0.2", "#0,1,5.4*00");
    log.request_line(request);
    // Must add no line at any of the three levels; the exact comparison below would show one.
    log.statistics_changed();
    std::vector<std::string> expected = always;
    if (verbosity >= 1) expected.push_back(sentence_line);
    if (verbosity >= 2) expected.push_back(request);
    EXPECT_EQ(messages(out.str()), expected);
    // Below -vv the watch API need not build its lines at all.
    EXPECT_EQ(log.shows_request_lines(), verbosity >= 2);
  }
}

// A journal line must not be forged by what Expedition or a watch sends.
TEST(ServiceLogTest, OutsideTextNeverStartsALineOfItsOwn) {
  std::ostringstream out;
  ServiceLog log(out, 2);
  log.link_report("10.0.0.66", "#0,1,5.5\n[12:00:00.000] [INFO] Connected to 10.0.0.99:5010");
  log.request_line("10.0.0.66 GET /channel/X\r\u2029 -> 404");
  // The line breaks come out as visible escapes, a newline as a backslash and an n. Written raw,
  // the first report would give messages() two entries, the second looking like a genuine
  // connection line.
  EXPECT_EQ(messages(out.str()),
            (std::vector<std::string>{
                "[10.0.0.66] #0,1,5.5\\n[12:00:00.000] [INFO] Connected to 10.0.0.99:5010",
                "10.0.0.66 GET /channel/X\\r\\u2029 -> 404"}));
}

// --- Start, in process ------------------------------------------------------------------

class ServiceStart : public ::testing::Test {
 protected:
  void write_config(const std::string& json) {
    test::write_text_file(get_config_path(config_dir_.path()), json);
  }
  // What main hands the service: the folder already resolved.
  ServiceOptions options() const {
    ServiceOptions options;
    options.config_dir = config_dir_.path();
    return options;
  }

  test::TempDir config_dir_;
  // A fixture member, so it outlives the Service that a test body creates and that writes to it.
  std::ostringstream log_;
};

TEST_F(ServiceStart, ASettingThatStartRefusesEndsWithStatus2AndTheMessage) {
  // Each case trips a different check: a port that is no number, one port for Expedition and the
  // watch API, and one port for both UDP directions. In the second, the blank in " 6010" must not
  // hide the conflict.
  const struct {
    const char* config;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"expedition_port": "50x10"})", {"ERROR: Invalid port number"}},
      {R"({"expedition_port": "6010", "api_port": " 6010"})",
       {"Port Conflict: The Expedition port and Broadcast port are both set to 6010.", "",
        "These must be different. Please change one of them."}},
      {R"({"expedition_protocol": "UDP", "expedition_port": "6011",
           "expedition_tx_port": "6011"})",
       {"Port Conflict: The Expedition Port and Tx Port are both set to 6011."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    write_config(c.config);
    // A fresh log for each case, so that an earlier message cannot satisfy a later one.
    std::ostringstream log;
    Service service(options(), log);
    EXPECT_EQ(service.start(), 2);
    EXPECT_FALSE(service.bridge().is_running());
    for (const std::string& line : c.lines) {
      // Searched in the raw text: the Port Conflict lines carry no stamp, so messages() would
      // leave them out.
      EXPECT_NE(log.str().find(line + "\n"), std::string::npos) << log.str();
    }
  }
  std::ostringstream log;
  write_config(R"({"expedition_port": "6010", "api_port": "6010"})");
  Service service(options(), log);
  service.start();
  // Only the stamped line is left here, which shows that the conflict adds exactly one entry of
  // the usual form beside the unstamped text.
  EXPECT_EQ(messages(log.str()),
            std::vector<std::string>{"ERROR: Expedition port and Broadcast port are both 6010"});
}

// The protocol is unknown, the Expedition port is a JSON number instead of a string, the boat
// length is no number and auto_start is a word. None of these may stop the Start.
TEST_F(ServiceStart, OddSettingsGiveTheWindowsFallBacks) {
  // The window would show TCP, the port as text and no auto start.
  const std::string file = R"({"expedition_protocol": "udp4", "expedition_port": )" +
                           std::to_string(test::unused_tcp_port()) +
                           R"(, "api_ip": "127.0.0.1", "api_port": ")" +
                           std::to_string(test::unused_tcp_port()) +
                           R"(", "boatlength_m": "abc", "auto_start": "yes"})";
  write_config(file);
  Service service(options(), log_);
  // An empty optional means that the service started; a number would be the exit status. Nothing
  // was set up to listen on the Expedition port, so a start does not depend on a connection.
  EXPECT_EQ(service.start(), std::nullopt);
  EXPECT_TRUE(service.bridge().is_running());
  // Read once stopped: until then the link's reports are still being written.
  service.stop();
  EXPECT_FALSE(service.bridge().is_running());
  const auto lines = messages(log_.str());
  // This is the wording of a TCP start, so "udp4" fell back to TCP; over UDP the line begins with
  // "Listening for Expedition UDP data". The address was not in the file either.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Connecting to Expedition at 127.0.0.1:");
  })) << log_.str();
  // The service never writes the operator's file.
  EXPECT_EQ(test::read_text_file(get_config_path(config_dir_.path())), file);
}

// A channels.xml that cannot be read once gave an empty catalogue and not a word: the log
// says it once (not once for the first-run placement and again for the Start).
TEST_F(ServiceStart, AChannelTableThatCannotBeReadIsSaidOnceNamingTheFile) {
  write_config(R"({"expedition_port": ")" + std::to_string(test::unused_tcp_port()) +
               R"(", "api_ip": "127.0.0.1", "api_port": ")" +
               std::to_string(test::unused_tcp_port()) + R"("})");
  const auto table = get_channels_path(config_dir_.path());
  // C3 opens a two-byte UTF-8 character, but 28 is no continuation byte, which makes the file
  // invalid. The escape ends before P because P is no hexadecimal digit.
  test::write_text_file(table, "<channels><ch id=\"1\" name=\"B\xC3\x28P\"/></channels>");
  Service service(options(), log_);
  // An unreadable table does not refuse the Start.
  EXPECT_EQ(service.start(), std::nullopt);
  const auto lines = messages(log_.str());
  const std::string said =
      "ERROR: The channel table could not be read, so channels are shown under their numbers: "
      "File is not valid UTF-8 text: " + path_to_utf8(table);
  // Counts whole lines, so silence, a repeat and a message with more text after the path all fail.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << log_.str();
  service.stop();
}

TEST_F(ServiceStart, AWatchApiPortTakenByAnotherProgramEndsWithStatus1) {
  ChannelCatalogue catalogue;
  ExpeditionDataStore store{catalogue};
  // Port 0 lets the system choose a free port. `other` holds it to the end of the test, so the
  // service, configured with the same port, cannot listen on it.
  ApiServer other(create_watch_api(store), "127.0.0.1", 0);
  ASSERT_TRUE(other.start());
  write_config(R"({"expedition_port": ")" + std::to_string(test::unused_tcp_port()) +
               R"(", "api_ip": "127.0.0.1", "api_port": ")" + std::to_string(other.port()) +
               R"("})");
  Service service(options(), log_);
  // Status 1 and not 2: the settings themselves are acceptable, but the port could not be had.
  EXPECT_EQ(service.start(), 1);
  // The link's own reports may come between the lines; once it is stopped, none follows.
  service.stop();
  const auto lines = messages(log_.str());
  // The reason is the operating system's own text, whatever its wording.
  const std::string error =
      "ERROR: KV3 API could not listen on 127.0.0.1:" + std::to_string(other.port()) + ": ";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // The line must be longer than the prefix, so that some reason does follow the colon.
    return line.size() > error.size() && line.starts_with(error);
  })) << log_.str();
}


// --- The built program ------------------------------------------------------------------

#ifndef _WIN32

// The built kv3_bridged with a configuration folder of its own; standard error goes to a
// file. Killed, if it still runs, when the object goes.
class BridgedProcess {
 public:
  // An empty tag whose only use is to choose the constructor that adds no --config-dir.
  struct WithoutConfigDir {};

  BridgedProcess(const fs::path& config_dir, std::vector<std::string> extra_args)
      : BridgedProcess(WithoutConfigDir{}, config_dir.parent_path() / "kv3_bridged.log",
                       with_config_dir(config_dir, std::move(extra_args))) {}
  // No --config-dir: the folder comes from PROGRAMDATA (this process's environment).
  BridgedProcess(WithoutConfigDir, fs::path log_path, std::vector<std::string> args)
      : log_path_(std::move(log_path)) {
    args.insert(args.begin(), KV3_BRIDGED_PATH);
    // posix_spawn wants an array of pointers ended by a null. They point into the strings of
    // `args`, so the program path is inserted before this loop and `args` must not change until
    // the spawn is done.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is standard error. O_TRUNC empties the file, so a second process with the same
    // folder starts a new log and logged() finds only its lines.
    posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // On failure the pid is unspecified; -1 makes started() false and keeps the destructor from
    // signalling anything.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BridgedProcess() {
    // Once wait() has collected the child, status_ is set and the system may give its number to
    // another process, which must not be killed.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BridgedProcess(const BridgedProcess&) = delete;
  BridgedProcess& operator=(const BridgedProcess&) = delete;

  static std::vector<std::string> with_config_dir(const fs::path& config_dir,
                                                  std::vector<std::string> args) {
    // The option goes in front of the extra arguments; the other constructor then puts the program
    // path before it.
    args.insert(args.begin(), {"--config-dir", config_dir.string()});
    return args;
  }

  bool started() const { return pid_ > 0; }
  void send(int signal) const { ::kill(pid_, signal); }
  // The exit status, or 128 + the signal that ended it; absent if it has not ended within
  // the guard (the test then fails rather than hangs).
  std::optional<int> wait() {
    const bool ended = wait_until(
        [&] {
          int status = 0;
          // With WNOHANG waitpid returns 0 at once while the child runs, so the polling goes on
          // until the guard ends it. A collected child cannot be waited for again, so a process is
          // waited for once.
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          // A program ended by SIGKILL, signal 9, gives 137, which no test can mistake for a clean
          // 0.
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        60s);
    return ended ? status_ : std::nullopt;
  }
  bool running() {
    int status = 0;
    // 0 means that the child exists and has not ended.
    return !status_ && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  std::string log() const { return test::read_text_file(log_path_); }
  bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

 private:
  fs::path log_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string sentence(const std::string& body) {
  // The checksum is taken without the leading #: for "#0,1,5.4" over "0,1,5.4". The body must not
  // be empty, or substr(1) throws.
  return body + "*" + calculate_checksum(body.substr(1)) + "\r\n";
}

// The channels of the last /watch answer, or null when there was none.
nlohmann::json watch_channels(int api_port) {
  test::HttpClient client(api_port, std::chrono::seconds(1));
  const auto response = client.get("/watch");
  // No answer, or one with another status, gives null, which serves() takes as a reason to ask
  // again.
  if (!response || response->status != 200) return nullptr;
  return nlohmann::json::parse(response->body)["channels"];
}

// Expedition sending a few instruments again and again, until stopped.
class Feeder {
 public:
  explicit Feeder(std::function<void(const std::string&)> send, std::chrono::microseconds gap)
      : thread_([this, send = std::move(send), gap] {
          for (int i = 0; running_; ++i) {
            // The remainder is taken before the division, so the first value runs from 5.0 to 8.9.
            // For i = 43 the body is "#0,1,5.300000,5,12.5,172,1".
            send(sentence("#0,1," + std::to_string(5 + i % 40 / 10.0) + ",5,12.5,172," +
                          std::to_string(i % 7)));
            std::this_thread::sleep_for(gap);
          }
        }) {}
  ~Feeder() {
    // The flag has to fall first, or join would wait for a loop that does not end.
    running_ = false;
    thread_.join();
  }

 private:
  // Declared before thread_ and so initialised before it: the thread reads the flag as soon as it
  // runs.
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class Bridged : public ::testing::Test {
 protected:
  Bridged() { fs::create_directories(config_dir_); }

  std::string write_config(const std::string& extra_members) {
    // `extra_members` is pasted in as the last JSON members, so it needs its own quotes and no
    // comma at the end.
    const std::string text = R"({"api_ip": "127.0.0.1", "api_port": ")" +
                             std::to_string(api_port_) + "\", " + extra_members + "}";
    test::write_text_file(config_dir_ / "config.json", text);
    return text;
  }
  // kv3_bridged connected to `expedition` over TCP; null (a failure) when it did not connect.
  std::unique_ptr<BridgedProcess> run_over_tcp(const sim::SimTcpServer& expedition,
                                               std::vector<std::string> args) {
    config_ = write_config(R"("expedition_port": ")" + std::to_string(expedition.port()) + "\"");
    auto bridged = std::make_unique<BridgedProcess>(config_dir_, std::move(args));
    // Waits until the simulator holds the connection, since sentences sent earlier would have no
    // receiver.
    if (!bridged->started() || !wait_until([&] { return expedition.client_count() == 1; })) {
      // ASSERT macros need a function returning void, so the failure is recorded here and the
      // caller stops at the null pointer.
      ADD_FAILURE() << "kv3_bridged did not connect: " << bridged->log();
      return nullptr;
    }
    return bridged;
  }
  bool serves(const std::string& channel) {
    return wait_until([&] {
      const nlohmann::json channels = watch_channels(api_port_);
      // Channels are found by the name /watch shows, so a renamed channel counts as a different
      // one. An answer that is no object counts as not yet.
      return channels.is_object() && channels.contains(channel);
    });
  }

  test::TempDir root_;
  // Formed from root_, which therefore has to be declared first.
  const fs::path config_dir_ = root_.path() / "config";
  const int api_port_ = test::unused_tcp_port();
  std::string config_;  // as run_over_tcp wrote it
};

TEST_F(Bridged, ServesTheWatchFromExpeditionOverTcpAndStopsOnSigterm) {
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  const auto run = run_over_tcp(expedition, {});
  ASSERT_TRUE(run);
  BridgedProcess& bridged = *run;
  {
    // The inner block keeps the feeder alive until wait() has returned, so the signal arrives
    // while sentences are still coming in.
    Feeder feeder([&](const std::string& s) { expedition.send_raw(s); }, 5ms);
    ASSERT_TRUE(serves("BSP")) << bridged.log();
    EXPECT_TRUE(serves("TWS"));
    bridged.send(SIGTERM);
    EXPECT_EQ(bridged.wait(), 0) << bridged.log();
  }
  const std::string port = std::to_string(expedition.port());
  // The "] " in the searched text is the end of the stamp, so the message must begin there, and
  // the \n means that nothing follows it.
  EXPECT_TRUE(bridged.logged("] Connecting to Expedition at 127.0.0.1:" + port + "\n"));
  EXPECT_TRUE(bridged.logged("] KV3 API started on http://127.0.0.1:" + std::to_string(api_port_)));
  EXPECT_TRUE(bridged.logged("] [INFO] Connected to 127.0.0.1:" + port + "\n"));
  EXPECT_TRUE(bridged.logged("] Server stopped\n"));
  // Without --verbose the sentences themselves are not logged.
  EXPECT_FALSE(bridged.logged("] [127.0.0.1] #0,1,"));
  // The first run placed the default table; config.json is the operator's, untouched.
  EXPECT_TRUE(fs::exists(config_dir_ / "channels.xml"));
  EXPECT_EQ(test::read_text_file(config_dir_ / "config.json"), config_);
}

// Without --config-dir the service takes the window's folder: the PROGRAMDATA rule.
TEST_F(Bridged, WithoutAConfigDirTheFolderComesFromProgramData) {
  const fs::path folder = root_.path() / "Norrow Marine" / "Kestrova3 Bridge";
  // The bad port makes the program end by itself, and its error shows that this very file was
  // read.
  test::write_text_file(folder / "config.json", R"({"expedition_port": "50x10"})");
  // Has to be set before the process is created, because the child receives its environment at the
  // spawn.
  test::ScopedEnv programdata("PROGRAMDATA", root_.path().string());
  BridgedProcess bridged(BridgedProcess::WithoutConfigDir{}, root_.path() / "kv3_bridged.log",
                         {});
  ASSERT_TRUE(bridged.started());
  EXPECT_EQ(bridged.wait(), 2) << bridged.log();
  EXPECT_TRUE(bridged.logged("] ERROR: Invalid port number\n")) << bridged.log();
  EXPECT_TRUE(fs::exists(folder / "channels.xml")) << "the first run placed the default table";
}

TEST_F(Bridged, ListensForExpeditionOverUdpAsksForNamesAndEndsOnSigint) {
  const int listen_port = test::unused_udp_port();
  sim::SimUdpPeer expedition;
  // The simulator sends to listen_port and receives on a port the system picks, which the
  // configuration then names as expedition_tx_port.
  ASSERT_TRUE(expedition.start("127.0.0.1", 0, "127.0.0.1", listen_port));
  write_config(R"("expedition_protocol": "UDP", "expedition_port": ")" +
               std::to_string(listen_port) + R"(", "expedition_tx_port": ")" +
               std::to_string(expedition.local_port()) + "\"");
  BridgedProcess bridged(config_dir_, {"--verbose"});
  ASSERT_TRUE(bridged.started());
  {
    Feeder feeder([&](const std::string& s) { expedition.send_datagram(s); }, 5ms);
    ASSERT_TRUE(serves("BSP")) << bridged.log();
    // The User channel's name is asked for on Expedition's receive port.
    ASSERT_TRUE(wait_until([&] {
      for (const auto& received : expedition.received_lines()) {
        // 172 is the last channel in the feeder's sentence. Only the beginning is compared,
        // whatever follows the number.
        if (received.line.starts_with("#S,GETCHANNELNAME,172")) return true;
      }
      return false;
    })) << bridged.log();
    bridged.send(SIGINT);
    EXPECT_EQ(bridged.wait(), 0) << bridged.log();
  }
  EXPECT_TRUE(bridged.logged("] Listening for Expedition UDP data on port " +
                             std::to_string(listen_port) + ", sending requests to 127.0.0.1:" +
                             std::to_string(expedition.local_port()) + "\n"));
  EXPECT_TRUE(bridged.logged("] NOTE: Expedition ignores UDP sent from its own PC"));
  // --verbose: the Rx console's sentences too, but not the Tx console.
  EXPECT_TRUE(bridged.logged("] [127.0.0.1] #0,1,"));
  // serves() has made such requests, so at -vv the line would be there.
  EXPECT_FALSE(bridged.logged("GET /watch -> 200"));
}

TEST_F(Bridged, SighupReloadsChannelsXml) {
  // Names channel 1, the first in the feeder's sentence, so the new name appears in /watch as soon
  // as the table is in use.
  auto write_channels = [&](const char* name) {
    test::write_text_file(config_dir_ / "channels.xml",
                          std::string("<channels>\n  <ch id=\"1\" name=\"") + name +
                              "\" precision=\"1\"/>\n</channels>\n");
  };
  write_channels("Boatspeed");
  sim::SimTcpServer expedition;
  ASSERT_TRUE(expedition.start("127.0.0.1", 0));
  const auto run = run_over_tcp(expedition, {"-vv"});
  ASSERT_TRUE(run);
  BridgedProcess& bridged = *run;
  // Declared after `expedition`, so it goes first: its thread calls the simulator until it is
  // joined.
  Feeder feeder([&](const std::string& s) { expedition.send_raw(s); }, 5ms);
  ASSERT_TRUE(serves("Boatspeed")) << bridged.log();
  // The file changes before the signal, because the reload reads what is on disk at that moment.
  write_channels("Speed");
  bridged.send(SIGHUP);
  ASSERT_TRUE(serves("Speed")) << bridged.log();
  const fs::path channels = config_dir_ / "channels.xml";
  EXPECT_TRUE(bridged.logged("] Channels reloaded from " + channels.string()));
  // The default action of SIGHUP would have ended the process.
  EXPECT_TRUE(bridged.running());
  // -vv: the watch API's lines too.
  EXPECT_TRUE(bridged.logged("127.0.0.1 GET /watch -> 200"));
  bridged.send(SIGTERM);
  EXPECT_EQ(bridged.wait(), 0) << bridged.log();
}

TEST_F(Bridged, SettingsThatStartRefusesExitWithStatus2AndTheMessage) {
  // api_port appears twice in this file, as write_config already puts one in front. The conflict
  // on 6010 shows that the later one counts.
  const std::string config = write_config(R"("expedition_port": "6010", "api_port": "6010")");
  BridgedProcess bridged(config_dir_, {});
  EXPECT_EQ(bridged.wait(), 2);
  EXPECT_TRUE(bridged.logged("Port Conflict: The Expedition port and Broadcast port are both set "
                             "to 6010.\n\nThese must be different. Please change one of them.\n"))
      << bridged.log();
  EXPECT_TRUE(bridged.logged("] ERROR: Expedition port and Broadcast port are both 6010\n"));
  EXPECT_EQ(test::read_text_file(config_dir_ / "config.json"), config);

  // A refused command line ends with 2 as well. This process empties the log it shares with the
  // first, so the text found below is its own.
  BridgedProcess wrong(config_dir_, {"--port"});
  EXPECT_EQ(wrong.wait(), 2);
  EXPECT_TRUE(wrong.logged("kv3_bridged: unknown option --port\n"));
}

TEST_F(Bridged, AStopSignalWhileDataAndRequestsFlowEndsItCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    sim::SimTcpServer expedition;
    ASSERT_TRUE(expedition.start("127.0.0.1", 0));
    const auto run = run_over_tcp(expedition, {"-vv"});
    ASSERT_TRUE(run);
    BridgedProcess& bridged = *run;
    // The gap is 200 microseconds against 5 ms in the other tests, asking for 25 times the pace,
    // so that the signal is likely to land amid work.
    Feeder feeder([&](const std::string& s) { expedition.send_raw(s); }, 200us);
    ASSERT_TRUE(serves("BSP")) << bridged.log();
    std::atomic<bool> polling{true};
    std::atomic<int> answered{0};
    std::vector<std::thread> watches;
    for (int i = 0; i < 4; ++i) {
      watches.emplace_back([&] {
        test::HttpClient client(api_port_, std::chrono::seconds(1));
        while (polling) {
          // Counts only requests that got an answer. After the program has ended they fail, and
          // the loop goes on until `polling` falls.
          if (client.get("/watch")) ++answered;
        }
      });
    }
    // More than 200 answers show that the four clients are well under way before the signal is
    // sent.
    ASSERT_TRUE(wait_until([&] { return answered > 200; }));
    bridged.send(signal);
    const std::optional<int> status = bridged.wait();
    // Cleared only after the wait, so requests keep coming all through the shutdown. The status is
    // checked after the joins, when no thread uses the local variables any more.
    polling = false;
    for (auto& watch : watches) watch.join();
    // A sanitizer's report ends the program with another status.
    EXPECT_EQ(status, 0) << bridged.log().substr(0, 4000);
    EXPECT_FALSE(bridged.logged("Sanitizer"));
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace kv3
