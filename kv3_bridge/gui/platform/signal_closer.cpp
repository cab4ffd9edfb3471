/*
 * Carries SIGINT and SIGTERM out of the signal handler into the Qt event loop through a
 * non-blocking socket pair: the handler writes to fds_[0], the notifier watches fds_[1], and
 * on_readable empties it and runs the callback. The write end is shared through one process-wide
 * atomic, since a signal handler is given no object.
 */
#include "gui/platform/signal_closer.h"

#include <QSocketNotifier>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#endif

namespace kv3 {

#ifndef _WIN32
namespace {

std::atomic<int> signal_write_fd{-1};

extern "C" void on_close_signal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int fd = signal_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

void set_handler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

SignalCloser::SignalCloser(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
  for (int fd : fds_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  // Published before the handlers go in, so that the first signal already finds a descriptor.
  signal_write_fd.store(fds_[0]);
  notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { on_readable(); });
  set_handler(on_close_signal);
}

SignalCloser::~SignalCloser() {
  if (fds_[0] < 0) return;
  // Only the newest instance owns the handlers; an older one leaves them alone.
  int own = fds_[0];
  if (signal_write_fd.compare_exchange_strong(own, -1)) set_handler(SIG_DFL);
  // Goes before the descriptors close, so that it does not watch a closed one.
  delete notifier_;
  ::close(fds_[0]);
  ::close(fds_[1]);
}

void SignalCloser::on_readable() {
  char buffer[64];
  // Drains the bytes of several signals into one callback; read returns -1 once nothing is left.
  while (::read(fds_[1], buffer, sizeof buffer) > 0) {
  }
  if (on_signal_) on_signal_();
}

#else

// Windows delivers console control events differently; the window's own close request is
// the way out there.
SignalCloser::SignalCloser(std::function<void()> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {}
SignalCloser::~SignalCloser() = default;
void SignalCloser::on_readable() {}

#endif

}  // namespace kv3
