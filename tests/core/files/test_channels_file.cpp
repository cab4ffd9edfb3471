// channels.xml on real files in a temporary configuration folder: the loader that fills the
// catalogue, the reset, and the channel editor's reader and writer.

#include "files/channels_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "files/paths.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"
#include "text/utf8.h"

namespace fs = std::filesystem;
using kv3::ChannelDefinition;
using kv3::FileError;
using kv3::SaveChannelsResult;
using kv3::test::read_text_file;
using kv3::test::TempDir;
using kv3::test::write_text_file;

namespace {

// The XML declaration that write_rows puts first. It is also the exact header that the reader
// falls back to when it finds no usable one, so tests compare against this text and it has to
// match the library's own fallback, line break included.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// The writer puts this line before a row for channel 117. It carries the two-space indent of the
// rows but no line break, so the expected texts below add one themselves.
constexpr const char* kAltComment =
    "  <!-- Alt channels (117-126) are mapping channels - value = channel ID they map to -->";

// Googletest builds a new fixture object for each test, so each one gets its own temporary folder
// and its own catalogue. Neither the working copy nor its folders exist until a test writes them
// or the code under test creates them.
class ChannelsFile : public ::testing::Test {
 protected:
  // Two levels below the temporary folder on purpose: some tests put a plain file in the place of
  // the upper level, which makes it impossible to create the lower one. Calling this creates
  // nothing.
  fs::path config_dir() const { return dir_.path() / "Norrow Marine" / "Kestrova3 Bridge"; }
  fs::path working() const { return kv3::get_channels_path(config_dir()); }
  fs::path default_copy() const { return kv3::get_resource_path("kv3_bridge/channels.xml"); }
  void write_working(const std::string& text) { write_text_file(working(), text); }
  void write_rows(const std::string& rows) {
    write_working(std::string(kDecl) + "<channels>\n" + rows + "</channels>\n");
  }
  // Writes the rows first and then loads them, and returns what the catalogue holds afterwards.
  // The error that reload_channels may return is dropped here, so a failed load shows up only as
  // missing entries in the returned content.
  static kv3::CatalogueContent load_rows_into_catalogue(ChannelsFile& self, const std::string& rows) {
    self.write_rows(rows);
    kv3::reload_channels(self.config_dir(), self.catalogue_);
    return self.catalogue_.snapshot();
  }
  // Reads the file again on each call. A reader failure is recorded without ending the test, and
  // the empty list returned then usually makes the caller's comparison fail as well.
  std::vector<ChannelDefinition> editor_rows() {
    auto result = kv3::load_channels_from_xml(config_dir());
    if (auto* error = std::get_if<FileError>(&result)) {
      ADD_FAILURE() << "reader failed: " << error->message;
      return {};
    }
    return std::get<std::vector<ChannelDefinition>>(result);
  }
  // The counterpart of editor_rows: here success is the failure. The empty string returned in that
  // case lets the caller's comparison go on.
  std::string editor_error() {
    auto result = kv3::load_channels_from_xml(config_dir());
    if (auto* error = std::get_if<FileError>(&result)) return error->message;
    ADD_FAILURE() << "reader did not fail";
    return {};
  }
  // A catalogue that shows whether a failed load emptied it.
  void fill_catalogue() {
    // A load that left the catalogue alone would keep this name, so catalogue_is_empty returning
    // true afterwards shows that the load cleared it. Tests that load several bad files have to
    // call this again before each one they check that way.
    kv3::CatalogueContent content;
    content.names[1] = "Before";
    catalogue_.replace(content);
  }
  // Takes one snapshot and looks at all six containers in it, since a load that cleared the names
  // but kept, say, the colours would not count as empty. A container added to CatalogueContent has
  // to be added here too.
  bool catalogue_is_empty() const {
    const auto c = catalogue_.snapshot();
    return c.names.empty() && c.colors.empty() && c.time_channels.empty() &&
           c.metres_channels.empty() && c.bearing_channels.empty() && c.default_precision.empty();
  }

  TempDir dir_;
  kv3::ChannelCatalogue catalogue_;
};

// The defaults are what the editor's reader gives for an absent attribute: "-" for colour and
// precision, false for the three flags. The writer in turn leaves out an attribute with such a
// value. The arguments are positional, in the field order of ChannelDefinition, so def(84, "DTL",
// "-", true) sets nm_m.
ChannelDefinition def(kv3::ChannelNumber id, std::string name, std::string colour = "-",
                      bool nm_m = false, bool time = false, std::string precision = "-",
                      bool bearing = false) {
  return ChannelDefinition{id, std::move(name), std::move(colour), nm_m, time,
                           std::move(precision), bearing};
}

// Expected texts are written with "\n" and passed through this before they are compared with saved
// output, which has the line ends of the platform the test runs on.
std::string platform(const std::string& text) { return kv3::with_platform_line_ends(text); }

}  // namespace

// ---- The loader -------------------------------------------------------------------------

TEST_F(ChannelsFile, TheFirstRunCopiesTheDefaultTableByteForByte) {
  // With no working copy present, the load below has to create the folders and the file before it
  // can read anything.
  ASSERT_FALSE(fs::exists(working()));
  kv3::reload_channels(config_dir(), catalogue_);
  ASSERT_TRUE(fs::is_regular_file(working()));
  EXPECT_EQ(read_text_file(working()), read_text_file(default_copy()));
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "BSP");
}

