// Where the program's files are: the configuration folder from PROGRAMDATA (or its
// fall-back) and the resource folder beside the executable.

#include "files/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using kv3::test::ScopedEnv;
using kv3::test::TempDir;
using kv3::test::write_text_file;

namespace {

// The two folder names the program adds to whatever base it has chosen. The tests below differ
// only in which base they expect.
fs::path under(const fs::path& base) { return base / "Norrow Marine" / "Kestrova3 Bridge"; }

// Finds the folder without asking the code under test. On Linux the link names the running program
// itself, so the result does not depend on the folder the tests are started from.
fs::path running_executable_dir() {
#ifdef _WIN32
  return fs::current_path();  // ctest starts the tests in the runtime folder
#else
  return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace

TEST(ConfigPaths, FollowProgramDataWithTheTwoFolders) {
  TempDir dir;
  // Sets the variable for the life of this object. Tests that need a certain environment set it
  // this way, so the values on the developer's machine do not decide the result.
  ScopedEnv env("PROGRAMDATA", dir.path().string());
  EXPECT_EQ(kv3::get_config_dir(), under(dir.path()));
  EXPECT_EQ(kv3::get_config_path(kv3::get_config_dir()), under(dir.path()) / "config.json");
  EXPECT_EQ(kv3::get_channels_path(kv3::get_config_dir()), under(dir.path()) / "channels.xml");
  EXPECT_FALSE(fs::exists(under(dir.path()))) << "forming a path creates nothing";
}

TEST(ConfigPaths, ADriveLetterFolderGivesTheWindowsPath) {
  ScopedEnv env("PROGRAMDATA", "D:\\Data");
#ifdef _WIN32
  // Compared as text because two Windows paths count as equal whichever slash they use. Only the
  // text shows that backslashes are used throughout.
  EXPECT_EQ(kv3::get_config_path(kv3::get_config_dir()).wstring(),
            L"D:\\Data\\Norrow Marine\\Kestrova3 Bridge\\config.json");
#else
  // Here a backslash is an ordinary character, so the value is one folder name and a relative
  // path. It is still used as given, unlike a relative XDG_CONFIG_HOME, which is passed over.
  EXPECT_EQ(kv3::get_config_path(kv3::get_config_dir()),
            under(fs::path("D:\\Data")) / "config.json");
#endif
}

TEST(ConfigPaths, AreFormedAfreshFromTheEnvironmentOfEachCall) {
  TempDir a;
  TempDir b;
  ScopedEnv env("PROGRAMDATA", a.path().string());
  EXPECT_EQ(kv3::get_config_dir(), under(a.path()));
  {
    // Lives only within the braces. The check after them would fail if the first or second answer
    // had been remembered instead of read again from the environment.
    ScopedEnv other("PROGRAMDATA", b.path().string());
    EXPECT_EQ(kv3::get_config_dir(), under(b.path()));
  }
  EXPECT_EQ(kv3::get_config_dir(), under(a.path()));
}

// A folder chosen at start-up (--config-dir) takes the place of the rule: the files are
// named in the folder given, whatever PROGRAMDATA says.
TEST(ConfigPaths, TheFilesAreNamedInTheFolderGiven) {
  TempDir programdata;
  TempDir chosen;
  ScopedEnv env("PROGRAMDATA", programdata.path().string());
  EXPECT_EQ(kv3::get_config_path(chosen.path()), chosen.path() / "config.json");
  EXPECT_EQ(kv3::get_channels_path(chosen.path()), chosen.path() / "channels.xml");
  // Choosing a folder for the files does not change what get_config_dir answers, so the caller has
  // to pass the chosen folder on itself.
  EXPECT_EQ(kv3::get_config_dir(), under(programdata.path()));
}

#ifndef _WIN32
// Windows itself ignores case in environment names; here the program has to.
TEST(ConfigPaths, ProgramDataIsFoundInAnyCase) {
  TempDir dir;
  // Removes the exact name for this test, because it would win if the machine happened to have it
  // set.
  ScopedEnv exact("PROGRAMDATA", std::nullopt);
  ScopedEnv mixed("ProgramData", dir.path().string());
  EXPECT_EQ(kv3::get_config_dir(), under(dir.path()));
}

TEST(ConfigPaths, TheExactSpellingWinsOverOtherCases) {
  TempDir a;
  TempDir b;
  // Both spellings are set to different folders, so the result shows which one was taken and not
  // merely that one was found.
  ScopedEnv mixed("programdata", a.path().string());
  ScopedEnv exact("PROGRAMDATA", b.path().string());
  EXPECT_EQ(kv3::get_config_dir(), under(b.path()));
}

TEST(ConfigPaths, WithoutProgramDataTheXdgConfigFolderIsUsed) {
  TempDir dir;
  ScopedEnv programdata("PROGRAMDATA", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir.path() / "xdg").string());
  // HOME is set as well, to a different folder, to show that XDG_CONFIG_HOME comes before it.
  ScopedEnv home("HOME", (dir.path() / "home").string());
  EXPECT_EQ(kv3::get_config_dir(), under(dir.path() / "xdg"));
}

TEST(ConfigPaths, WithoutXdgConfigHomeTheHomeConfigFolderIsUsed) {
  TempDir dir;
  ScopedEnv programdata("PROGRAMDATA", std::nullopt);
  // Stays set for both blocks below, in which XDG_CONFIG_HOME is first missing and then relative.
  // Both must lead to .config under this folder.
  ScopedEnv home("HOME", (dir.path() / "home").string());
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(kv3::get_config_dir(), under(dir.path() / "home" / ".config"));
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/is/ignored");
    EXPECT_EQ(kv3::get_config_dir(), under(dir.path() / "home" / ".config"));
  }
}

