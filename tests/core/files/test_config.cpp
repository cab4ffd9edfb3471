// config.json on real files in a temporary configuration folder: defaults, what is taken from a
// file, the exact saved text, atomic saves, and the typed readings the window uses.

#include "files/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/paths.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using kv3::BridgeConfig;
using kv3::test::read_text_file;
using kv3::test::TempDir;
using kv3::test::write_text_file;

namespace {

// A temporary machine: its configuration folder (not made yet) in a fresh folder.
class ConfigFile : public ::testing::Test {
 protected:
  // Given to each test anew, so a file that one test writes is not seen by the next.
  TempDir dir_;
  // Two levels below the fresh folder, neither of which exists at first. Tests can therefore see
  // whether a call creates folders, and loads can start from a machine with no configuration.
  fs::path config_dir() const { return dir_.path() / "Norrow Marine" / "Kestrova3 Bridge"; }
  fs::path path() const { return kv3::get_config_path(config_dir()); }
  // Puts raw bytes in place of config.json without going through save_config, so a test can plant
  // text that the program would not write itself. Many tests call it before the folder exists and
  // rely on write_text_file to make it.
  void write(const std::string& text) { write_text_file(path(), text); }
};

// Joins with the platform's line end between parts and none after the last, which is the shape a
// saved file must have. For example {"{", "}"} gives a brace, one line end and a brace. No parts
// give an empty text.
std::string lines(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += kv3::TEXT_LINE_END;
    text += parts[i];
  }
  return text;
}

// The exact text of a default save, one entry per line: two braces around fourteen members. Ports,
// lengths and the variation are JSON texts while the switches are JSON booleans, so a change of
// type shows up here as well as a change of value.
const std::vector<std::string> DEFAULT_LINES = {
    "{",
    "  \"expedition_ip\": \"127.0.0.1\",",
    "  \"expedition_port\": \"5010\",",
    "  \"expedition_protocol\": \"TCP\",",
    "  \"expedition_tx_port\": \"5011\",",
    "  \"api_ip\": \"0.0.0.0\",",
    "  \"api_port\": \"5001\",",
    "  \"auto_start\": false,",
    "  \"use_boatlengths\": false,",
    "  \"boatlength_m\": \"15.0\",",
    "  \"convert_bearings\": false,",
    "  \"use_manual_magvar\": false,",
    "  \"manual_magvar\": \"0.0\",",
    "  \"convert_depth_feet\": false,",
    "  \"channel_precision\": {}",
    "}",
};

// Walks the record in its own order, so comparing the result with KEYS checks the order of the
// members as well as their presence.
std::vector<std::string> keys_of(const BridgeConfig& config) {
  std::vector<std::string> keys;
  for (const auto& item : config.items()) keys.push_back(item.key());
  return keys;
}

// The order of the members in the saved file, written out by hand here so that the settings table
// is compared with something other than itself.
const std::vector<std::string> KEYS = {
    "expedition_ip",    "expedition_port",   "expedition_protocol", "expedition_tx_port",
    "api_ip",           "api_port",          "auto_start",          "use_boatlengths",
    "boatlength_m",     "convert_bearings",  "use_manual_magvar",   "manual_magvar",
    "convert_depth_feet", "channel_precision"};

// What load_config found in the folder.
kv3::ConfigFileState state_of(const fs::path& config_dir) {
  // load_config returns the settings and reports separately, through the pointer, how it came by
  // them. The settings alone cannot tell a missing file from an unusable one, because both give
  // the defaults.
  kv3::ConfigFileState state = kv3::ConfigFileState::loaded;
  kv3::load_config(config_dir, &state);
  return state;
}

}  // namespace

TEST_F(ConfigFile, WithoutAFileTheFourteenDefaultsComeBackInOrder) {
  const BridgeConfig config = kv3::load_config(config_dir());
  // Comparing the keys as a list pins their order directly, and the single values below pin the
  // types: the port is a text, the switch a boolean.
  EXPECT_EQ(keys_of(config), KEYS);
  EXPECT_EQ(config, kv3::default_config());
  EXPECT_EQ(config["expedition_ip"], "127.0.0.1");
  EXPECT_EQ(config["api_port"], "5001");
  EXPECT_EQ(config["auto_start"], false);
  EXPECT_EQ(config["boatlength_m"], "15.0");
  EXPECT_EQ(config["channel_precision"], BridgeConfig::object());
  // Only a save may make the folder. Starting the program to look at its settings must leave the
  // disk as it was.
  EXPECT_FALSE(fs::exists(config_dir())) << "loading creates nothing";
}