TEST_F(ChannelsFile, ADeletedWorkingCopyIsRestoredFromTheDefaultTable) {
  write_rows("  <ch id=\"1\" name=\"Mine\"/>\n");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "Mine");
  // The file goes missing between two loads of the same catalogue, so the check for a missing
  // working copy has to be made on each load and not just on the first.
  fs::remove(working());
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(read_text_file(working()), read_text_file(default_copy()));
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "BSP");
}

TEST_F(ChannelsFile, WhenTheWorkingCopyCannotBeMadeTheDefaultCopyIsRead) {
  // A plain file now holds the name of the upper folder, so the folders below it cannot be created
  // and the copy fails. The loader then reads the default table in place, and the catalogue is
  // still filled.
  write_text_file(dir_.path() / "Norrow Marine", "a file where the folder should be");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_FALSE(fs::exists(working()));
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "BSP");
  EXPECT_EQ(catalogue_.snapshot().names.at(17), "Depth (m)");
  // The editor has no such fall-back.
  EXPECT_EQ(editor_error(), "File not found: " + kv3::path_to_utf8(working()));
}

TEST_F(ChannelsFile, TheLoaderReadsEachColumnAsDocumented) {
  // Ids are trimmed and may carry a plus sign: " 17 " gives 17 and "+20" gives 20. Rows whose id
  // is absent, empty, "17a" or "1.0" are skipped while the rest of the file still loads.
  const auto c = load_rows_into_catalogue(*this,
      "  <ch id=\" 17 \" name=\"Depth (m)\"/>\n"
      "  <ch id=\"17a\" name=\"Skipped\"/>\n"
      "  <ch name=\"No id\"/>\n"
      "  <ch id=\"\" name=\"Empty id\"/>\n"
      "  <ch id=\"1.0\" name=\"Decimal id\"/>\n"
      "  <ch id=\"+20\"/>\n"
      "  <ch id=\"21\" name=\"\"/>\n"
      "  <ch id=\"84\" name=\"DTL\" nm_m=\"M\"/>\n"
      "  <ch id=\"85\" name=\"NotMetres\" nm_m=\"metres\"/>\n"
      "  <ch id=\"1\" name=\"BSP\" colour=\"r\" precision=\"2\"/>\n"
      "  <ch id=\"2\" name=\"AWA\" colour=\"g\" precision=\"0\"/>\n"
      "  <ch id=\"3\" name=\"AWS\" colour=\"Y\" precision=\"1\"/>\n"
      "  <ch id=\"4\" name=\"TWA\" colour=\"W\" precision=\"3\"/>\n"
      "  <ch id=\"5\" name=\"TWS\" colour=\"blue\" precision=\" 1\"/>\n"
      "  <ch id=\"204\" name=\"TmToGun\" time=\"t\"/>\n"
      "  <ch id=\"13\" name=\"HDG\" bearing=\"b\" unknown=\"x\"/>\n"
      "  <ch id=\"14\" name=\"Odd flags\" time=\"yes\" bearing=\"BB\"/>\n");
  // An absent name becomes "Channel 20", but a name given as "" stays empty. The M flag adds " m"
  // to the name, so 84 becomes "DTL m"; "metres" is not the flag, so 85 keeps its plain name.
  const std::map<kv3::ChannelNumber, std::string> names = {
      {17, "Depth (m)"}, {20, "Channel 20"}, {21, ""},       {84, "DTL m"}, {85, "NotMetres"},
      {1, "BSP"},        {2, "AWA"},         {3, "AWS"},     {4, "TWA"},    {5, "TWS"},
      {204, "TmToGun"},  {13, "HDG"},        {14, "Odd flags"}};
  EXPECT_EQ(c.names, names);
  // The letters r, g and Y are taken in either case and stored as colour words. W and "blue" give
  // no entry at all, so channels 4 and 5 are missing here although their names load.
  EXPECT_EQ(c.colors, (std::map<kv3::ChannelNumber, std::string>{
                          {1, "red"}, {2, "green"}, {3, "yellow"}}));
  EXPECT_EQ(c.metres_channels, std::set<kv3::ChannelNumber>{84});
  // A flag counts only as its single letter: "t" sets time for 204 and "b" sets bearing for 13,
  // while "yes" and "BB" on row 14 set neither.
  EXPECT_EQ(c.time_channels, std::set<kv3::ChannelNumber>{204});
  EXPECT_EQ(c.bearing_channels, std::set<kv3::ChannelNumber>{13});
  // The values 2, 0 and 1 are taken. "3" gives no entry, and neither does " 1", because precision
  // is not trimmed the way an id is.
  EXPECT_EQ(c.default_precision, (std::map<kv3::ChannelNumber, int>{{1, 2}, {2, 0}, {3, 1}}));
}

TEST_F(ChannelsFile, ALaterRowWithTheSameIdReplacesNameAndPrecisionOnly) {
  // Within one file an absent attribute does not undo what an earlier row set. The second row for
  // 5 has only a name, so the colour, time flag and precision 1 of the first row stay; the second
  // row for 6 has a precision, which replaces 1 with 2.
  const auto c = load_rows_into_catalogue(*this,
      "  <ch id=\"5\" name=\"First\" time=\"T\" colour=\"R\" precision=\"1\"/>\n"
      "  <ch id=\"5\" name=\"Second\"/>\n"
      "  <ch id=\"6\" name=\"A\" precision=\"1\"/>\n"
      "  <ch id=\"6\" name=\"B\" precision=\"2\" bearing=\"B\"/>\n");
  EXPECT_EQ(c.names.at(5), "Second");
  EXPECT_EQ(c.colors.at(5), "red");
  EXPECT_TRUE(c.time_channels.count(5));
  EXPECT_EQ(c.default_precision.at(5), 1);
  EXPECT_EQ(c.names.at(6), "B");
  EXPECT_EQ(c.default_precision.at(6), 2);
  EXPECT_TRUE(c.bearing_channels.count(6));
}

