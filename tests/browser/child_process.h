#pragma once
// A program the browser tests start (the bridge, the simulator, the browser), in a process
// group of its own so that everything it starts goes with it. Its output goes to a log
// file that a failing test prints. POSIX only; created and ended on the test's thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kv3::test {

struct ChildOptions {
  std::vector<std::string> argv;                // argv[0] is looked up in PATH
  std::map<std::string, std::string> env;       // set on top of this process's environment
  std::filesystem::path log;                    // stdout and stderr; /dev/null when empty
  std::map<int, int> fds;                       // child fd -> this process's fd (dup'ed)
};

class ChildProcess {
 public:
  // Starts the program; running() tells whether that worked.
  explicit ChildProcess(ChildOptions options);
  // Ends the process group (SIGTERM, then SIGKILL after a grace time).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running();
  // SIGTERM to the group, wait up to `grace`, then SIGKILL; waits for the process.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Waits up to `limit` for the process to end by itself; true when it has.
  bool wait_for_exit(std::chrono::milliseconds limit);
  // The last `bytes` of its log, for a failure message.
  std::string log_tail(std::size_t bytes = 4000) const;

 private:
  bool reap(bool block);

  ChildOptions options_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// A TCP port that nothing listens on at the moment of the call.
int free_tcp_port();

// The program's path if `name` is found in PATH (or is a path that exists), else empty.
std::filesystem::path find_program(const std::string& name);

}  // namespace kv3::test

namespace kv3::test {

// One GET to 127.0.0.1:`port` over a fresh connection ("Connection: close"); status 0 when
// there was no answer. Enough for reading the watch API's JSON without an HTTP library.
struct HttpAnswer {
  int status = 0;
  std::string headers;
  std::string body;
};
HttpAnswer http_get(int port, const std::string& target,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace kv3::test
