// kv3_expedition_sim: plays Expedition for Kestrova3 Bridge (tests, benchmarks, dock checks).
// The main thread reads the options and paces the sentences; the link's own network thread
// answers the bridge's requests. Both print through one locked console.

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "sentence_source.h"
#include "sim_options.h"
#include "sim_tcp_server.h"
#include "sim_udp_peer.h"

namespace {

using namespace kv3::sim;
using Clock = std::chrono::steady_clock;

// A signal handler may safely write only a few kinds of object, and volatile sig_atomic_t is one
// of them. The handler just sets the flag; sleep_until polls it.
volatile std::sig_atomic_t interrupted = 0;
void on_signal(int) { interrupted = 1; }

// Console output from the main and the network thread.
class Console {
 public:
  explicit Console(bool quiet) : quiet_(quiet) {}
  void info(const std::string& text) {
    // quiet_ doesn't change after construction, so it can be read before taking the lock. Errors
    // are printed even when quiet.
    if (quiet_) return;
    std::lock_guard lock(mutex_);
    std::cout << text << std::endl;
  }
  void error(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cerr << "kv3_expedition_sim: " << text << std::endl;
  }

 private:
  bool quiet_;
  std::mutex mutex_;
};

// The one link in use, TCP server or UDP peer, behind one small face.
struct Link {
  // start_link fills exactly one of the two pointers. send uses udp unchecked when tcp is empty,
  // so it may be called only after start_link.
  std::unique_ptr<SimTcpServer> tcp;
  std::unique_ptr<SimUdpPeer> udp;
  // TCP takes the whole batch at once. For UDP the batch is cut after each line end: "A\r\nB\r\n"
  // goes out as bytes 0 to 2 and then 3 to 5, each datagram keeping its own line end. A tail
  // without a line end is sent as it is.
  void send(const std::string& bytes, bool one_datagram_per_line, const std::string& line_end) {
    if (tcp) return tcp->send_raw(bytes);
    if (!one_datagram_per_line) return udp->send_datagram(bytes);
    for (std::size_t begin = 0; begin < bytes.size();) {
      const auto end = bytes.find(line_end, begin);
      const auto stop = end == std::string::npos ? bytes.size() : end + line_end.size();
      udp->send_datagram(bytes.substr(begin, stop - begin));
      begin = stop;
    }
  }
  // UDP has no connections to count, so its single peer counts as one client.
  std::size_t clients() const { return tcp ? tcp->client_count() : 1; }
};

// Returns null once the reason has been printed, and main then exits with 1. A log without a
// single usable row counts as a failure, like a file that can't be opened.
std::unique_ptr<SentenceSource> make_source(const SimOptions& options, Console& console) {
  if (!options.replay_file) {
    console.info("playing a generated race, boat " + options.race.boat_id + ", " +
                 std::to_string(int(options.race_rate)) + " instrument sentences a second");
    return make_race_source(RaceModel(options.race), options.race_rate);
  }
  std::ifstream file(*options.replay_file, std::ios::binary);
  if (!file) {
    console.error("cannot read " + *options.replay_file);
    return nullptr;
  }
  ExpeditionLog log = read_expedition_log(file);
  if (log.rows.empty()) {
    console.error(*options.replay_file + " holds no rows");
    return nullptr;
  }
  console.info("replaying " + std::to_string(log.rows.size()) + " rows of " + *options.replay_file);
  return make_replay_source(std::move(log), options.pace, options.loop);
}

// The handler keeps references to options, console and the counter, so all three must outlive the
// link that calls it. main declares the link after them, which means it is destroyed first. The
// counter is atomic because the network thread raises it while the main thread reads it for
// reports.
LineHandler request_handler(const SimOptions& options, Console& console, std::atomic<long>& answered) {
  return [&options, &console, &answered](const std::string& line) -> std::optional<std::string> {
    auto reply = options.names.reply_for(line);
    if (reply) {
      ++answered;
      console.info("received " + line + ", answered " + *reply);
    } else {
      console.info("received " + line);
    }
    return reply;
  };
}

bool start_link(Link& link, const SimOptions& options, LineHandler on_line, Console& console) {
  std::string error;
  const EventHandler on_event = [&console](const std::string& event) { console.info(event); };
  if (options.udp) {
    link.udp = std::make_unique<SimUdpPeer>(std::move(on_line), on_event);
    if (!link.udp->start(options.bind_address, options.tx_port, options.host, options.port, &error)) {
      console.error(error);
      return false;
    }
    console.info("UDP: sending to " + options.host + ":" + std::to_string(options.port) +
                 ", requests on " + options.bind_address + ":" + std::to_string(link.udp->local_port()));
    return true;
  }
  link.tcp = std::make_unique<SimTcpServer>(std::move(on_line), on_event);
  if (!link.tcp->start(options.bind_address, options.port, &error)) {
    console.error(error);
    return false;
  }
  console.info("TCP: listening on " + options.bind_address + ":" + std::to_string(link.tcp->port()));
  return true;
}

// Sleeps until `when`, waking every 100 ms to notice Ctrl-C. False when interrupted.
bool sleep_until(Clock::time_point when) {
  // The flag is checked before the time, so an interrupt wins even when `when` has already passed.
  // Otherwise a past time returns true at once, which lets a late run catch up. A wait of 250 ms
  // is slept as 100, 100 and 50.
  while (!interrupted) {
    const auto now = Clock::now();
    if (now >= when) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(when - now, std::chrono::milliseconds(100)));
  }
  return false;
}