TEST_F(ChannelsFile, OnlyDirectChRowsOfAnyRootCount) {
  // The root may have another name, here "table", but rows must be its direct children. Channel 2
  // sits inside a group, channel 5 inside another row, and "CH" is a different element because XML
  // names are case-sensitive, so only 1 and 4 load.
  write_working("<table version=\"2\">\n"
                "  <!-- a comment -->\n"
                "  <ch id=\"1\" name=\"BSP\"/>\n"
                "  <group><ch id=\"2\" name=\"Nested\"/></group>\n"
                "  <CH id=\"3\" name=\"Upper\"/>\n"
                "  <ch id=\"4\" name=\"With content\">text<ch id=\"5\"/></ch>\n"
                "</table>\n");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names,
            (std::map<kv3::ChannelNumber, std::string>{{1, "BSP"}, {4, "With content"}}));
}

TEST_F(ChannelsFile, AReloadPutsBackTheFilesNamesAndDropsWhatIsGone) {
  write_rows("  <ch id=\"175\" name=\"User 3\" colour=\"G\"/>\n  <ch id=\"9\" name=\"X\"/>\n");
  kv3::reload_channels(config_dir(), catalogue_);
  // Changes the name in the catalogue only; the file still says "User 3", which is why the next
  // load brings that name back.
  catalogue_.set_channel_name(175, "Backstay load");
  EXPECT_EQ(catalogue_.get_channel_name("175"), "Backstay load");
  write_rows("  <ch id=\"175\" name=\"User 3\"/>\n");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.get_channel_name("175"), "User 3");
  // Channel 9 is no longer in the file, and an unknown channel is shown under its number. Unlike
  // two rows in one file, two loads are not merged: the colour that 175 had before is gone too.
  EXPECT_EQ(catalogue_.get_channel_name("9"), "9");
  EXPECT_FALSE(catalogue_.lookup_channel_color(175));
}

TEST_F(ChannelsFile, AnUnusableWorkingCopyGivesTheEmptyCatalogue) {
  // The last two strings contain zero bytes, so they are built with an explicit length, 12 and 10;
  // without it they would end at the first zero. In the UTF-8 case, C3 opens a two-byte character
  // but 28 cannot continue it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"not XML", "BSP=1\n"},
      {"unclosed root", "<channels>\n  <ch id=\"1\" name=\"BSP\"/>\n"},
      {"mismatched tags", "<channels><ch id=\"1\"></channels>"},
      {"bad attribute", "<channels><ch id=1/></channels>"},
      {"invalid UTF-8", "<channels><ch id=\"1\" name=\"B\xC3\x28P\"/></channels>"},
      {"UTF-16", std::string("\xFF\xFE<\0c\0h\0/\0>\0", 12)},
      {"binary", std::string("\x00\x01\xFF\xFE\x89PNG\r\n", 10)},
  };
  for (const auto& [what, text] : cases) {
    // Filled again for each case, since the case before has just emptied the catalogue.
    fill_catalogue();
    write_working(text);
    const std::optional<std::string> error = kv3::reload_channels(config_dir(), catalogue_);
    EXPECT_TRUE(catalogue_is_empty()) << what;
    EXPECT_EQ(read_text_file(working()), text) << "the loader never rewrites the file";
    // This has to be an ASSERT: the two checks after it dereference the optional, which must not
    // happen when it holds no error.
    ASSERT_TRUE(error) << what << ": the operator is told";
    EXPECT_TRUE(error->starts_with("ERROR: ")) << *error;
    EXPECT_NE(error->find(kv3::path_to_utf8(working())), std::string::npos) << *error;
  }
}

// A table that could not be read once gave an empty catalogue and no word at all: the
// loader's one ERROR line names the file and the reason.
TEST_F(ChannelsFile, ATableThatCannotBeReadGivesOneErrorLineNamingTheFileAndTheReason) {
  const std::string where = kv3::path_to_utf8(working());
  const std::string start =
      "ERROR: The channel table could not be read, so channels are shown under their numbers: ";
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"<channels><ch id=\"1\" name=\"" + std::string(17 * 1024 * 1024, 'x') + "\"/></channels>",
       start + "File is larger than 16 MiB: " + where},
      {"<channels><ch id=\"1\" name=\"B\xC3\x28P\"/></channels>",
       start + "File is not valid UTF-8 text: " + where},
      {"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><channels/>",
       start + "File declares the encoding \"Shift_JIS\", which cannot be read (UTF-8, "
               "ISO-8859-1 and Windows-1252 can): " + where},
      {"<channels>\n  <ch id=\"1\" name=\"BSP\"/>\n",
       start + "Not well-formed XML (line 2, column 26): Start-end tags mismatch in " + where},
  };
  for (const auto& c : cases) {
    write_working(c.text);
    EXPECT_EQ(kv3::reload_channels(config_dir(), catalogue_), c.line);
  }
  write_rows("  <ch id=\"1\" name=\"BSP\"/>\n");
  // After four failures a good file gives no message, so no error is carried over from an earlier
  // load.
  EXPECT_EQ(kv3::reload_channels(config_dir(), catalogue_), std::nullopt);
}

