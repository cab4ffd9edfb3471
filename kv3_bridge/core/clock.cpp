/*
 * Gives two std::chrono clocks as seconds in a double; their epochs differ, so readings of one
 * must not be compared with the other's.
 */
#include "core/clock.h"

#include <chrono>

namespace kv3 {

double wall_clock_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

Clock wall_clock() { return &wall_clock_now; }

double steady_clock_now() {
  using namespace std::chrono;
  return duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Clock steady_clock() { return &steady_clock_now; }

}  // namespace kv3