TEST_F(ConfigFile, TheDefaultsAreSavedAsSixteenLinesWithoutAFinalLineBreak) {
  // An assertion that stops the test, because reading the file back means nothing if the save did
  // not happen.
  ASSERT_TRUE(kv3::save_config(config_dir(), kv3::default_config()));
  EXPECT_EQ(read_text_file(path()), lines(DEFAULT_LINES));
  // The file must hold just what config_to_text returns, so nothing is added or translated on the
  // way to disk.
  EXPECT_EQ(kv3::config_to_text(kv3::default_config()), lines(DEFAULT_LINES));
}

TEST_F(ConfigFile, SavingCreatesBothMissingFolders) {
  // Confirms the starting point: if the outer folder were already there, the test would no longer
  // show that both levels are created.
  ASSERT_FALSE(fs::exists(dir_.path() / "Norrow Marine"));
  ASSERT_TRUE(kv3::save_config(config_dir(), kv3::default_config()));
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / "Norrow Marine" / "Kestrova3 Bridge" /
                                  "config.json"));
}

TEST_F(ConfigFile, AFileWithOnlyTheApiPortKeepsTheOtherDefaults) {
  write("{\"api_port\": \"8080\"}");
  // Starts from the defaults and changes one member, so the comparison covers the thirteen others
  // at the same time.
  BridgeConfig expected = kv3::default_config();
  expected["api_port"] = "8080";
  const BridgeConfig config = kv3::load_config(config_dir());
  EXPECT_EQ(config, expected);
  // A member taken from the file replaces the value at its existing place and does not move to the
  // end, even when it is the only one in the file.
  EXPECT_EQ(keys_of(config), KEYS);
}

TEST_F(ConfigFile, ChannelPrecisionIsTakenAsAWholeAndSavedNested) {
  write("{\"channel_precision\": {\"17\": 2}}");
  BridgeConfig config = kv3::load_config(config_dir());
  // The stored object replaces the default one as a unit. Its keys are channel numbers written as
  // JSON texts, here 17 with the value 2.
  EXPECT_EQ(config["channel_precision"], BridgeConfig::parse("{\"17\": 2}"));

  // 17 is put before 5 on purpose: the save must keep the order of the record and not sort the
  // channels.
  config["channel_precision"] = BridgeConfig::parse("{\"17\": 2, \"5\": 0}");
  ASSERT_TRUE(kv3::save_config(config_dir(), config));
  // Drops the last two of the sixteen lines, the empty channel_precision and the closing brace,
  // and keeps the first fourteen. Five lines for the nested object and the final brace then take
  // their place, making nineteen.
  std::vector<std::string> expected(DEFAULT_LINES.begin(), DEFAULT_LINES.end() - 2);
  expected.insert(expected.end(), {"  \"channel_precision\": {", "    \"17\": 2,",
                                   "    \"5\": 0", "  }", "}"});
  EXPECT_EQ(read_text_file(path()), lines(expected));
  EXPECT_EQ(kv3::load_config(config_dir()), config);
}

TEST_F(ConfigFile, UnknownMembersAreCarriedAndDroppedByTheNextSave) {
  write("{\"future_option\": [1, 2], \"api_ip\": \"10.0.0.2\", \"note\": \"hi\"}");
  // Loading lays the file over the defaults: api_ip changes in place although it stands between
  // two unknown members in the file, and those two are appended in file order.
  BridgeConfig config = kv3::load_config(config_dir());
  EXPECT_EQ(config["future_option"], BridgeConfig::parse("[1, 2]"));
  EXPECT_EQ(config["note"], "hi");
  EXPECT_EQ(config["api_ip"], "10.0.0.2");
  std::vector<std::string> keys = KEYS;
  keys.push_back("future_option");
  keys.push_back("note");
  EXPECT_EQ(keys_of(config), keys) << "known keys keep their places, unknown ones follow";

  // Unknown members live only as long as the loaded record. config_to_text writes just the known
  // keys, so one load and save removes future_option and note from the file.
  ASSERT_TRUE(kv3::save_config(config_dir(), config));
  const BridgeConfig reloaded = kv3::load_config(config_dir());
  EXPECT_EQ(keys_of(reloaded), KEYS);
  EXPECT_EQ(reloaded["api_ip"], "10.0.0.2");
  EXPECT_EQ(read_text_file(path()).find("future_option"), std::string::npos);
}

