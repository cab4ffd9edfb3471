#pragma once
// A port that was free a moment ago for TCP and UDP alike, for the window's tests (which give
// the bridge both). Test thread.

namespace kv3::test {

// Taken below the ephemeral ranges of Linux and Windows, so that no outgoing connection of
// this or another test takes it meanwhile; random, so that tests running side by side rarely
// pick the same one. Adds a test failure and gives 0 when none is found.
int free_port();

}  // namespace kv3::test