// An editor's save on Windows declares encoding="ISO-8859-1" (or windows-1252) and writes
// one byte per character: such a file once gave an empty catalogue. It is read by its
// declaration, and the editor's next save writes it as UTF-8 that says so.
TEST_F(ChannelsFile, AFileInTheEncodingItsDeclarationNamesIsRead) {
  // name_bytes is what goes into the file and name is the UTF-8 text expected from it. Literals
  // are split after some escapes because a hex escape takes in all hex digits that follow: without
  // the break, "\xE9elle" would swallow the first "e". Bytes 80, 93, 94 and 96 are printable in
  // Windows-1252 but control codes in ISO-8859-1.
  const struct {
    const char* declared;
    std::string name_bytes;
    std::string name;
  } cases[] = {
      {"ISO-8859-1", "Vitesse r\xE9" "elle", "Vitesse r\xC3\xA9" "elle"},
      {"iso-8859-1", "Gr\xF6\xDF" "e", "Gr\xC3\xB6\xC3\x9F" "e"},
      {"latin1", "\xC5ngstr\xF6m", "\xC3\x85ngstr\xC3\xB6m"},
      {"windows-1252", "Cost \x80 \x96 \x93q\x94", "Cost \xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"Windows-1252", "Caf\xE9", "Caf\xC3\xA9"},
      {"US-ASCII", "BSP", "BSP"},
      {"UTF-8", "Vitesse r\xC3\xA9" "elle", "Vitesse r\xC3\xA9" "elle"},
  };
  for (const auto& c : cases) {
    // The declaration is in single quotes and a comment follows it. The check after the save
    // expects both to be kept, with nothing but the encoding name changed.
    const std::string header =
        std::string("<?xml version=\"1.0\" encoding='") + c.declared + "'?>\n<!-- mine -->\n";
    write_working(header + "<channels>\n  <ch id=\"1\" name=\"" + c.name_bytes +
                  "\" colour=\"G\"/>\n</channels>\n");
    EXPECT_EQ(kv3::reload_channels(config_dir(), catalogue_), std::nullopt) << c.declared;
    EXPECT_EQ(catalogue_.snapshot().names.at(1), c.name) << c.declared;
    EXPECT_EQ(editor_rows(), std::vector<ChannelDefinition>{def(1, c.name, "G")}) << c.declared;

    ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), editor_rows()), SaveChannelsResult::saved);
    const std::string saved = read_text_file(working());
    EXPECT_TRUE(kv3::is_valid_utf8(saved)) << c.declared;
    EXPECT_TRUE(saved.starts_with(platform("<?xml version=\"1.0\" encoding='UTF-8'?>\n<!-- mine -->\n")))
        << saved;
    // Bytes and declaration have to change together. If the saved file still named ISO-8859-1, the
    // two UTF-8 bytes of an accented letter would now be read as two characters.
    EXPECT_EQ(kv3::reload_channels(config_dir(), catalogue_), std::nullopt);
    EXPECT_EQ(catalogue_.snapshot().names.at(1), c.name) << "read back: " << c.declared;
  }
}

// A byte-order mark says UTF-8 whatever the declaration says: such a file is read as UTF-8,
// and the editor's save (which writes no mark) must not leave a declaration that makes it
// unreadable.
TEST_F(ChannelsFile, AByteOrderMarkOutranksTheDeclarationAndTheSaveReadsBack) {
  // The first name is no encoding the reader knows. The second is one it can read, but it would
  // turn the bytes C3 A9 into two characters instead of one.
  for (const char* declared : {"UTF-9", "ISO-8859-1"}) {
    write_working(std::string("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"") + declared +
                  "\"?>\n<channels>\n  <ch id=\"1\" name=\"Caf\xC3\xA9\" colour=\"G\"/>\n"
                  "</channels>\n");
    EXPECT_EQ(kv3::reload_channels(config_dir(), catalogue_), std::nullopt) << declared;
    EXPECT_EQ(catalogue_.snapshot().names.at(1), "Caf\xC3\xA9") << declared;
    ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), editor_rows()), SaveChannelsResult::saved);
    // The saved file has no mark, so the declaration is what the next read goes by, and it must
    // now say UTF-8.
    EXPECT_NE(read_text_file(working()).find("encoding=\"UTF-8\""), std::string::npos);
    EXPECT_EQ(kv3::reload_channels(config_dir(), catalogue_), std::nullopt) << declared;
    EXPECT_EQ(editor_rows(), std::vector<ChannelDefinition>{def(1, "Caf\xC3\xA9", "G")});
  }
}

TEST_F(ChannelsFile, AFolderInThePlaceOfTheWorkingCopyGivesTheEmptyCatalogue) {
  // Makes the working path itself a folder. Something exists there, so no default copy is put in
  // its place, and the default table is not read instead either, unlike when the folders cannot be
  // created.
  fs::create_directories(working());
  fill_catalogue();
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_TRUE(catalogue_is_empty());
}