TEST_F(ConfigFile, ValuesAreTakenAsStoredWhateverTheirType) {
  write("{\"api_port\": 5001, \"auto_start\": \"yes\", \"boatlength_m\": 12.5,"
        " \"channel_precision\": [1], \"manual_magvar\": null}");
  // Loading does not check or convert the types of members. A port stored as the number 5001 stays
  // a number here, and config_text and config_bool sort out the types when a value is read.
  const BridgeConfig config = kv3::load_config(config_dir());
  EXPECT_EQ(config["api_port"], 5001);
  EXPECT_EQ(config["auto_start"], "yes");
  EXPECT_EQ(config["boatlength_m"], 12.5);
  EXPECT_EQ(config["channel_precision"], BridgeConfig::parse("[1]"));
  // A null in the file also replaces the default. It is config_text that later turns such a null
  // back into the default text.
  EXPECT_TRUE(config["manual_magvar"].is_null());
}

TEST_F(ConfigFile, LaterDuplicateMembersWin) {
  write("{\"api_port\": \"1\", \"api_port\": \"2\"}");
  // The later of two equal names replaces the earlier, so a duplicate is neither an error nor a
  // second entry.
  EXPECT_EQ(kv3::load_config(config_dir())["api_port"], "2");
}

TEST_F(ConfigFile, AByteOrderMarkAndCrLfLineEndsAreAccepted) {
  // The three bytes in front are the UTF-8 byte order mark, which some editors put at the start of
  // a file. They have to be accepted, or a file saved from such an editor would cost the operator
  // all the settings.
  write("\xEF\xBB\xBF{\r\n  \"api_port\": \"6000\"\r\n}\r\n");
  EXPECT_EQ(kv3::load_config(config_dir())["api_port"], "6000");
}

TEST_F(ConfigFile, UnusableFilesGiveAllTheDefaults) {
  // Each case is a label for the failure message and the file's bytes. The two with zero bytes
  // give their length, 7 and 6, because a string built from a plain literal would end at the first
  // zero. In the invalid text, C3 announces a two-byte character but 28 is not a valid second
  // byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty file", ""},
      {"not JSON", "api_port = 6000"},
      {"cut short", "{\"api_port\": \"6000\""},
      {"trailing comma", "{\"api_port\": \"6000\",}"},
      {"comment", "// settings\n{\"api_port\": \"6000\"}"},
      {"NaN", "{\"api_port\": NaN}"},
      {"array at the top", "[{\"api_port\": \"6000\"}]"},
      {"text at the top", "\"api_port\""},
      {"number at the top", "6000"},
      {"null at the top", "null"},
      {"invalid UTF-8 in a text", "{\"api_ip\": \"\xC3\x28\", \"api_port\": \"6000\"}"},
      {"invalid UTF-8 outside texts", "{\"api_port\": \"6000\"}\xFF"},
      {"binary", std::string("\x00\x01\x02\xFF{\x00}", 7)},
      {"UTF-16", std::string("\xFF\xFE{\x00}\x00", 6)},
      {"nested too deep", "{\"api_port\": \"6000\", \"x\": " + std::string(100, '[') +
                              std::string(100, ']') + "}"},
  };
  // The cases share one file, each overwriting the one before. Several of them hold a readable
  // api_port of 6000, so equality with the defaults also shows that nothing is salvaged from a
  // file that fails as a whole.
  for (const auto& [what, text] : cases) {
    write(text);
    EXPECT_EQ(kv3::load_config(config_dir()), kv3::default_config()) << what;
    EXPECT_EQ(state_of(config_dir()), kv3::ConfigFileState::unreadable) << what;
  }
}

