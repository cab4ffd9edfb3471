// Atomic writes and copies, and the bounded reader, on real files in a temporary folder.

#include "files/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;
using kv3::test::read_text_file;
using kv3::test::TempDir;
using kv3::test::write_text_file;

namespace {

// Hidden names are listed too, which is how a leftover temporary file shows up in these tests.
// Sorting is needed because directory_iterator promises no order.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The explicit length keeps what follows the inner NUL, where a plain literal would stop after
// "a". It counts 13 written bytes and the literal's closing NUL, so the value also ends in a NUL.
const std::string kBinary = std::string("a\0b\r\nc\n\xff\xfe end", 14);

}  // namespace

TEST(WriteFileAtomically, CreatesAndReplacesWithExactBytesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir.path() / "config.json";
  ASSERT_TRUE(kv3::write_file_atomically(target, "first version, rather long"));
  EXPECT_EQ(read_text_file(target), "first version, rather long");
  // The new contents are shorter than the old, so any remaining tail of the first version would
  // show.
  ASSERT_TRUE(kv3::write_file_atomically(target, kBinary));
  EXPECT_EQ(read_text_file(target), kBinary);
  // Empty contents are a valid save and give an empty file, not a failure.
  ASSERT_TRUE(kv3::write_file_atomically(target, ""));
  EXPECT_EQ(read_text_file(target), "");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomically, FailsWhenTheFolderIsMissingOrIsAFile) {
  TempDir dir;
  // A missing parent folder is not created; the listing at the end shows only "plain".
  EXPECT_FALSE(kv3::write_file_atomically(dir.path() / "missing" / "config.json", "x"));
  write_text_file(dir.path() / "plain", "I am a file");
  EXPECT_FALSE(kv3::write_file_atomically(dir.path() / "plain" / "config.json", "x"));
  EXPECT_EQ(read_text_file(dir.path() / "plain"), "I am a file");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"plain"});
}

TEST(WriteFileAtomically, RefusesAFolderInThePlaceOfTheFile) {
  TempDir dir;
  const fs::path target = dir.path() / "config.json";
  // The folder has something in it, so the check below would notice if it had been emptied or
  // replaced.
  fs::create_directories(target / "inside");
  EXPECT_FALSE(kv3::write_file_atomically(target, "x"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

#ifndef _WIN32
TEST(WriteFileAtomically, AWriteThatFailsHalfwayKeepsTheOldFileWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "channels.xml";
  write_text_file(target, "old contents");
  const std::string big(200000, 'x');
  {
    // 200000 bytes against a limit of 4096 makes the write fail partway. The limit ends with this
    // block, so the checks afterwards run without it.
    kv3::test::ScopedFileSizeLimit limit(4096);
    EXPECT_FALSE(kv3::write_file_atomically(target, big));
  }
  EXPECT_EQ(read_text_file(target), "old contents");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"channels.xml"});
}

TEST(WriteFileAtomically, ReadOnlyFileOrFolderIsRefusedForOrdinaryUsers) {
  // Permission bits do not stop root, so both refusals below would turn into successes.
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files and folders";
  TempDir dir;
  const fs::path target = dir.path() / "config.json";
  write_text_file(target, "old");
  // On POSIX, renaming over a file needs write permission on the folder, not on the file. The
  // refusal therefore has to come from looking at the target itself.
  fs::permissions(target, fs::perms::owner_read);
  EXPECT_FALSE(kv3::write_file_atomically(target, "new"));
  EXPECT_EQ(read_text_file(target), "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // The file is writable again here, so the folder alone causes the second refusal: no temporary
  // file can be created in it.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(kv3::write_file_atomically(target, "new"));
  // Put back before the checks, so that the temporary folder can be cleaned up afterwards.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(read_text_file(target), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomically, KeepsThePermissionsOfTheReplacedFile) {
  TempDir dir;
  const fs::path target = dir.path() / "config.json";
  write_text_file(target, "old");
  // Owner-only access is narrower than what a new file usually gets, so a replacement made with
  // default permissions would show.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(kv3::write_file_atomically(target, "new"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteFileAtomically, ReplacesTheFileBehindASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  const fs::path real = dir.path() / "real.xml";
  const fs::path link = dir.path() / "channels.xml";
  write_text_file(real, "old");
  fs::create_symlink(real, link);
  // A rename onto the link's own path would put a regular file in its place, so the writer has to
  // follow the link to the real file first.
  ASSERT_TRUE(kv3::write_file_atomically(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text_file(real), "new");
}
#endif

#ifdef _WIN32
TEST(WriteFileAtomically, AReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  const fs::path target = dir.path() / "config.json";
  write_text_file(target, "old");
  // Windows has a single read-only attribute, and the standard library sets it once no write
  // permission is left.
  fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_FALSE(kv3::write_file_atomically(target, "new"));
  // Copying a file onto itself is refused for the same reason as writing, so equal paths are no
  // way round the check.
  EXPECT_FALSE(kv3::copy_file_atomically(target, target));
  // The attribute is cleared again because Windows does not readily delete read-only files, and
  // the folder has to be removed at the end.
  fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(read_text_file(target), "old");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.json"});
}
#endif

TEST(CopyFileAtomically, CopiesByteForByteOverTheOldFile) {
  TempDir dir;
  const fs::path from = dir.path() / "default.xml";
  const fs::path to = dir.path() / "work" / "channels.xml";
  write_text_file(from, kBinary);
  write_text_file(to, "old");
  ASSERT_TRUE(kv3::copy_file_atomically(from, to));
  EXPECT_EQ(read_text_file(to), kBinary);
  // The target's own folder is listed, since that is where an unfinished copy would be left.
  EXPECT_EQ(folder_entries(dir.path() / "work"), std::vector<std::string>{"channels.xml"});
}

TEST(CopyFileAtomically, AMissingOrUnusableSourceLeavesTheTargetAlone) {
  TempDir dir;
  const fs::path to = dir.path() / "channels.xml";
  write_text_file(to, "old");
  EXPECT_FALSE(kv3::copy_file_atomically(dir.path() / "nope.xml", to));
  // The name looks right but belongs to a folder, so checking that the source exists would not be
  // enough.
  fs::create_directory(dir.path() / "folder.xml");
  EXPECT_FALSE(kv3::copy_file_atomically(dir.path() / "folder.xml", to));
  EXPECT_EQ(read_text_file(to), "old");
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"channels.xml", "folder.xml"}));
}