TEST_F(ChannelsFile, HugeAndDeepFilesNeitherCrashNorLoad) {
  fill_catalogue();
  // 17 MiB of name in an otherwise valid file, so size is the one thing that can be refused here.
  write_working("<channels><ch id=\"1\" name=\"" + std::string(17 * 1024 * 1024, 'x') +
                "\"/></channels>");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_TRUE(catalogue_is_empty()) << "over 16 MiB";
  EXPECT_NE(editor_error().find("File is larger than 16 MiB: "), std::string::npos);

  std::string deep = "<channels><ch id=\"1\" name=\"BSP\"/>";
  // A million open tags take only about 3 MB, well under the size limit, so this tests depth
  // alone. A parser that called itself once per level could run out of stack here.
  for (int i = 0; i < 1000000; ++i) deep += "<a>";
  write_working(deep);
  fill_catalogue();
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_TRUE(catalogue_is_empty()) << "a million open levels";

  // Closing the same tags makes the file well-formed at about 7 MB. The row stands before the
  // nested elements as a direct child of the root, so it loads, and the catalogue emptied by the
  // step before proves that the name comes from this load.
  for (int i = 0; i < 1000000; ++i) deep += "</a>";
  deep += "</channels>";
  write_working(deep);
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "BSP") << "deep but well-formed";
  EXPECT_EQ(editor_rows(), std::vector<ChannelDefinition>{def(1, "BSP")});
}

TEST_F(ChannelsFile, DocumentTypeDeclarationsExpandNothing) {
  // Each of the ten entities e0 to e9 refers ten times to the one before it. Expanded in full, e9
  // would be 10 to the power 10 copies of "haha", or 40 billion characters.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE channels [\n"
                       "  <!ENTITY a \"haha\">\n";
  std::string previous = "a";
  for (int i = 0; i < 10; ++i) {
    const std::string next = "e" + std::to_string(i);
    laughs += "  <!ENTITY " + next + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + previous + ";";
    laughs += "\">\n";
    previous = next;
  }
  // This entity names a local file, whose content would end up in a channel name if external
  // entities were resolved.
  laughs += "  <!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n"
            "<channels>\n  <ch id=\"1\" name=\"&" + previous + ";\"/>\n"
            "  <ch id=\"2\" name=\"&ext;\"/>\n  <ch id=\"3\" name=\"&amp;&#65;&#x42;\"/>\n"
            "</channels>\n";
  write_working(laughs);
  kv3::reload_channels(config_dir(), catalogue_);
  const auto names = catalogue_.snapshot().names;
  // The declarations do not make the file unreadable: all three rows load, and a reference to a
  // declared entity stays in the name as plain text, such as "&e9;".
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.at(1), "&" + previous + ";");
  EXPECT_EQ(names.at(2), "&ext;");
  EXPECT_EQ(names.at(3), "&AB") << "the predefined entities and character references work";
}

TEST_F(ChannelsFile, AByteOrderMarkAndCrLfLineEndsAreAccepted) {
  write_working("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<channels>\r\n"
                "  <ch id=\"1\" name=\"B\xC3\xA5t\"/>\r\n</channels>\r\n");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "B\xC3\xA5t");
  EXPECT_EQ(editor_rows(), std::vector<ChannelDefinition>{def(1, "B\xC3\xA5t")});
}

// ---- The reset --------------------------------------------------------------------------

TEST_F(ChannelsFile, ResetCopiesTheDefaultTableWithoutReloading) {
  write_rows("  <ch id=\"1\" name=\"Mine\"/>\n");
  kv3::reload_channels(config_dir(), catalogue_);
  // The reset touches only the file. A caller that wants the default names in the catalogue has to
  // call reload_channels afterwards.
  EXPECT_TRUE(kv3::reset_channels_to_defaults(config_dir()));
  EXPECT_EQ(read_text_file(working()), read_text_file(default_copy()));
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "Mine") << "not reloaded";
}

TEST_F(ChannelsFile, ResetCreatesTheFoldersOnAFreshMachine) {
  EXPECT_TRUE(kv3::reset_channels_to_defaults(config_dir()));
  EXPECT_EQ(read_text_file(working()), read_text_file(default_copy()));
}

TEST_F(ChannelsFile, ResetFailsWhenTheWorkingCopyCannotBeReplaced) {
  write_text_file(dir_.path() / "Norrow Marine", "a file where the folder should be");
  EXPECT_FALSE(kv3::reset_channels_to_defaults(config_dir()));
  // The plain file has to go first, or the folders for the second case could not be created. That
  // case then blocks the copy with a folder at the working path itself, and the folder must still
  // be there after the failed reset.
  fs::remove(dir_.path() / "Norrow Marine");
  fs::create_directories(working());
  EXPECT_FALSE(kv3::reset_channels_to_defaults(config_dir()));
  EXPECT_TRUE(fs::is_directory(working()));
}

#ifndef _WIN32
TEST_F(ChannelsFile, AResetThatFailsHalfwayKeepsTheOldWorkingCopy) {
  write_rows("  <ch id=\"1\" name=\"Mine\"/>\n");
  const std::string old = read_text_file(working());
  {
    // The inner braces end the limit before the file is checked. A reset that wrote straight into
    // the working copy would leave it cut off at 512 bytes, so the old text can survive only if
    // the new text is written elsewhere first.
    kv3::test::ScopedFileSizeLimit limit(512);  // the default table is far larger
    EXPECT_FALSE(kv3::reset_channels_to_defaults(config_dir()));
  }
  EXPECT_EQ(read_text_file(working()), old);
}
#endif

// ---- The editor's reader ----------------------------------------------------------------

