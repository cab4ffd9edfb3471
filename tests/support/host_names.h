#pragma once
// What this machine's resolver makes of the host names the tests use. Test thread.

namespace kv3::test {

// True when "localhost" resolves to 127.0.0.1. A machine or container without a hosts file
// that says so (a bare chroot, some CI images) has no name the tests can rely on, and the tests
// of name lookup skip there instead of failing on the machine's set-up.
bool localhost_is_ipv4_loopback();

}  // namespace kv3::test