// Valid JSON with a number too large for a double once gave all 14 defaults, and the next
// close overwrote the operator's file with them. Such a number is taken as its text (the
// window's readers turn it into their fall-back); every other member is kept.
TEST_F(ConfigFile, NumbersTooLargeForADoubleCostOnlyTheirOwnMember) {
  write(R"({"api_port": "6000", "boatlength_m": 1e999, "manual_magvar": -1E+400,
            "channel_precision": {"17": 1e999, "5": 2}, "extra": [1e400, "1e999", 1e308, 1e-999],
            "expedition_ip": "10.0.0.9"})");
  // Starts at a value the load must not report, so the check for loaded passes only if load_config
  // really sets it.
  kv3::ConfigFileState state = kv3::ConfigFileState::missing;
  const BridgeConfig config = kv3::load_config(config_dir(), &state);
  EXPECT_EQ(state, kv3::ConfigFileState::loaded);
  // The fourteen known keys and the unknown member named extra.
  EXPECT_EQ(keys_of(config).size(), 15u);
  EXPECT_EQ(config["api_port"], "6000");
  EXPECT_EQ(config["expedition_ip"], "10.0.0.9");
  // The text keeps the spelling of the file, as the next check shows with its capital E and plus
  // sign. The number is not rewritten or replaced by the largest double.
  EXPECT_EQ(config["boatlength_m"], "1e999");
  EXPECT_EQ(config["manual_magvar"], "-1E+400");
  // The rule holds inside nested objects and arrays too. In extra, 1e400 becomes a text, 1e308
  // still fits in a double and stays a number, and 1e-999 is too small rather than too large, so
  // it is read as 0.0.
  EXPECT_EQ(config["channel_precision"], BridgeConfig::parse(R"({"17": "1e999", "5": 2})"));
  EXPECT_EQ(config["extra"], BridgeConfig::parse(R"(["1e400", "1e999", 1e308, 0.0])"));
  EXPECT_EQ(kv3::config_text(config, "boatlength_m"), "1e999");
  // Channel 17 now holds the text 1e999, which is no valid precision, so it is left out while
  // channel 5 keeps its 2.
  EXPECT_EQ(kv3::config_channel_precision(config), (std::map<kv3::ChannelNumber, int>{{5, 2}}));
  EXPECT_EQ(config["expedition_port"], "5010");  // the defaults fill in the rest
}

// A file that exists but cannot be taken at all is reported as such, so that the window can
// keep a copy of it before its first save writes over it.
TEST_F(ConfigFile, AnUnreadableFileIsReportedAndCanBeKeptBesideIt) {
  EXPECT_EQ(state_of(config_dir()), kv3::ConfigFileState::missing);
  // With no config.json there is nothing to copy, and the call reports false instead of leaving an
  // empty copy.
  EXPECT_FALSE(kv3::keep_unreadable_config(config_dir()));
  // Unusable for two reasons, the trailing comma and the stray byte FF. That byte also shows that
  // the copy is made byte for byte, because any decoding on the way would change it.
  const std::string first = "{\"api_port\": \"6000\",}  \xFF";
  write(first);
  kv3::ConfigFileState state = kv3::ConfigFileState::missing;
  EXPECT_EQ(kv3::load_config(config_dir(), &state), kv3::default_config());
  EXPECT_EQ(state, kv3::ConfigFileState::unreadable);
  ASSERT_TRUE(kv3::keep_unreadable_config(config_dir()));
  EXPECT_EQ(kv3::get_unreadable_config_path(config_dir()), path().string() + ".unreadable");
  EXPECT_EQ(read_text_file(kv3::get_unreadable_config_path(config_dir())), first);
  // Keeping this file moves the first copy to the name ending in .1 before the new one takes the
  // plain name.
  write("second");  // the next such event keeps the earlier copy one name on
  ASSERT_TRUE(kv3::keep_unreadable_config(config_dir()));
  EXPECT_EQ(read_text_file(kv3::get_unreadable_config_path(config_dir())), "second");
  EXPECT_EQ(read_text_file(kv3::get_earlier_unreadable_config_path(config_dir(), 1)), first);
  // A valid file clears the condition: the state follows the current content of config.json and
  // not the copies beside it.
  write("{\"api_port\": \"6000\"}");
  EXPECT_EQ(state_of(config_dir()), kv3::ConfigFileState::loaded);
}

// A second unreadable file's copy once replaced the first one's. The earlier copies are
// kept under numbered names, newest first, and at most UNREADABLE_CONFIG_COPIES of them.
TEST_F(ConfigFile, EarlierUnreadableCopiesAreKeptNewestFirstAndBoundedInCount) {
  // Three events more than there is room for, so the oldest copies have to be dropped. With five
  // copies this makes eight events, of which 4 to 8 survive.
  const int events = kv3::UNREADABLE_CONFIG_COPIES + 3;
  for (int i = 1; i <= events; ++i) {
    write("broken " + std::to_string(i));
    ASSERT_TRUE(kv3::keep_unreadable_config(config_dir())) << i;
  }
  EXPECT_EQ(read_text_file(kv3::get_unreadable_config_path(config_dir())),
            "broken " + std::to_string(events));
  // Age 0 is the plain name checked above, so the numbered names start at 1 and end one below the
  // limit. With eight events, age 1 holds broken 7 and age 4 holds broken 4.
  for (int age = 1; age < kv3::UNREADABLE_CONFIG_COPIES; ++age) {
    EXPECT_EQ(read_text_file(kv3::get_earlier_unreadable_config_path(config_dir(), age)),
              "broken " + std::to_string(events - age));
  }
  std::vector<std::string> names;
  // Lists the whole folder instead of asking for known names, so a leftover temporary file or a
  // copy numbered 5 would be noticed.
  for (const auto& entry : fs::directory_iterator(config_dir())) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a directory is listed is unspecified, so the names are sorted before they
  // are compared.
  std::sort(names.begin(), names.end());
  // config.json is still there after all the events: keeping it means copying, not moving it away.
  // The extra parentheses stop the macro from splitting the list at its commas.
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "config.json.unreadable",
                                             "config.json.unreadable.1", "config.json.unreadable.2",
                                             "config.json.unreadable.3", "config.json.unreadable.4"}));
}

