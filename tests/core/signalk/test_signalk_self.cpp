// This vessel's id: made once in the configuration folder and reused, by another caller, a
// restart or another process at the same moment; a damaged file replaced; a folder that
// cannot be written still gives an id.
#include "signalk/signalk_self.h"

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "files/atomic_file.h"
#include "support/temp_dir.h"

namespace kv3 {
namespace {

using test::TempDir;

std::string file_text(const std::filesystem::path& path) {
  std::string bytes;
  read_file_bytes(path, bytes);
  return bytes;
}

TEST(SelfId, MadeOnceAndKept) {
  TempDir dir;
  const std::string first = signalk_self_urn(dir.path());
  EXPECT_TRUE(is_signalk_uuid_urn(first)) << first;
  EXPECT_EQ(first.substr(21 + 14, 1), "4");  // version 4
  EXPECT_EQ(file_text(dir.path() / SIGNALK_SELF_FILE), first + std::string(TEXT_LINE_END));
  EXPECT_EQ(signalk_self_urn(dir.path()), first);
  TempDir other;
  EXPECT_NE(signalk_self_urn(other.path()), first);
}

TEST(SelfId, MakesTheFolder) {
  TempDir dir;
  const auto folder = dir.path() / "Norrow Marine" / "Kestrova3 Bridge";
  const std::string urn = signalk_self_urn(folder);
  EXPECT_EQ(signalk_self_urn(folder), urn);
}

TEST(SelfId, DamagedFileIsReplaced) {
  TempDir dir;
  for (const std::string bad : std::vector<std::string>{"", "urn:mrn:signalk:uuid:not-a-uuid\n", std::string(5000, 'x'),
                                "urn:mrn:signalk:uuid:11111111-2222-4333-8444-55555555555G"}) {
    ASSERT_TRUE(write_file_atomically(dir.path() / SIGNALK_SELF_FILE, bad));
    const std::string urn = signalk_self_urn(dir.path());
    EXPECT_TRUE(is_signalk_uuid_urn(urn));
    EXPECT_EQ(signalk_self_urn(dir.path()), urn);
  }
}

TEST(SelfId, AnIdWrittenByHandIsKept) {
  TempDir dir;
  const std::string mine = "urn:mrn:signalk:uuid:c0d79334-4e25-4245-8892-54e8ccc8021d";
  ASSERT_TRUE(write_file_atomically(dir.path() / SIGNALK_SELF_FILE, mine + "\r\n"));
  EXPECT_EQ(signalk_self_urn(dir.path()), mine);
}

// Processes where the system can fork (the window and the service starting at once), and
// threads everywhere.
TEST(SelfId, ThreadsAndProcessesAtOnceAgree) {
  TempDir dir;
  constexpr int COUNT = 4;
  std::set<std::string> ids;
#ifndef _WIN32
  std::vector<pid_t> children;
  for (int i = 0; i < COUNT; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const std::string urn = signalk_self_urn(dir.path());
      std::ofstream(dir.path() / ("seen-" + std::to_string(i))) << urn;
      _exit(0);
    }
    children.push_back(pid);
  }
#endif
  std::vector<std::string> seen(COUNT);
  std::vector<std::thread> threads;
  for (int i = 0; i < COUNT; ++i) {
    threads.emplace_back([&, i] { seen[i] = signalk_self_urn(dir.path()); });
  }
  for (auto& thread : threads) thread.join();
  ids.insert(seen.begin(), seen.end());
#ifndef _WIN32
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  for (int i = 0; i < COUNT; ++i) ids.insert(file_text(dir.path() / ("seen-" + std::to_string(i))));
#endif
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(*ids.begin() + std::string(TEXT_LINE_END), file_text(dir.path() / SIGNALK_SELF_FILE));
}

TEST(SelfId, AFolderThatCannotBeMadeStillGivesAnId) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir.path() / "file", "x"));
  const auto folder = dir.path() / "file" / "below";  // below a plain file: never made
  EXPECT_TRUE(is_signalk_uuid_urn(signalk_self_urn(folder)));
}

}  // namespace
}  // namespace kv3
