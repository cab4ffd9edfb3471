#include "discovery/service_announcer.h"

#include <mutex>
#include <utility>

#if defined(KV3_HAVE_AVAHI)
#include "discovery/avahi_announcer.h"
#elif defined(_WIN32)
#include "discovery/windows_announcer.h"
#endif

namespace kv3 {

namespace {

// The process's replacement for the system's announcer (empty: none). A function's static,
// so that it is there for a replacement made while the program's statics are made.
struct Replacement {
  std::mutex mutex;
  AnnouncerFactory factory;
};

Replacement& replacement() {
  static Replacement instance;
  return instance;
}

}  // namespace

std::unique_ptr<ServiceAnnouncer> make_system_announcer(AnnouncerEvents events) {
#if defined(KV3_HAVE_AVAHI)
  return std::make_unique<AvahiAnnouncer>(std::move(events));
#elif defined(_WIN32)
  return std::make_unique<WindowsAnnouncer>(std::move(events));
#else
  return std::make_unique<NullAnnouncer>(std::move(events),
                                         "this build has no DNS-SD responder to use");
#endif
}

std::unique_ptr<ServiceAnnouncer> make_platform_announcer(AnnouncerEvents events) {
  AnnouncerFactory factory;
  {
    std::lock_guard lock(replacement().mutex);
    factory = replacement().factory;
  }
  return factory ? factory(std::move(events)) : make_system_announcer(std::move(events));
}

AnnouncerFactory replace_platform_announcer(AnnouncerFactory factory) {
  std::lock_guard lock(replacement().mutex);
  return std::exchange(replacement().factory, std::move(factory));
}

}  // namespace kv3