#ifndef _WIN32
// A symbolic link planted at config.json.unreadable once had its target overwritten with
// config.json's bytes (as root: any file). The copy is a new file renamed into place: the
// link is moved away as an earlier copy, never written through, nor any link further on.
TEST_F(ConfigFile, AnUnreadableCopyNeverWritesThroughALinkAtItsName) {
  // Both targets lie outside the configuration folder and have different contents, so a write
  // through either link, or a mix-up of the two, would be seen.
  const fs::path victim = dir_.path() / "victim.txt";
  const fs::path other_victim = dir_.path() / "other-victim.txt";
  write_text_file(victim, "precious");
  write_text_file(other_victim, "also precious");
  write("{oops");
  fs::create_directories(config_dir());
  fs::create_symlink(victim, kv3::get_unreadable_config_path(config_dir()));
  fs::create_symlink(other_victim, kv3::get_earlier_unreadable_config_path(config_dir(), 1));
  // Narrow permissions set on purpose, so that a change to the target's mode would show at the end
  // of the test as well as a change to its content.
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(kv3::keep_unreadable_config(config_dir()));
  EXPECT_EQ(read_text_file(victim), "precious");
  EXPECT_EQ(read_text_file(other_victim), "also precious");
  const fs::path copy = kv3::get_unreadable_config_path(config_dir());
  // symlink_status looks at the name itself. The ordinary status would follow a link and report a
  // regular file even if the link were still in place.
  EXPECT_EQ(fs::symlink_status(copy).type(), fs::file_type::regular);
  EXPECT_EQ(read_text_file(copy), "{oops");
  // Each link has moved one name on and still points where it did: the one from the plain name is
  // now at 1, and the one from 1 is at 2.
  EXPECT_EQ(fs::read_symlink(kv3::get_earlier_unreadable_config_path(config_dir(), 1)), victim);
  EXPECT_EQ(fs::read_symlink(kv3::get_earlier_unreadable_config_path(config_dir(), 2)),
            other_victim);
  // The link's target's permissions were not taken either.
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST_F(ConfigFile, HugeOrDeepFilesAreRefusedWithoutHarm) {
  // Valid JSON apart from its size, so only the size limit can refuse it: the padding alone is 2
  // MiB.
  write("{\"api_port\": \"6000\", \"pad\": \"" + std::string(2 * 1024 * 1024, 'x') + "\"}");
  EXPECT_EQ(kv3::load_config(config_dir()), kv3::default_config()) << "larger than 1 MiB";
  // 800,000 brackets stay below the limit of 1,048,576 bytes, so this file gets past the size
  // check and it is the depth that must be refused. A reader that recursed once per level could
  // exhaust the stack here.
  write("{\"a\": " + std::string(400000, '[') + std::string(400000, ']') + "}");
  EXPECT_EQ(kv3::load_config(config_dir()), kv3::default_config()) << "400000 levels within 1 MiB";
  // No closing brackets at all, so the refusal must not depend on first finding the end of the
  // nesting.
  write("{\"a\": " + std::string(500000, '['));
  EXPECT_EQ(kv3::load_config(config_dir()), kv3::default_config()) << "deep and cut short";
}

TEST_F(ConfigFile, ModestNestingInAnUnknownMemberIsKept) {
  // The counterpart to the depth cases: 60 levels are kept while 100 are refused among the
  // unusable files. The limit must lie between the two.
  write("{\"api_port\": \"6000\", \"x\": " + std::string(60, '[') + std::string(60, ']') + "}");
  const BridgeConfig config = kv3::load_config(config_dir());
  EXPECT_EQ(config["api_port"], "6000");
  EXPECT_TRUE(config["x"].is_array());
}

TEST_F(ConfigFile, AFolderInThePlaceOfTheFileGivesTheDefaultsAndCannotBeSaved) {
  // Makes config.json itself a folder, and one that is not empty. A save must fail then and must
  // not clear the folder out of its way.
  fs::create_directories(path() / "inside");
  EXPECT_EQ(kv3::load_config(config_dir()), kv3::default_config());
  EXPECT_FALSE(kv3::save_config(config_dir(), kv3::default_config()));
  EXPECT_TRUE(fs::is_directory(path() / "inside"));
}

TEST_F(ConfigFile, AConfigurationFolderThatCannotBeCreatedFailsTheSave) {
  // A plain file with the name of the outer folder makes it impossible to create the inner one.
  // The save has to report this by returning false, and the file in the way stays as it is.
  write_text_file(dir_.path() / "Norrow Marine", "a file where the folder should be");
  EXPECT_FALSE(kv3::save_config(config_dir(), kv3::default_config()));
  EXPECT_EQ(read_text_file(dir_.path() / "Norrow Marine"), "a file where the folder should be");
}

#ifndef _WIN32
TEST_F(ConfigFile, ASaveThatCannotWriteLeavesTheOldFileWhole) {
  // Differs from the defaults in two members. Otherwise a damaged file, which loads as the
  // defaults, would pass for one that survived.
  BridgeConfig old = kv3::default_config();
  old["api_port"] = "7000";
  old["auto_start"] = true;
  ASSERT_TRUE(kv3::save_config(config_dir(), old));
  const std::string old_text = read_text_file(path());

  BridgeConfig changed = old;
  changed["api_port"] = "7001";
  {
    // The limit applies only within these braces, to the one save that is meant to fail. The
    // checks after it run when the limit object is gone.
    kv3::test::ScopedFileSizeLimit limit(64);  // the new text is several times longer
    EXPECT_FALSE(kv3::save_config(config_dir(), changed));
  }
  EXPECT_EQ(read_text_file(path()), old_text);
  EXPECT_EQ(kv3::load_config(config_dir()), old) << "the operator's settings survive";
  // Counts the entries in the folder, where config.json must be the only one. A failed save has to
  // remove its partly written file as well as report failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()),
                          fs::directory_iterator()),
            1)
      << "no temporary file is left behind";
}
#endif