// Returns true at once for UDP or when waiting is switched off; false means the user interrupted
// the wait.
bool wait_for_first_client(const Link& link, const SimOptions& options, Console& console) {
  if (!link.tcp || !options.wait_for_client) return true;
  console.info("waiting for the bridge to connect...");
  while (link.tcp->client_count() == 0)
    if (!sleep_until(Clock::now() + std::chrono::milliseconds(50))) return false;
  return true;
}

long long play(SentenceSource& source, Link& link, const SimOptions& options, Console& console,
               const std::atomic<long>& answered) {
  // Due times are offsets from this one starting point, so time lost in sending doesn't add up
  // from batch to batch. The clock starts only after the wait for a client, so that wait doesn't
  // eat into the schedule.
  const auto began = Clock::now();
  auto next_report = began + std::chrono::seconds(10);
  long long sent = 0;
  while (!options.count || sent < *options.count) {
    auto due = source.next();
    if (!due) break;
    // Checked before sleeping: with a duration of 60, a batch due at 61 s ends the run straight
    // away instead of after the wait.
    if (options.duration && due->at > *options.duration) break;
    if (!sleep_until(began + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(due->at))))
      break;
    std::string bytes;
    for (const auto& sentence : due->sentences) {
      // The limit also holds inside a batch: with a count of 10 and 8 already sent, a batch of 5
      // gives only its first 2 sentences.
      if (options.count && sent >= *options.count) break;
      if (options.verbose) console.info(sentence);
      bytes += sentence + options.line_end;
      ++sent;
    }
    link.send(bytes, true, options.line_end);
    if (Clock::now() >= next_report) {
      // Stepping from the planned time rather than from now keeps reports on a ten-second grid.
      // They are checked only after a send, so a long pause in the source delays them.
      next_report += std::chrono::seconds(10);
      console.info("sent " + std::to_string(sent) + " sentences to " + std::to_string(link.clients()) +
                   " client(s), answered " + std::to_string(answered.load()) + " name requests");
    }
  }
  return sent;
}

}  // namespace

// Exit code 2 means bad options, 1 that the source or the link could not be set up, and 0 a
// finished run, including one ended by Ctrl-C.
int main(int argc, char** argv) {
  std::string error;
  auto options = parse_sim_options(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "kv3_expedition_sim: " << error << "\n";
    return 2;
  }
  if (options->help) {
    std::cout << sim_usage();
    return 0;
  }
  Console console(options->quiet);
  // The source is built before the link, so an unreadable log ends the program before a port is
  // opened.
  auto source = make_source(*options, console);
  if (!source) return 1;
  std::atomic<long> answered{0};
  Link link;
  if (!start_link(link, *options, request_handler(*options, console, answered), console)) return 1;
  // From here on Ctrl-C only sets the flag, so the run still stops the link and prints its totals.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // Stays 0 when the wait for a client is interrupted, and the summary then reports that.
  long long sent = 0;
  if (wait_for_first_client(link, *options, console))
    sent = play(*source, link, *options, console, answered);
  // Let the last sentences leave before the sockets close.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (link.tcp) link.tcp->stop();
  if (link.udp) link.udp->stop();
  console.info("done: sent " + std::to_string(sent) + " sentences, answered " +
               std::to_string(answered.load()) + " name requests");
  return 0;
}
