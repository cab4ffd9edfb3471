#include "link/link_session.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <utility>

#include "text/number_parse.h"

namespace kv3 {

LinkSession::LinkSession(ExpeditionInterpreter& interpreter, PacketCallback on_packet,
                         LinkTimings timings, LinkTarget target)
    : interpreter_(interpreter),
      on_packet_(std::move(on_packet)),
      timings_(timings),
      target_(std::move(target)) {}

void LinkSession::open() {
  gate_.open();
  asio::post(strand_, [this] {
    if (is_running()) begin();
  });
}

void LinkSession::run() {
  // A handler that throws (out of memory; nothing on the wire makes one throw) ends only
  // its own chain; the others go on.
  for (;;) {
    try {
      io_.run();
      break;
    } catch (const std::exception&) {
    }
  }
  finished_.store(true, std::memory_order_release);
}

void LinkSession::stop() {
  gate_.close();
  asio::post(strand_, [this] {
    retry_timer_.cancel();
    ready_ = false;
    close_sockets();
  });
}

bool LinkSession::send(std::string text) {
  if (!is_running() || !ready_) return false;
  asio::post(strand_, [this, text = std::move(text)]() mutable {
    if (is_running()) write(std::move(text));
  });
  return true;
}

bool LinkSession::send_command(const std::string& command) {
  if (!is_running()) return false;
  return queue_command(command + "*" + calculate_command_checksum(command) + "\r\n");
}

std::string LinkSession::host_and_port() const {
  return target_.host + ":" + std::to_string(target_.port);
}

void LinkSession::retry_later(const std::string& notice) {
  if (!is_running()) return;
  report_event("INFO", notice);
  retry_timer_.expires_after(timings_.retry_pause);
  retry_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && is_running()) begin();
  });
}

// --- Reporting ----------------------------------------------------------------------

void LinkSession::report_event(const std::string& source, const std::string& message) {
  gate_.pass([&] { deliver(source, message); });
}

void LinkSession::deliver(const std::string& source, const std::string& message) {
  if (!on_packet_) return;
  try {
    on_packet_(source, message);
  } catch (const std::exception&) {
    // A failing callback must not end the link; the line or event is simply not shown.
  }
}

void LinkSession::report_channel_limit(const std::string& channel) {
  // Once per Start: the first number tells the operator enough.
  if (channel_limit_reported_) return;
  channel_limit_reported_ = true;
  deliver("ERROR", "Channel limit of " + std::to_string(MAX_CHANNELS) + " reached: channel " +
                       channel + " and any later new channel are not stored");
}

void LinkSession::process_line(std::string_view line, const std::string& source) {
  const std::string_view text = trim_blanks(line);
  if (text.empty()) return;
  std::string reported;
  try {
    reported = interpreter_.parse_expedition_packet(
        text, this, [this](const std::string& message) { deliver("INFO", message); },
        [this](const std::string& channel) { report_channel_limit(channel); });
  } catch (const std::exception&) {
    // The interpreter does not throw for anything on the wire; should it fail otherwise
    // (out of memory), the line is still shown and the link goes on.
    reported = std::string(text);
  }
  deliver(source, reported);
}

}  // namespace kv3
