#pragma once
// Signal K's time stamps: ISO 8601 in UTC to the millisecond ("2026-12-21T13:27:00.123Z").

#include <string>

namespace kv3::signalk {

// `seconds` since the Unix epoch; the milliseconds are cut, not rounded.
std::string iso8601(double seconds);

}  // namespace kv3::signalk