#ifdef _WIN32
TEST_F(ConfigFile, ASaveOverAReadOnlyFileFailsAndLeavesItWhole) {
  BridgeConfig old = kv3::default_config();
  old["api_port"] = "7000";
  ASSERT_TRUE(kv3::save_config(config_dir(), old));
  // Takes the write permission from the file and not from the folder, so what is tested is the
  // refusal to replace a read-only config.json.
  fs::permissions(path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  BridgeConfig changed = old;
  changed["api_port"] = "7001";
  EXPECT_FALSE(kv3::save_config(config_dir(), changed));
  fs::permissions(path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(kv3::load_config(config_dir()), old);
}
#endif

TEST_F(ConfigFile, NonAsciiTextIsWrittenAsEscapesAndReadsBack) {
  BridgeConfig config = kv3::default_config();
  // The bytes C3 A5 are U+00E5 and become one escape. F0 9F 98 80 is U+1F600, beyond what four hex
  // digits can hold, so it becomes the pair d83d and de00. Quotes and backslashes take a
  // backslash, and the control character 7F is escaped although it is ASCII.
  config["expedition_ip"] = "b\xC3\xA5t \xF0\x9F\x98\x80 \"q\" \\ \x7F";
  ASSERT_TRUE(kv3::save_config(config_dir(), config));
  const std::string text = read_text_file(path());
  EXPECT_NE(text.find("\"expedition_ip\": \"b\\u00e5t \\ud83d\\ude00 \\\"q\\\" \\\\ \\u007f\""),
            std::string::npos)
      << text;
  // Cast to unsigned first, because where char is signed a byte such as C3 is negative and would
  // pass as less than 80.
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "ASCII only";
  EXPECT_EQ(kv3::load_config(config_dir()), config);
}

TEST_F(ConfigFile, SavedTextUsesThePlatformLineEnds) {
  ASSERT_TRUE(kv3::save_config(config_dir(), kv3::default_config()));
  const std::string text = read_text_file(path());
#ifdef _WIN32
  EXPECT_NE(text.find("{\r\n  \"expedition_ip\""), std::string::npos);
#else
  // A single carriage return anywhere would fail this, so read_text_file must return the bytes
  // untranslated.
  EXPECT_EQ(text.find('\r'), std::string::npos);
#endif
  // Holds for both kinds of line end, since CR LF also finishes with a line feed.
  EXPECT_NE(text.back(), '\n');
}

TEST(ConfigToText, WritesTheFourteenKeysInTheRecordsOrderOnly) {
  // Filled in an order that differs from KEYS, where api_port comes before auto_start. The text
  // follows the record, skips the unknown member, and places no comma after the last member
  // written.
  BridgeConfig config = BridgeConfig::object();
  config["auto_start"] = true;
  config["unknown"] = 1;
  config["api_port"] = "5002";
  EXPECT_EQ(kv3::config_to_text(config),
            lines({"{", "  \"auto_start\": true,", "  \"api_port\": \"5002\"", "}"}));
  // A value that is not an object has no members to write and gives an empty object instead of an
  // error.
  EXPECT_EQ(kv3::config_to_text(BridgeConfig::array()), "{}");
}

TEST(ConfigText, ReadsTextKeysForTheWindowWithoutFailing) {
  const BridgeConfig config = BridgeConfig::parse(R"({
    "api_port": 5001, "boatlength_m": 15.0, "manual_magvar": -2.5, "expedition_ip": true,
    "api_ip": null, "expedition_port": [5010], "expedition_tx_port": {"a": 1},
    "expedition_protocol": "UDP"})");
  // Numbers and booleans are turned into the text an operator would have typed, so a hand-edited
  // file with an unquoted port still works. A double with no fraction keeps its point: 15.0 and
  // not 15.
  EXPECT_EQ(kv3::config_text(config, "api_port"), "5001");
  EXPECT_EQ(kv3::config_text(config, "boatlength_m"), "15.0");
  EXPECT_EQ(kv3::config_text(config, "manual_magvar"), "-2.5");
  EXPECT_EQ(kv3::config_text(config, "expedition_ip"), "true");
  EXPECT_EQ(kv3::config_text(config, "api_ip"), "0.0.0.0") << "null: default";
  EXPECT_EQ(kv3::config_text(config, "expedition_port"), "5010") << "array: default";
  EXPECT_EQ(kv3::config_text(config, "expedition_tx_port"), "5011") << "object: default";
  EXPECT_EQ(kv3::config_text(config, "expedition_protocol"), "UDP");
  // The default is looked up by key when the record lacks the member, so an empty or even a
  // wrongly typed record can be read.
  EXPECT_EQ(kv3::config_text(BridgeConfig::object(), "api_port"), "5001") << "missing";
  EXPECT_EQ(kv3::config_text(BridgeConfig::array(), "api_port"), "5001") << "not an object";
  // A key outside the table has no default to fall back on, so the result is an empty text.
  EXPECT_EQ(kv3::config_text(config, "not_a_key"), "");
}

TEST(ConfigBool, OnlyJsonBooleansCount) {
  const BridgeConfig config = BridgeConfig::parse(R"({
    "auto_start": true, "use_boatlengths": 1, "convert_bearings": "true",
    "use_manual_magvar": null, "convert_depth_feet": false})");
  // Nothing is converted: 1 and the text true count as false, unlike in languages where such
  // values are truthy. A missing key, an unknown key and a null are false too.
  EXPECT_TRUE(kv3::config_bool(config, "auto_start"));
  EXPECT_FALSE(kv3::config_bool(config, "use_boatlengths"));
  EXPECT_FALSE(kv3::config_bool(config, "convert_bearings"));
  EXPECT_FALSE(kv3::config_bool(config, "use_manual_magvar"));
  EXPECT_FALSE(kv3::config_bool(config, "convert_depth_feet"));
  EXPECT_FALSE(kv3::config_bool(BridgeConfig::object(), "auto_start"));
  EXPECT_FALSE(kv3::config_bool(config, "not_a_key"));
}