TEST(ConfigPaths, AnEmptyProgramDataCountsAsNotSet) {
  TempDir dir;
  // Taken literally, an empty base would give a relative path, and the settings would land in
  // whatever folder the program was started from.
  ScopedEnv programdata("PROGRAMDATA", "");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(kv3::get_config_dir(), under(dir.path()));
}
#else
TEST(ConfigPaths, WithoutProgramDataTheStandardFolderIsUsed) {
  ScopedEnv programdata("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(kv3::get_config_dir().wstring(), L"C:\\ProgramData\\Norrow Marine\\Kestrova3 Bridge");
}
#endif

TEST(ResourcePaths, ResolveBesideTheExecutableWhereTheBuildCopiedThem) {
  const fs::path exe_dir = running_executable_dir();
  const fs::path table = kv3::get_resource_path("kv3_bridge/channels.xml");
  EXPECT_EQ(table, exe_dir / "kv3_bridge" / "channels.xml");
  // Only the table is checked for existence. The other names below are only formed, and the last
  // one shows that a file which does not exist still gets a path and no error.
  EXPECT_TRUE(fs::is_regular_file(table));
  EXPECT_EQ(kv3::get_resource_path("assets/icon-192.ico"), exe_dir / "assets" / "icon-192.ico");
  EXPECT_EQ(kv3::get_resource_path("assets/icon-512.png"), exe_dir / "assets" / "icon-512.png");
  EXPECT_EQ(kv3::get_resource_path("Help.txt"), exe_dir / "Help.txt");
  EXPECT_EQ(kv3::get_resource_path("EULA.txt"), exe_dir / "EULA.txt");
  EXPECT_EQ(kv3::get_resource_path("no/such/file.txt"), exe_dir / "no" / "such" / "file.txt");
}

// The package once installed the table as share/kestrova3-bridge/kv3_bridge/channels.xml,
// the source folder leaking into the install; it is share/kestrova3-bridge/channels.xml,
// and the program finds it there as it finds the others under their own names.
TEST(ResourcePaths, AnInstalledProgramFindsTheSharedDataFolder) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path share = dir.path() / "share" / "kestrova3-bridge";
  fs::create_directories(bin);
  // The test goes through three stages in one folder: no resources, shared ones only, then both.
  // With none, the answer is the program's own folder, so a later failure to open names a sensible
  // place.
  EXPECT_EQ(kv3::find_resource_dir(bin), bin) << "no resources anywhere: beside the program";
  EXPECT_EQ(kv3::find_resource_path(bin, "kv3_bridge/channels.xml"),
            bin / "kv3_bridge" / "channels.xml");

  // The shared folder is found from bin by way of its parent, so the installed tree can be moved
  // as a whole.
  write_text_file(share / "channels.xml", "<channels/>");
  EXPECT_EQ(kv3::find_resource_dir(bin), share);
  // Only the kv3_bridge part is dropped in the shared folder. The assets part below is kept.
  EXPECT_EQ(kv3::find_resource_path(bin, "kv3_bridge/channels.xml"), share / "channels.xml");
  // Help.txt exists in neither folder here. The table decides which folder is used, and the other
  // files are then named in that folder without being looked for one by one.
  EXPECT_EQ(kv3::find_resource_path(bin, "Help.txt"), share / "Help.txt");
  EXPECT_EQ(kv3::find_resource_path(bin, "assets/icon-512.png"), share / "assets" / "icon-512.png");

  // The shared table is still in place, so this stage shows which of the two is preferred when
  // both exist.
  write_text_file(bin / "kv3_bridge" / "channels.xml", "<channels/>");
  EXPECT_EQ(kv3::find_resource_dir(bin), bin) << "resources beside the program come first";
  EXPECT_EQ(kv3::find_resource_path(bin, "kv3_bridge/channels.xml"),
            bin / "kv3_bridge" / "channels.xml");
}