TEST_F(ChannelsFile, TheEditorReaderKeepsWhatTheFileSays) {
  write_rows("  <ch id=\" 17 \" name=\"Depth (m)\" colour=\"r\" precision=\"3\"/>\n"
             "  <!-- between rows -->\n"
             "  <ch name=\"No id\" colour=\"\" precision=\"\"/>\n"
             "  <ch id=\"84\" name=\"DTL\" nm_m=\"M\" time=\"t\" bearing=\"b\" colour=\"W\"/>\n"
             "  <ch id=\"5\"/>\n"
             "  <ch id=\"6\" name=\"\" nm_m=\"yes\" time=\"TT\" bearing=\"\" precision=\"1\"/>\n"
             "  <other id=\"7\"/>\n");
  // Where the loader interprets, the editor's reader keeps the raw values: colour "r" stays "r",
  // precision "3" is kept, and 84 is "DTL" without the added " m". A row without an id becomes
  // channel 0 instead of being skipped, an empty colour or precision reads as "-", and the flags
  // follow the single-letter rule.
  EXPECT_EQ(editor_rows(), (std::vector<ChannelDefinition>{
                               def(17, "Depth (m)", "r", false, false, "3"),
                               def(0, "No id"),
                               def(84, "DTL", "W", true, true, "-", true),
                               def(5, "Channel 5"),
                               def(6, "", "-", false, false, "1"),
                           }));
}

TEST_F(ChannelsFile, ARowWithoutIdOrNameIsChannelZero) {
  write_rows("  <ch/>\n");
  // The id falls back to 0 first, and the missing name is then made from that id.
  EXPECT_EQ(editor_rows(), std::vector<ChannelDefinition>{def(0, "Channel 0")});
}

TEST_F(ChannelsFile, TheEditorReaderFailsWithAMessage) {
  EXPECT_EQ(editor_error(), "File not found: " + kv3::path_to_utf8(working()));
  EXPECT_FALSE(fs::exists(working())) << "no first-run copy here";

  write_rows("  <ch id=\"1\" name=\"BSP\"/>\n  <ch id=\"17a\" name=\"Depth\"/>\n");
  EXPECT_EQ(editor_error(), "Channel id \"17a\" of row 2 is not a whole number");

  write_working("<channels>\n  <ch id=\"1\">\n</channels>\n");
  EXPECT_EQ(editor_error(), "Not well-formed XML (line 3, column 3): Start-end tags mismatch");

  write_working("<channels><ch id=\"1\" name=\"\xFF\"/></channels>");
  EXPECT_EQ(editor_error(), "File is not valid UTF-8 text: " + kv3::path_to_utf8(working()));

  write_working("");
  // A search from the back limited to position 0 is a prefix test. The parser's own reason after
  // the position is left open.
  EXPECT_EQ(editor_error().rfind("Not well-formed XML (line 1, column 1): ", 0), 0u);

  fs::remove(working());
  fs::create_directories(working());
  EXPECT_EQ(editor_error(), "Not a regular file: " + kv3::path_to_utf8(working()));
}

// ---- The header and the writer ----------------------------------------------------------

TEST_F(ChannelsFile, TheHeaderIsEverythingBeforeTheFirstChannelsTag) {
  // A Windows line end, a lone carriage return and a plain line break each come back as one "\n",
  // and the blank line is kept. The text after the first tag is not well-formed, so the header is
  // found by searching the text, not by parsing it.
  write_working("<?xml version=\"1.0\"?>\r\n<!-- one -->\r<!-- two -->\n\n<channels>\n"
                "<ch id=\"1\"/></channels><channels>");
  EXPECT_EQ(std::get<std::string>(kv3::read_header_comment(config_dir())),
            "<?xml version=\"1.0\"?>\n<!-- one -->\n<!-- two -->\n\n");

  // The search wants the exact text "<channels>", so a root tag with an attribute is not found.
  // The result is then the plain declaration, and the comment above the root is not part of it.
  write_working("<!-- kept? no -->\n<channels version=\"2\">\n</channels>\n");
  EXPECT_EQ(std::get<std::string>(kv3::read_header_comment(config_dir())), kDecl);

  fs::remove(working());
  EXPECT_TRUE(std::holds_alternative<FileError>(kv3::read_header_comment(config_dir())));
}

TEST(ChannelsXmlText, WritesTheNormalForm) {
  // The rows cover each attribute, given and left out. Channel 117 appears twice, apart from its
  // first row, to show that the comment line is written before each of the two and not once per
  // file.
  const std::vector<ChannelDefinition> rows = {
      def(1, "  BSP \t", "G", false, false, "2"),
      def(84, "DTL", "-", true),
      def(117, "Alt 0"),
      def(204, "TmToGun", "r", false, true, "3"),
      def(13, "HDG", "-", false, false, "-", true),
      def(117, "Alt again", "W", true, true, "1", true),
      def(0, "Q&A <\"x\"> it's"),
  };
  // Names are trimmed, flags become "m", "T" and "B", and colours are written as given, so "r"
  // stays lower case. The apostrophe needs no escape because values stand in double quotes.
  const std::string expected =
      "<?xml version=\"1.0\"?>\n<!-- header -->\n"
      "<channels>\n"
      "  <ch id=\"1\" name=\"BSP\" colour=\"G\" precision=\"2\"/>\n"
      "  <ch id=\"84\" name=\"DTL\" nm_m=\"m\"/>\n" +
      std::string(kAltComment) + "\n"
      "  <ch id=\"117\" name=\"Alt 0\"/>\n"
      "  <ch id=\"204\" name=\"TmToGun\" colour=\"r\" time=\"T\" precision=\"3\"/>\n"
      "  <ch id=\"13\" name=\"HDG\" bearing=\"B\"/>\n" +
      kAltComment + "\n"
      "  <ch id=\"117\" name=\"Alt again\" colour=\"W\" nm_m=\"m\" time=\"T\" precision=\"1\" "
      "bearing=\"B\"/>\n"
      "  <ch id=\"0\" name=\"Q&amp;A &lt;&quot;x&quot;&gt; it's\"/>\n"
      "</channels>\n";
  // The blank lines at the end of the header, one of them with a space and a tab, are dropped, so
  // the root follows the last header line directly.
  EXPECT_EQ(kv3::channels_xml_text("<?xml version=\"1.0\"?>\n<!-- header -->\n \t\n\n", rows),
            platform(expected));
}

