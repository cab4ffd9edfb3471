#pragma once
// Announces the bridge's services on the network (DNS-SD over multicast DNS) for as long as
// it is told to, through the platform's own responder: Avahi on Linux, the system's DNS-SD
// registration on Windows, nothing elsewhere. The controlling thread calls announce() and
// withdraw(); the implementations report on threads of their own through
// AnnouncerEvents, whose calls must return at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/service_description.h"

namespace kv3 {

// What is on the network now.
struct Announcement {
  bool announced = false;    // every service is registered
  std::string service_name;  // the instance name in use (after conflicts)
  std::string host_name;     // the host's multicast DNS name ("navpc.local")

  bool operator==(const Announcement&) const = default;
};

struct AnnouncerEvents {
  // A line for the Rx console / service log, shown after "[INFO] ": why nothing is
  // announced, or what is announced once the responder has it.
  std::function<void(const std::string& message)> info;
  // current() has changed.
  std::function<void()> changed;
};

class ServiceAnnouncer {
 public:
  virtual ~ServiceAnnouncer() = default;

  // Replaces whatever was announced with `services` (all of one instance name), on the
  // interface with the system's index `interface_index`, or on every one for 0. Returns
  // at once. When they cannot be announced (no responder), says why once through `info`.
  // A name taken by another host moves to "{name} (2)", "(3)" ...
  virtual void announce(const std::vector<ServiceDescription>& services,
                        std::uint32_t interface_index) = 0;
  // Takes everything announced off the network. Returns at once.
  virtual void withdraw() = 0;
  // Any thread.
  virtual Announcement current() const = 0;
};

using AnnouncerFactory = std::function<std::unique_ptr<ServiceAnnouncer>(AnnouncerEvents)>;

// The platform's announcer: the system's (make_system_announcer), or what this process put
// in its place with replace_platform_announcer. Any thread.
std::unique_ptr<ServiceAnnouncer> make_platform_announcer(AnnouncerEvents events);
// The system's own responder's announcer (Avahi, Windows DNS-SD, or the null one).
std::unique_ptr<ServiceAnnouncer> make_system_announcer(AnnouncerEvents events);
// Makes make_platform_announcer use `factory` from now on, for the whole process (empty: the
// system's again), and returns what it used until now. The program never calls it: the
// tests do, so that no test announces itself on the machine's real network unless it asks.
AnnouncerFactory replace_platform_announcer(AnnouncerFactory factory);

// Announces nothing and says so once per announce() with `reason`.
class NullAnnouncer : public ServiceAnnouncer {
 public:
  NullAnnouncer(AnnouncerEvents events, std::string reason)
      : events_(std::move(events)), reason_(std::move(reason)) {}
  void announce(const std::vector<ServiceDescription>& services,
                std::uint32_t interface_index) override;
  void withdraw() override {}
  Announcement current() const override { return {}; }

 private:
  AnnouncerEvents events_;
  std::string reason_;
};

// The INFO line for services that could not be announced.
std::string not_announced_text(const std::string& reason);

}  // namespace kv3