#ifndef _WIN32
TEST(CopyFileAtomically, ACopyThatFailsHalfwayKeepsTheOldFileWhole) {
  TempDir dir;
  const fs::path from = dir.path() / "default.xml";
  const fs::path to = dir.path() / "channels.xml";
  write_text_file(from, std::string(300000, 'd'));
  write_text_file(to, "old");
  {
    // The source is 300000 bytes and the limit 8192, so the copy has begun when it fails.
    kv3::test::ScopedFileSizeLimit limit(8192);
    EXPECT_FALSE(kv3::copy_file_atomically(from, to));
  }
  EXPECT_EQ(read_text_file(to), "old");
  EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{"channels.xml", "default.xml"}));
}
#endif

TEST(AtomicTempName, OnlyTheWritersOwnPatternIsOne) {
  // The pattern is a dot, a name that is not empty, ".tmp-" and exactly four groups of digits
  // joined by hyphens, with nothing behind them.
  for (const char* name : {".config.json.tmp-123-4-567-0", ".channels.xml.tmp-1-1-1-15",
                           ".config.json.unreadable.tmp-99-2-3-4", ".x.tmp-0-0-0-0"}) {
    EXPECT_TRUE(kv3::is_atomic_temp_name(name)) << name;
  }
  // Each name breaks one part of the pattern: no leading dot, three or five numbers, a letter in a
  // number, an empty number, no name before ".tmp-", or text after the last number.
  for (const char* name : {"config.json.tmp-123-4-567-0", ".config.json.tmp-123-4-567",
                           ".config.json.tmp-123-4-567-0-1", ".config.json.tmp-1a-4-567-0",
                           ".config.json.tmp--4-567-0", ".tmp-1-2-3-4", ".config.json.tmp",
                           "config.json", ".config.json.tmp-1-2-3-4 copy", ""}) {
    EXPECT_FALSE(kv3::is_atomic_temp_name(name)) << name;
  }
}