TEST(ConfigChannelPrecision, KeepsWholeNumberChannelsWithZeroOneOrTwo) {
  const BridgeConfig config = BridgeConfig::parse(R"({"channel_precision": {
    "17": 2, " 5 ": 0, "+6": 1, "7": 2.0, "8": 3, "9": -1, "10": "1", "11": true,
    "12": 1.5, "1.0": 1, "abc": 1, "": 2, "13": null, "99999999999999999999": 1}})");
  // Blanks around a key and a plus sign are accepted, and 2.0 counts as the whole number 2.
  // Dropped are values outside 0 to 2, fractions, texts, booleans and null, and keys that are not
  // whole numbers or are too long to fit. A bad entry costs only itself.
  const std::map<kv3::ChannelNumber, int> expected = {{5, 0}, {6, 1}, {7, 2}, {17, 2}};
  EXPECT_EQ(kv3::config_channel_precision(config), expected);
}

TEST(ConfigChannelPrecision, AnythingButAnObjectGivesNoOverrides) {
  // Covers wrong types for the member, a missing member and a top level that is no object. Each
  // must give an empty map and not an exception.
  for (const char* text : {R"({"channel_precision": [2]})", R"({"channel_precision": "17"})",
                           R"({"channel_precision": null})", R"({})", R"([])"}) {
    EXPECT_TRUE(kv3::config_channel_precision(BridgeConfig::parse(text)).empty()) << text;
  }
}

