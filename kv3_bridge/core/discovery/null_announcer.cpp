/*
 * Words the INFO line that the announcers share and has the null announcer give its reason at each
 * announce().
 */
#include "discovery/service_announcer.h"

namespace kv3 {

std::string not_announced_text(const std::string& reason) {
  return "Not announced on the network (DNS-SD): " + reason;
}

void NullAnnouncer::announce(const std::vector<ServiceDescription>&, std::uint32_t) {
  if (events_.info) events_.info(not_announced_text(reason_));
}

}  // namespace kv3