#ifndef _WIN32
// A save killed halfway (here by the file-size signal, whose default is to end the process)
// leaves its hidden temporary file; once stale it is removed, and nothing else is.
TEST(RemoveStaleTempFiles, ADebrisOfASaveKilledHalfwayIsRemovedOnceStale) {
  TempDir dir;
  const fs::path target = dir.path() / "config.json";
  write_text_file(target, "old");
  // The signal ends a whole process, so a child has to do the writing for the test to survive it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A handler or an ignored signal carries over through fork and would turn the kill into an
    // ordinary write error.
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    kv3::write_file_atomically(target, std::string(1 << 20, 'x'));
    // Reached only if the write returns, in which case the WIFSIGNALED check stops the test. _exit
    // skips the destructors, so the child does not delete the folder that the parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was meant to be killed mid-write";
  std::vector<std::string> names = folder_entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  // A dot sorts before "c", so the hidden temporary file is names[0] and the target names[1].
  EXPECT_EQ(names[1], "config.json");
  const fs::path debris = dir.path() / names[0];
  EXPECT_TRUE(kv3::is_atomic_temp_name(names[0])) << names[0];
  EXPECT_EQ(read_text_file(target), "old");

  // Look-alikes of the operator's and things that are no regular file stay.
  write_text_file(dir.path() / "config.json.tmp-1-2-3-4", "mine");
  // This folder and the link below do match the temporary pattern, so only their file type keeps
  // them from being removed.
  fs::create_directory(dir.path() / ".config.json.tmp-1-2-3-5");
  fs::create_symlink(target, dir.path() / ".config.json.tmp-1-2-3-6");
  EXPECT_EQ(kv3::remove_stale_temp_files(dir.path()), 0u) << "fresh: a save may be running";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // Setting the time through a link would change the file it points to, so links are skipped.
    // Everything else is aged, which leaves name and type to decide what goes.
    if (!entry.is_symlink()) fs::last_write_time(entry.path(), old);
  }
  // Only the killed writer's file is old, regular and named by the pattern, so the count is 1.
  EXPECT_EQ(kv3::remove_stale_temp_files(dir.path()), 1u);
  EXPECT_FALSE(fs::exists(debris));
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{".config.json.tmp-1-2-3-5", ".config.json.tmp-1-2-3-6",
                                      "config.json", "config.json.tmp-1-2-3-4"}));
  // A folder that does not exist counts as nothing to remove and raises no error.
  EXPECT_EQ(kv3::remove_stale_temp_files(dir.path() / "missing"), 0u);
}
#endif

TEST(ReadFileBytes, ReportsWhyAFileCannotBeRead) {
  TempDir dir;
  // Starts with text in it, so the check below proves that a failed read clears the output.
  std::string out = "stale";
  EXPECT_EQ(kv3::read_file_bytes(dir.path() / "nope", out, 100), kv3::ReadStatus::missing);
  EXPECT_EQ(out, "");
  EXPECT_EQ(kv3::read_file_bytes(dir.path(), out, 100), kv3::ReadStatus::not_a_file);

  write_text_file(dir.path() / "f", kBinary);
  // The limit is inclusive: the 14 bytes fit a limit of 14 and are too many for 13. In the second
  // case the output is empty, not cut short.
  EXPECT_EQ(kv3::read_file_bytes(dir.path() / "f", out, kBinary.size()), kv3::ReadStatus::ok);
  EXPECT_EQ(out, kBinary);
  EXPECT_EQ(kv3::read_file_bytes(dir.path() / "f", out, kBinary.size() - 1),
            kv3::ReadStatus::too_large);
  EXPECT_EQ(out, "");

  EXPECT_TRUE(kv3::read_file_bytes(dir.path() / "f", out));
  EXPECT_EQ(out, kBinary);
  EXPECT_FALSE(kv3::read_file_bytes(dir.path() / "nope", out));
}

TEST(ReadFileBytes, ReadsALargeFileInFull) {
  TempDir dir;
  std::string big(1 << 20, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so NULs and
  // line ends occur and most lost or shifted blocks would show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  write_text_file(dir.path() / "big", big);
  std::string out;
  ASSERT_EQ(kv3::read_file_bytes(dir.path() / "big", out, big.size()), kv3::ReadStatus::ok);
  EXPECT_EQ(out, big);
}

TEST(PlatformLineEnds, EveryLineFeedBecomesThePlatformLineEnd) {
#ifdef _WIN32
  EXPECT_EQ(kv3::with_platform_line_ends("a\nb\n"), "a\r\nb\r\n");
#else
  EXPECT_EQ(kv3::with_platform_line_ends("a\nb\n"), "a\nb\n");
#endif
  EXPECT_EQ(kv3::with_platform_line_ends("no break"), "no break");
}

TEST(LfLineEnds, CrLfAndALoneCrEachBecomeOneLineFeed) {
  // After "d" come a lone CR, a CR LF pair and a lone LF, which make three line feeds. The pair
  // must count once, and the CR before it must not swallow it.
  EXPECT_EQ(kv3::with_lf_line_ends("a\r\nb\rc\nd\r\r\n\n"), "a\nb\nc\nd\n\n\n");
  // A CR as the last byte has nothing after it to look at and still becomes a line feed.
  EXPECT_EQ(kv3::with_lf_line_ends("end\r"), "end\n");
  EXPECT_EQ(kv3::with_lf_line_ends(""), "");
}
