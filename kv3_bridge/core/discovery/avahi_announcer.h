#pragma once
// The announcer on Linux: a client of the Avahi daemon over D-Bus, with a threaded poll of
// its own. Made on the first announce(); the daemon may come and go (announced again when
// it is back). The controlling thread calls announce() and withdraw() under the poll's lock;
// Avahi's callbacks run on the poll thread, also under it; current() takes a mutex of its
// own, so any thread may read it.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/service_announcer.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace kv3 {

class AvahiAnnouncer : public ServiceAnnouncer {
 public:
  explicit AvahiAnnouncer(AnnouncerEvents events);
  // Stops the poll thread, then frees the group, the client and the poll.
  ~AvahiAnnouncer() override;
  AvahiAnnouncer(const AvahiAnnouncer&) = delete;
  AvahiAnnouncer& operator=(const AvahiAnnouncer&) = delete;

  void announce(const std::vector<ServiceDescription>& services,
                std::uint32_t interface_index) override;
  void withdraw() override;
  Announcement current() const override;

 private:
  struct PollDeleter {
    void operator()(AvahiThreadedPoll* poll) const;
  };
  struct ClientDeleter {
    void operator()(AvahiClient* client) const;
  };

  // Connects to the daemon and starts the poll thread; false (with `why`) without D-Bus.
  bool connect(std::string& why);
  void disconnect();
  // Poll thread (or the controlling thread holding the lock).
  void client_state_changed(AvahiClient* client, int state);
  void group_state_changed(AvahiEntryGroup* group, int state);
  void register_services(AvahiClient* client);
  void drop_group();
  void name_taken(AvahiClient* client);
  void publish(Announcement announcement);
  void info(const std::string& message) const;

  AnnouncerEvents events_;
  std::unique_ptr<AvahiThreadedPoll, PollDeleter> poll_;
  std::unique_ptr<AvahiClient, ClientDeleter> client_;
  // The client failed for good (D-Bus gone): made anew at announce(). Set on the poll thread.
  std::atomic<bool> failed_{false};

  // What is wanted (under the poll's lock).
  std::vector<ServiceDescription> wanted_;
  int interface_ = -1;     // AVAHI_IF_UNSPEC
  int name_number_ = 1;    // 2 after the first conflict, ...
  AvahiEntryGroup* group_ = nullptr;  // owned by the client

  mutable std::mutex current_mutex_;
  Announcement current_;
};

}  // namespace kv3
