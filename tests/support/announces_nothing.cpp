// Put into every test program by tests/CMakeLists.txt (as an object, so that it is linked
// although nothing calls it): see support/announces_nothing.h.

#include "support/announces_nothing.h"

#include <atomic>
#include <memory>

namespace kv3::test {
namespace {

std::atomic<int> system_asked{0};  // SystemAnnouncing objects alive

std::unique_ptr<ServiceAnnouncer> test_announcer(AnnouncerEvents events) {
  if (system_asked > 0) return make_system_announcer(std::move(events));
  return std::make_unique<NullAnnouncer>(std::move(events), TEST_NOT_ANNOUNCED_REASON);
}

// Made while the program's statics are made, before main() and so before any test.
[[maybe_unused]] const bool replaced = [] {
  replace_platform_announcer(test_announcer);
  return true;
}();

}  // namespace

SystemAnnouncing::SystemAnnouncing() { ++system_asked; }
SystemAnnouncing::~SystemAnnouncing() { --system_asked; }

}  // namespace kv3::test
