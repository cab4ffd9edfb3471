#pragma once
// Makes writes fail the way a full disk fails them, for the tests of failed saves.

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>

namespace kv3::test {

// Lowers the largest file this process may write, so writes beyond `bytes` fail with EFBIG;
// this holds for root too, which read-only folders do not stop. Used from the test thread;
// the limit covers the whole process while it lives.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace kv3::test
#endif
