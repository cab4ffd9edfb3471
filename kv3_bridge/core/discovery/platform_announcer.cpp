#include "discovery/service_announcer.h"

#if defined(KV3_HAVE_AVAHI)
#include "discovery/avahi_announcer.h"
#elif defined(_WIN32)
#include "discovery/windows_announcer.h"
#endif

namespace kv3 {

std::unique_ptr<ServiceAnnouncer> make_platform_announcer(AnnouncerEvents events) {
#if defined(KV3_HAVE_AVAHI)
  return std::make_unique<AvahiAnnouncer>(std::move(events));
#elif defined(_WIN32)
  return std::make_unique<WindowsAnnouncer>(std::move(events));
#else
  return std::make_unique<NullAnnouncer>(std::move(events),
                                         "this build has no DNS-SD responder to use");
#endif
}

}  // namespace kv3
