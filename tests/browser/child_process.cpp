/*
 * Spawns a program as leader of its own process group and polls it with waitpid until it is gone,
 * and adds small helpers for free ports, PATH lookup and a one-shot HTTP GET. The constructor
 * hands descriptors and environment to posix_spawnp and keeps the pid. From then on pid_ and
 * exited_ carry the state: running(), wait_for_exit() and stop() learn of the end through reap(),
 * so the exit status is collected in one place. The helpers at the end hold no reference to a
 * child; they report failure through an empty path, port 0 or status 0.
 */
#include "browser/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "text/ascii.h"

extern char** environ;

namespace kv3::test {
namespace {

// Inherited entries that `extra` also names are dropped first, because a name appearing twice in
// an environment block leaves it open which value a program sees. Entries without '=' pass through
// unchanged.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos && extra.count(text.substr(0, eq))) continue;
    out.push_back(text);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, so that vector must stay alive and unmodified until the spawn
// call returns. The closing null is the end mark posix_spawnp expects of both argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) : options_(std::move(options)) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = options_.log.empty() ? "/dev/null" : options_.log.string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so stdout must already be the log when stderr
  // is copied from it. Both then share one open file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  for (const auto& [child_fd, parent_fd] : options_.fds) {
    posix_spawn_file_actions_adddup2(&actions, parent_fd, child_fd);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id equals the child's pid, which is what lets stop() signal
  // everything with kill(-pid_).
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<std::string> args = options_.argv;
  std::vector<std::string> env = merged_environment(options_.env);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
    // With -1, running() gives false and stop() returns at once, so no signal is sent for a
    // program that never started.
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

// True means there is nothing left to wait for, which includes a child that never started. exited_
// stays set once the status is collected, since a second waitpid on the same pid would fail;
// ECHILD is taken as ended too, or the polling would run to its limit. With WNOHANG a live child
// yields 0 and so false.
bool ChildProcess::reap(bool block) {
  if (pid_ <= 0 || exited_) return true;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (got == pid_ || (got < 0 && errno == ECHILD)) exited_ = true;
  return exited_;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

// The check comes before the clock, so even a limit of 0 looks once.
bool ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // The group: the process and whatever it started (the browser's helpers).
  if (!exited_) kill(-pid_, SIGTERM);
  if (!wait_for_exit(grace)) {
    kill(-pid_, SIGKILL);
    reap(true);
  }
  kill(-pid_, SIGKILL);  // helpers that outlived their parent
  // Makes a later stop() do nothing, as when the destructor runs after an explicit call.
  pid_ = -1;
}

// With 10000 bytes in the file and `bytes` at 4000, the text starts at offset 6000. A log that
// cannot be opened gives an empty string.
std::string ChildProcess::log_tail(std::size_t bytes) const {
  std::ifstream in(options_.log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// Taken below the kernel's range of ephemeral ports, so that no outgoing connection (the
// bridge's own, to the simulator) takes it meanwhile; random, so that tests running side
// by side rarely pick the same one.
int free_tcp_port() {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to all addresses makes a port count as taken when a listener holds it on just one of
    // them.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The port is released before it is returned, so the program it is meant for can bind it;
    // nothing reserves it in between.
    close(fd);
    if (free) return port;
  }
  return 0;
}

// A name with a slash is tested as it stands, relative to the working directory, without
// consulting PATH. Otherwise the first executable match in PATH order wins.
std::filesystem::path find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return access(name.c_str(), X_OK) == 0 ? std::filesystem::path(name) : std::filesystem::path();
  }
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace kv3::test

namespace kv3::test {
namespace {

// The body of a "Transfer-Encoding: chunked" answer.
std::string unchunk(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t line_end = text.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::strtoul(text.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0) break;
    out += text.substr(line_end + 2, size);
    // Skips the size line, the data and the CRLF after the data. For "5\r\nhello\r\n0\r\n\r\n",
    // line_end is 1, the data starts at 3 and the next size line at 1 + 2 + 5 + 2 = 10, where size
    // 0 ends the loop.
    at = line_end + 2 + size + 2;
  }
  return out;
}

}  // namespace

HttpAnswer http_get(int port, const std::string& target, std::chrono::milliseconds limit) {
  HttpAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  timeval timeout{};
  timeout.tv_sec = static_cast<long>(limit.count() / 1000);
  timeout.tv_usec = static_cast<long>((limit.count() % 1000) * 1000);
  // The limit applies to each blocking socket call, not to the whole exchange. 1500 ms becomes 1 s
  // and 500000 us.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string text;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const std::size_t head_end = text.find("\r\n\r\n");
  // A failed connect or send leaves `text` empty, so it ends here too, with status 0.
  if (text.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return answer;
  // In "HTTP/1.1 200 OK" the code starts at offset 9, and atoi stops at the space after it.
  answer.status = std::atoi(text.c_str() + 9);
  answer.headers = text.substr(0, head_end);
  answer.body = text.substr(head_end + 4);
  const std::string lower = to_ascii_lower(answer.headers);
  if (lower.find("transfer-encoding: chunked") != std::string::npos) answer.body = unchunk(answer.body);
  return answer;
}

}  // namespace kv3::test
