#pragma once
// Linked into every test program (support/announces_nothing.cpp): before any test runs, the
// platform's announcer becomes one that announces nothing and says so in the same INFO line
// as the platform's without a responder ("Not announced on the network (DNS-SD): ..."), so
// that no Start of a test puts "Kestrova3 Bridge on <host>" on the machine's real network
// (a Linux desktop's Avahi daemon, Windows' own DNS-SD). A test that announces on purpose
// (in a network namespace of its own, or where the system has no responder) holds a
// SystemAnnouncing for as long as it needs the system's announcer. Any thread.

#include "discovery/service_announcer.h"

namespace kv3::test {

// The reason in the test programs' "Not announced" line.
inline constexpr const char* TEST_NOT_ANNOUNCED_REASON =
    "a test program announces nothing on this machine's network";

// While one lives (any number, made and ended in any order), make_platform_announcer makes
// the system's announcer again.
class SystemAnnouncing {
 public:
  SystemAnnouncing();
  ~SystemAnnouncing();
  SystemAnnouncing(const SystemAnnouncing&) = delete;
  SystemAnnouncing& operator=(const SystemAnnouncing&) = delete;
};

}  // namespace kv3::test