// The settings table is the one list of keys: in the file's order, each key once, and the
// defaults record is what BridgeSettings{} holds.
TEST(SettingsTable, KeysDefaultsAndMembersAgree) {
  std::vector<std::string> keys;
  for (const kv3::SettingField& field : kv3::SETTINGS) keys.emplace_back(field.key);
  EXPECT_EQ(keys, KEYS);
  // Checked in both directions, because a wrong conversion one way could go unnoticed if only the
  // other were tested.
  EXPECT_EQ(kv3::config_from_settings(kv3::BridgeSettings{}), kv3::default_config());
  EXPECT_EQ(kv3::settings_from_config(kv3::default_config()), kv3::BridgeSettings{});
  // Each check reads the type its member holds.
  for (const kv3::SettingField& field : kv3::SETTINGS) {
    SCOPED_TRACE(std::string(field.key));
    // SETTINGS pairs a kind of check with a pointer to a member, and nothing in the pair itself
    // makes them agree. A flag check on a text member, for example, would be caught here by key.
    switch (field.check) {
      case kv3::SettingCheck::text:
      case kv3::SettingCheck::protocol:
        EXPECT_TRUE(std::holds_alternative<std::string kv3::BridgeSettings::*>(field.member));
        break;
      case kv3::SettingCheck::flag:
        EXPECT_TRUE(std::holds_alternative<bool kv3::BridgeSettings::*>(field.member));
        break;
      case kv3::SettingCheck::precision_overrides:
        // The doubled parentheses are needed because the comma inside the map type would otherwise
        // split the macro's argument.
        EXPECT_TRUE((std::holds_alternative<std::map<kv3::ChannelNumber, int> kv3::BridgeSettings::*>(
            field.member)));
        break;
    }
  }
}

// Settings saved and read back through the table are the same settings, and their text is
// the file the program has always written.
TEST(SettingsTable, EverySettingSurvivesASaveAndLoad) {
  // All fourteen members get a value other than their default. A member lost on the way would come
  // back as its default and fail the comparison.
  kv3::BridgeSettings settings;
  settings.expedition_ip = "10.0.0.9";
  settings.expedition_port = "6010";
  settings.expedition_protocol = "UDP";
  settings.expedition_tx_port = "6011";
  settings.api_ip = "127.0.0.1";
  settings.api_port = "6001";
  settings.auto_start = true;
  settings.use_boatlengths = true;
  settings.boatlength_m = "12.5";
  settings.convert_bearings = true;
  settings.use_manual_magvar = true;
  settings.manual_magvar = "-2.5";
  settings.convert_depth_feet = true;
  // The map is ordered by number, so 5 is written before 17. Sorted as texts the two would change
  // places.
  settings.channel_precision = {{5, 2}, {17, 0}};
  TempDir dir;
  ASSERT_TRUE(kv3::save_config(dir.path(), kv3::config_from_settings(settings)));
  EXPECT_EQ(kv3::settings_from_config(kv3::load_config(dir.path())), settings);
  // The round trip alone would pass if saving and loading shared the same mistake, such as a
  // misspelt key. The literal text rules that out.
  EXPECT_EQ(read_text_file(kv3::get_config_path(dir.path())),
            lines({"{", "  \"expedition_ip\": \"10.0.0.9\",", "  \"expedition_port\": \"6010\",",
                   "  \"expedition_protocol\": \"UDP\",", "  \"expedition_tx_port\": \"6011\",",
                   "  \"api_ip\": \"127.0.0.1\",", "  \"api_port\": \"6001\",",
                   "  \"auto_start\": true,", "  \"use_boatlengths\": true,",
                   "  \"boatlength_m\": \"12.5\",", "  \"convert_bearings\": true,",
                   "  \"use_manual_magvar\": true,", "  \"manual_magvar\": \"-2.5\",",
                   "  \"convert_depth_feet\": true,", "  \"channel_precision\": {",
                   "    \"5\": 2,", "    \"17\": 0", "  }", "}"}));
}