TEST(ChannelsXmlText, AnEmptyHeaderLeavesAnEmptyFirstLine) {
  // The line break between header and root is written even when there is no header, and a header
  // that is only a byte-order mark counts as empty.
  EXPECT_EQ(kv3::channels_xml_text("", {}), platform("\n<channels>\n</channels>\n"));
  EXPECT_EQ(kv3::channels_xml_text("\xEF\xBB\xBF", {}), platform("\n<channels>\n</channels>\n"))
      << "no byte-order mark is written";
  EXPECT_EQ(kv3::channels_xml_text("<!-- a -->\r\n<!-- b -->\r\n", {}),
            platform("<!-- a -->\n<!-- b -->\n<channels>\n</channels>\n"));
}

TEST_F(ChannelsFile, AFileWithOddCasesReadsBackUnchangedAfterASave) {
  // Each row has something the writer changes or must keep: padded and signed ids, a row without
  // an id, lower-case flags, an unknown attribute, escaped characters and a four-byte UTF-8
  // character. The comments between the rows and after the root do not survive the save, and
  // neither does the unknown attribute.
  write_working("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- My boat -->\n\n<channels>\n"
                "  <ch id=\" 17 \" name=\" Depth (m) \" colour=\"y\" precision=\"1\"/>\n"
                "  <!-- comment between rows -->\n"
                "  <ch name=\"Hidden\" colour=\"Q\" precision=\"9\" time=\"t\"/>\n"
                "  <ch id=\"84\" name=\"DTL\" nm_m=\"M\" extra=\"dropped\"/>\n"
                "  <ch id=\"117\" name=\"Alt 0\"/>\n"
                "  <ch id=\"118\" name=\"Q&amp;A &lt;&quot;x&quot;&gt; it's\" bearing=\"b\"/>\n"
                "  <ch id=\"+5\" name=\"\xC3\xA5\xF0\x9F\x98\x80\"/>\n"
                "</channels>\n<!-- after the root -->\n");
  const std::vector<ChannelDefinition> first = editor_rows();
  // The test changes the first element further down, so a wrong count has to stop it here.
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), first), SaveChannelsResult::saved);
  const std::string saved = read_text_file(working());
  EXPECT_EQ(saved, platform(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- My boat -->\n<channels>\n"
      "  <ch id=\"17\" name=\"Depth (m)\" colour=\"y\" precision=\"1\"/>\n"
      "  <ch id=\"0\" name=\"Hidden\" colour=\"Q\" time=\"T\" precision=\"9\"/>\n"
      "  <ch id=\"84\" name=\"DTL\" nm_m=\"m\"/>\n" + std::string(kAltComment) + "\n"
      "  <ch id=\"117\" name=\"Alt 0\"/>\n"
      "  <ch id=\"118\" name=\"Q&amp;A &lt;&quot;x&quot;&gt; it's\" bearing=\"B\"/>\n"
      "  <ch id=\"5\" name=\"\xC3\xA5\xF0\x9F\x98\x80\"/>\n"
      "</channels>\n"));

  // Only the padded name differs after the round trip. The ids " 17 " and "+5" were already the
  // numbers 17 and 5 when the rows were first read.
  std::vector<ChannelDefinition> expected = first;
  expected[0].name = "Depth (m)";  // the writer trims names
  EXPECT_EQ(editor_rows(), expected);
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), editor_rows()), SaveChannelsResult::saved);
  EXPECT_EQ(read_text_file(working()), saved) << "the normal form is stable";

  kv3::reload_channels(config_dir(), catalogue_);
  const auto c = catalogue_.snapshot();
  // The " m" exists only in the catalogue. The saved file keeps "DTL" with its flag, so it does
  // not gain another suffix with each save.
  EXPECT_EQ(c.names.at(84), "DTL m");
  EXPECT_EQ(c.names.at(0), "Hidden") << "the hidden row now loads as channel 0";
  EXPECT_EQ(c.colors.at(17), "yellow");
}

// Found by fuzzing: a tab or line break given as a character reference was written back as
// itself and read back as a space.
TEST_F(ChannelsFile, TabsAndLineBreaksInValuesSurviveASave) {
  write_rows("  <ch id=\"1\" name=\"a&#9;b&#10;c&#13;d\" colour=\"&#9;\" precision=\"1&#10;\"/>\n");
  const std::vector<ChannelDefinition> first = editor_rows();
  // Only the ends of names are trimmed. Whitespace inside a name stays, and so do a colour that is
  // just a tab and the line break after a precision.
  ASSERT_EQ(first, std::vector<ChannelDefinition>{def(1, "a\tb\nc\rd", "\t", false, false, "1\n")});
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), first), SaveChannelsResult::saved);
  EXPECT_NE(read_text_file(working()).find(
                "<ch id=\"1\" name=\"a&#9;b&#10;c&#13;d\" colour=\"&#9;\" precision=\"1&#10;\"/>"),
            std::string::npos);
  EXPECT_EQ(editor_rows(), first);
}

