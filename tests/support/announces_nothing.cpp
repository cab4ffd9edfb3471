// Put into every test program by tests/CMakeLists.txt (as an object, so that it is linked
// although nothing calls it): see support/announces_nothing.h.

#include "support/announces_nothing.h"

#include <memory>

namespace kv3::test {
namespace {

// Made while the program's statics are made, before main() and so before any test.
[[maybe_unused]] const bool replaced = [] {
  replace_platform_announcer([](AnnouncerEvents events) -> std::unique_ptr<ServiceAnnouncer> {
    return std::make_unique<NullAnnouncer>(std::move(events), TEST_NOT_ANNOUNCED_REASON);
  });
  return true;
}();

}  // namespace
}  // namespace kv3::test