// Found by fuzzing: a character reference to a surrogate became bytes that are not UTF-8, so
// the file the editor saved could not be read again (and the catalogue came up empty).
TEST_F(ChannelsFile, ReferencesToSurrogatesAreDroppedSoASavedFileLoadsAgain) {
  write_rows("  <ch id=\"1\" name=\"A&#xD800;B\" colour=\"&#xDFFF;\" precision=\"&#xD83D;2\"/>\n");
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "AB");
  EXPECT_EQ(catalogue_.snapshot().default_precision.at(1), 2);
  const std::vector<ChannelDefinition> first = editor_rows();
  // The references vanish without a replacement character. That leaves the colour empty, which
  // reads as "-", and the precision as a plain "2", which the loader accepts as a number.
  ASSERT_EQ(first, std::vector<ChannelDefinition>{def(1, "AB", "-", false, false, "2")});
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), first), SaveChannelsResult::saved);
  EXPECT_EQ(editor_rows(), first);
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names.at(1), "AB");
}

TEST_F(ChannelsFile, SavingAFileThatBeganWithTheRootAddsAnEmptyFirstLine) {
  write_working("<channels><ch id=\"1\" name=\"BSP\"/></channels>");
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), editor_rows()), SaveChannelsResult::saved);
  EXPECT_EQ(read_text_file(working()),
            platform("\n<channels>\n  <ch id=\"1\" name=\"BSP\"/>\n</channels>\n"));
  // A blank line may come before the root because this file has no XML declaration, which would
  // have to stand at the very start.
  EXPECT_EQ(editor_rows(), std::vector<ChannelDefinition>{def(1, "BSP")});
}

TEST_F(ChannelsFile, ARootWithAttributesLosesItsCommentsOnSave) {
  write_working("<?xml version=\"1.0\"?>\n<!-- lost -->\n<channels version=\"2\">\n"
                "  <ch id=\"1\" name=\"BSP\"/>\n</channels>\n");
  // The rows are kept, but the header comes from the fallback declaration, so the comment and the
  // version attribute of the root are both lost.
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), editor_rows()), SaveChannelsResult::saved);
  EXPECT_EQ(read_text_file(working()),
            platform(std::string(kDecl) + "<channels>\n  <ch id=\"1\" name=\"BSP\"/>\n</channels>\n"));
}

TEST_F(ChannelsFile, AChannelsTagInsideAHeaderCommentNeverBreaksASave) {
  // Cut at that tag, the kept header would end inside its comment and the saved file would
  // not load; the rows are kept under the declaration alone instead.
  write_working(std::string(kDecl) + "<!-- rows follow in <channels> below -->\n<channels>\n"
                "  <ch id=\"1\" name=\"BSP\"/>\n</channels>\n");
  ASSERT_EQ(kv3::save_channels_to_xml(config_dir(), {def(1, "BSP"), def(5, "TWS")}), SaveChannelsResult::saved);
  EXPECT_EQ(read_text_file(working()),
            platform(std::string(kDecl) + "<channels>\n  <ch id=\"1\" name=\"BSP\"/>\n"
                     "  <ch id=\"5\" name=\"TWS\"/>\n</channels>\n"));
  // Channel 5 was not in the old file, so finding its name shows that the saved file itself loads.
  kv3::reload_channels(config_dir(), catalogue_);
  EXPECT_EQ(catalogue_.snapshot().names.at(5), "TWS");
}

TEST_F(ChannelsFile, AnUnreadableWorkingCopyStopsTheSaveBeforeWriting) {
  // A save reads the old file first to keep its header, so it needs an existing, readable working
  // copy. It does not create one from nothing, not even when the rows are good.
  EXPECT_EQ(kv3::save_channels_to_xml(config_dir(), {def(1, "BSP")}), SaveChannelsResult::header_unreadable);
  EXPECT_FALSE(fs::exists(working()));
  // The byte FF cannot occur in UTF-8, so the header cannot be read and the old bytes must stay as
  // they are.
  write_working("<channels>\xFF</channels>");
  EXPECT_EQ(kv3::save_channels_to_xml(config_dir(), {def(1, "BSP")}), SaveChannelsResult::header_unreadable);
  EXPECT_EQ(read_text_file(working()), "<channels>\xFF</channels>");
}

#ifndef _WIN32
TEST_F(ChannelsFile, ASaveThatCannotWriteKeepsTheOldFileWhole) {
  write_rows("  <ch id=\"1\" name=\"BSP\"/>\n");
  const std::string old = read_text_file(working());
  std::vector<ChannelDefinition> rows;
  // Each row takes at least 39 bytes, so 200 of them come to more than 7,800 bytes and the write
  // hits the 1,024-byte limit partway through.
  for (int i = 0; i < 200; ++i) rows.push_back(def(i, "Channel number " + std::to_string(i)));
  {
    kv3::test::ScopedFileSizeLimit limit(1024);
    EXPECT_EQ(kv3::save_channels_to_xml(config_dir(), rows), SaveChannelsResult::write_failed);
  }
  // The old text must be whole, and the working copy must be the single entry in its folder, so a
  // failed save has to remove whatever it wrote beside it.
  EXPECT_EQ(read_text_file(working()), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(config_dir()), fs::directory_iterator()),
            1)
      << "no temporary file is left behind";
}
#endif
