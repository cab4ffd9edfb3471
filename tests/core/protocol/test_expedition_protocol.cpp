// The Expedition sentence interpreter: sentences into store updates, Alt mappings, User
// channel name requests and replies, checksums, and hostile input from the wire.

#include "protocol/expedition_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/expedition_channels.h"

namespace kv3 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

// Records every command; optionally fails them, or calls back into the program's shared
// state while "sending" (which would deadlock if the interpreter held a guard).
class FakeSender : public CommandSender {
 public:
  // The command is recorded before the hook runs, so a hook that throws and a send reported as
  // failed both still count in commands(). The hook runs with mutex_ held and std::mutex is not
  // recursive, so a hook must not call commands() or send_command() on this same sender.
  bool send_command(const std::string& command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    if (on_send) on_send();
    return succeed;
  }
  std::vector<std::string> commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

  bool succeed = true;
  std::function<void()> on_send;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
};

// Some numbers are left out on purpose, among them 126, 250, 269, 271 and 999, so tests can see
// what happens without a name. 270 does have one, so its absence after a data sentence shows that
// it was skipped by number and not for lack of a name.
CatalogueContent small_catalogue() {
  CatalogueContent c;
  c.names = {{1, "BSP"},       {2, "AWA"},       {12, "Drift"},       {13, "HDG"},
             {17, "Depth (m)"}, {84, "DistToLn m"}, {117, "Alt 1"},      {118, "Alt 2"},
             {172, "User 0"},  {173, "User 1"},  {203, "User 31"},    {204, "TmToGun"},
             {270, "Spare270"}};
  c.time_channels = {204};
  c.metres_channels = {84};
  c.bearing_channels = {13};
  c.default_precision = {{1, 2}};
  return c;
}

class ProtocolTest : public ::testing::Test {
 protected:
  // Passes all three hooks, so logs_ and refused_ gather across calls until a test clears them.
  // Tests that need a missing sender, a missing log or a hook of their own call interpreter_
  // directly.
  std::string parse(std::string_view sentence) {
    return interpreter_.parse_expedition_packet(
        sentence, &sender_, [this](const std::string& m) { logs_.push_back(m); },
        [this](const std::string& channel) { refused_.push_back(channel); });
  }

  // name -> value of every record, for compact expectations.
  std::map<std::string, double> values() const {
    std::map<std::string, double> out;
    for (const ChannelData& r : store_.get_all_channels()) out[r.name] = r.value;
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const ChannelData& r : store_.get_all_channels()) out.push_back(r.name);
    return out;
  }
  std::optional<std::string> boat_id() const { return store_.get_status().boat_id; }

  // Members are initialised in the order they are declared: the clock first, then the catalogue,
  // then the store and interpreter built on them. Keep that order. The clock is atomic because
  // threaded tests move it while other threads may read it through the lambdas.
  std::atomic<double> now_{1000.0};
  ChannelCatalogue catalogue_{small_catalogue()};
  ExpeditionDataStore store_{catalogue_, [this] { return now_.load(); }};
  ExpeditionInterpreter interpreter_{catalogue_, store_, [this] { return now_.load(); }};
  FakeSender sender_;
  std::vector<std::string> logs_;
  std::vector<std::string> refused_;
};

// --- Checksums -----------------------------------------------------------------------

TEST(Checksum, CommandChecksumCoversTheHashAndStopsAtTheStar) {
  // With the leading "#" (0x23) included the XOR is 56; leaving it out would give 75. Data
  // sentences use calculate_checksum instead, which gets its text without the "#".
  EXPECT_EQ(calculate_command_checksum("#S,GETCHANNELNAME,172"), "56");
  EXPECT_EQ(calculate_command_checksum("#S,GETCHANNELNAME,172*99"), "56");
}

TEST(Checksum, SentenceChecksumIsTwoUpperCaseDigitsWithLeadingZero) {
  // The four commas and two dots cancel in pairs, which leaves the digits: 30^31^35^32^32^37^31 =
  // 32 in hex.
  EXPECT_EQ(calculate_checksum("0,1,5.2,2,7.1"), "32");
  EXPECT_EQ(calculate_checksum(""), "00");
  EXPECT_EQ(calculate_checksum("A"), "41");
  EXPECT_EQ(calculate_checksum("AK"), "0A");  // 0x41 ^ 0x4B
  // A byte above 0x7F must be taken as unsigned. Sign extension of a plain char would give more
  // than two digits.
  EXPECT_EQ(calculate_checksum("\xff"), "FF");
}

TEST(Checksum, VerifyChecksum) {
  struct Case {
    const char* sentence;
    bool ok;
  };
  // The leading "#" is optional and not part of the sum, white space around the digits is allowed
  // and their case is ignored, but there must be exactly two. In the last case 41^2A^42 = 29, so
  // the inner star is summed as text. The sentence reader differs: it cuts at the first star.
  const Case cases[] = {
      {"#0,1,5.2,2,7.1*32", true},   {"0,1,5.2,2,7.1*32", true},
      {"#0,1,5.2,2,7.1* 32 ", true}, {"#0,1,5.2,2,7.1*33", false},
      {"#0,1,5.2,2,7.1", false},     {"#AK*0a", true},
      {"#AK*A", false},              {"#AK*0A0", false},
      {"#0*1*", false},              {"#A*B*29", true},  // split at the last "*": "A*B"
  };
  for (const Case& c : cases) EXPECT_EQ(verify_checksum(c.sentence), c.ok) << c.sentence;
}

// --- Data and external-channel sentences -----------------------------------------------

TEST_F(ProtocolTest, DataSentenceStoresChannelsUnderCatalogueNamesAndReturnsTheLine) {
  EXPECT_EQ(parse("#0,1,5.2,2,7.1*32"), "#0,1,5.2,2,7.1*32");
  EXPECT_EQ(boat_id(), "0");
  EXPECT_THAT(names(), ElementsAre("BSP", "AWA"));
  // The catalogue gives channel 1 a precision of 2, so 5.2 is shown as "5.20" while the stored
  // value stays a plain number.
  EXPECT_EQ(store_.get_channel("BSP")->display_value, "5.20");
  EXPECT_EQ(store_.get_channel("AWA")->value, 7.1);
}

TEST_F(ProtocolTest, ChecksumIsNeverTested) {
  for (const char* line : {"#0,1,5.2,2,7.1*00", "#0,1,5.2,2,7.1", "#0,1,5.2,2,7.1*zz"}) {
    // Each line gets a fresh catalogue, store and interpreter. With shared ones, records from the
    // first line would hide a later line that was rejected.
    ChannelCatalogue catalogue{small_catalogue()};
    ExpeditionDataStore store{catalogue};
    ExpeditionInterpreter interpreter{catalogue, store};
    interpreter.parse_expedition_packet(line);
    EXPECT_EQ(store.get_status().boat_id, "0") << line;
    EXPECT_EQ(store.get_status().channel_count, 2u) << line;
  }
}

TEST_F(ProtocolTest, ResultIsTheLineWithoutSurroundingWhiteSpace) {
  EXPECT_EQ(parse(" \t#0,1,5.2*32 \r\n"), "#0,1,5.2*32");
  EXPECT_EQ(parse("  garbage  "), "garbage");
  EXPECT_EQ(parse(""), "");
  EXPECT_EQ(parse("#S,CHANNELNAME,172,x,Jib*1F "), "#S,CHANNELNAME,172,x,Jib*1F");
}

struct SentenceCase {
  const char* sentence;
  std::optional<std::string> boat_id;
  std::map<std::string, double> records;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter, so a failing row shows its sentence.
void PrintTo(const SentenceCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.sentence));
}

class SentenceTable : public ProtocolTest,
                      public ::testing::WithParamInterface<SentenceCase> {};

// Both comparisons are exact, so a row fails on a record too many as well as on one missing. An
// expected boat id of NONE means the status was left unset, which differs from an empty id.
TEST_P(SentenceTable, StoresExactlyTheReadablePairs) {
  const SentenceCase& c = GetParam();
  parse(c.sentence);
  EXPECT_EQ(boat_id(), c.boat_id);
  EXPECT_EQ(values(), c.records);
}

using R = std::map<std::string, double>;
constexpr auto NONE = std::nullopt;

// Rows are easiest to check by cutting at the first star, splitting at commas and pairing what
// follows the boat id. "#0,1,5,2" gives id 0, the pair 1/5 and a lone 2 that is dropped.
// "#0,1,5.2,2*,7.1" loses everything from the star on, so its 2 is alone as well.
INSTANTIATE_TEST_SUITE_P(
    Sentences, SentenceTable,
    ::testing::Values(
        // Too few fields: nothing at all, not even the boat id.
        SentenceCase{"#0,1", NONE, R{}}, SentenceCase{"#0", NONE, R{}},
        SentenceCase{"#", NONE, R{}}, SentenceCase{"#0,1*32,5.2", NONE, R{}},
        // A lone last field is ignored; an empty boat id is a boat id.
        SentenceCase{"#0,1,5.2,3", "0", R{{"BSP", 5.2}}},
        SentenceCase{"#,1,5.2", "", R{{"BSP", 5.2}}},
        SentenceCase{"# boat 7 ,1,5.2", " boat 7 ", R{{"BSP", 5.2}}},
        // Unreadable pairs are skipped and the rest is handled.
        SentenceCase{"#0,1,abc,2,7.1", "0", R{{"AWA", 7.1}}},
        SentenceCase{"#0,1,,2,7.1", "0", R{{"AWA", 7.1}}},
        SentenceCase{"#0,,5.2,2,7.1", "0", R{{"AWA", 7.1}}},
        SentenceCase{"#0,1.0,5.2,2,7.1", "0", R{{"AWA", 7.1}}},
        SentenceCase{"#0,1e0,5.2", "0", R{}}, SentenceCase{"#0,0x1,5.2", "0", R{}},
        SentenceCase{"#0,1,0x10", "0", R{}}, SentenceCase{"#0,1,5.2x", "0", R{}},
        SentenceCase{"#0,1,5,2", "0", R{{"BSP", 5.0}}},  // no decimal comma
        // Fields are not trimmed, but numbers allow white space around them.
        SentenceCase{"#0, 1 , 5.2", "0", R{{"BSP", 5.2}}},
        SentenceCase{"#0,+1,-5.5", "0", R{{"BSP", -5.5}}},
        SentenceCase{"#0,1,1e2,2,.5,12,3.", "0", R{{"BSP", 100.0}, {"AWA", 0.5}, {"Drift", 3.0}}},
        // Channels the catalogue does not name are stored under the field as received.
        SentenceCase{"#0,999,1.5", "0", R{{"999", 1.5}}},
        SentenceCase{"#0, 999 ,1.5", "0", R{{" 999 ", 1.5}}},
        SentenceCase{"#0,-5,1.5", "0", R{{"-5", 1.5}}},
        SentenceCase{"#0,00001,1.5", "0", R{{"BSP", 1.5}}},
        // 269-271 are skipped in data sentences only.
        SentenceCase{"#0,270,1.0", "0", R{}},
        SentenceCase{"#0,269,1,271,2,1,5.2", "0", R{{"BSP", 5.2}}},
        SentenceCase{"E,270,1.0", NONE, R{{"Spare270", 1.0}}},
        SentenceCase{"E,269,1.0,271,2", NONE, R{{"269", 1.0}, {"271", 2.0}}},
        // External-channel sentences: no boat id, no sail letters, capital E only.
        SentenceCase{"E,1,5.2,2,7.1*4F", NONE, R{{"BSP", 5.2}, {"AWA", 7.1}}},
        SentenceCase{"E,A,x,1,5.2", NONE, R{{"BSP", 5.2}}},
        SentenceCase{"E,", NONE, R{}}, SentenceCase{"E,1", NONE, R{}},
        SentenceCase{"e,1,5.2", NONE, R{}}, SentenceCase{"E1,5.2", NONE, R{}},
        SentenceCase{"E", NONE, R{}},
        // Anything else changes nothing.
        SentenceCase{"$GPRMC,1,5.2", NONE, R{}}, SentenceCase{"1,5.2,2,7.1", NONE, R{}},
        SentenceCase{"*#0,1,5.2", NONE, R{}},
        // Cut at the first "*": what follows it is never read.
        SentenceCase{"#0,1,5.2*32,2,7.1", "0", R{{"BSP", 5.2}}},
        SentenceCase{"#0,1,5.2,2*,7.1", "0", R{{"BSP", 5.2}}},
        // "#S," lines that are not channel-name replies are data of boat "S".
        SentenceCase{"#S,1,5.2", "S", R{{"BSP", 5.2}}},
        SentenceCase{"#S,GETCHANNELNAME,172", "S", R{}},
        SentenceCase{"#S,CHANNELNAME", NONE, R{}},
        // Channel-name replies are never data, whatever their number of fields.
        SentenceCase{"#S,CHANNELNAME,172,x", NONE, R{}},
        SentenceCase{"#S,CHANNELNAME,1,5.2", NONE, R{}},
        SentenceCase{"#S,CHANNELNAME,abc,x,Foo", NONE, R{}},
        // A time channel's value that cannot be shown is skipped; the rest still counts.
        SentenceCase{"#0,204,inf,1,5.2", "0", R{{"BSP", 5.2}}},
        SentenceCase{"#0,204,nan", "0", R{}},
        SentenceCase{"#0,204,0.5", "0", R{{"TmToGun", 0.5}}}));

TEST_F(ProtocolTest, DataSentenceRefreshesAltRecordsAfterItsPairs) {
  parse("#0,12,1.5");
  parse("#0,117,12");
  ASSERT_TRUE(store_.get_channel("Alt 1").has_value());
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 1.5);
  parse("#0,12,2.5");  // the mirrored channel moves; the Alt record follows at once
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 2.5);
  EXPECT_EQ(store_.get_channel("Alt 1")->display_name, "Drift");
}

TEST_F(ProtocolTest, ExternalSentenceRefreshesAltRecordsEvenWithoutPairs) {
  // The mapping is made while Drift has no record, so there is nothing to mirror yet and no Alt 1
  // appears. Only a later refresh can create it, which lets the test tell whether "E," ran one.
  parse("#0,117,12");
  store_.update_channel("Drift", 4.0, 12);  // stored without a refresh
  EXPECT_FALSE(store_.get_channel("Alt 1").has_value());
  parse("E,");
  ASSERT_TRUE(store_.get_channel("Alt 1").has_value());
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 4.0);
}

TEST_F(ProtocolTest, AltRefreshRunsAfterSkippedPairs) {
  parse("#0,117,12");
  store_.update_channel("Drift", 4.0, 12);
  // Three pairs skipped for three different reasons: an unreadable value, a time that cannot be
  // shown and a blocked channel number. None of these may leave the sentence early, or the refresh
  // at its end would be missed.
  parse("#0,1,abc,204,inf,270,1");
  EXPECT_TRUE(store_.get_channel("Alt 1").has_value());
}

TEST_F(ProtocolTest, TooShortDataSentenceDoesNotRefreshAltRecords) {
  parse("#0,117,12");
  store_.update_channel("Drift", 4.0, 12);
  // Two fields are too few for a data sentence, so it is dropped before the refresh. A bare "E,"
  // does refresh, so the two kinds of sentence must not share one length check.
  parse("#0,1");
  EXPECT_FALSE(store_.get_channel("Alt 1").has_value());
}

// --- Sail letters ----------------------------------------------------------------------

TEST_F(ProtocolTest, SailLettersStoreTheirTextUnchanged) {
  struct Case {
    const char* sentence;
    const char* record;
    const char* text;
  };
  // Text after a sail letter is never read as a number: "12.5" is kept as text with value 0.0.
  // Spaces stay, and an empty text still makes a record. The second case also shows that an
  // ordinary pair may follow in the same sentence.
  const Case cases[] = {
      {"#0,A,J1 Jib", "Sail", "J1 Jib"},
      {"#0,M, Code 0 ,1,5", "SailMark", " Code 0 "},
      {"#0,N,", "SailNext", ""},
      {"#0,A,12.5", "Sail", "12.5"},
      {"#0,A,caf\xc3\xa9", "Sail", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    parse(c.sentence);
    const std::optional<ChannelData> sail = store_.get_channel(c.record);
    ASSERT_TRUE(sail.has_value()) << c.sentence;
    EXPECT_EQ(sail->display_value, c.text) << c.sentence;
    EXPECT_EQ(sail->value, 0.0);
    EXPECT_EQ(sail->color, "white");
    EXPECT_EQ(sail->display_name, c.record);
  }
}

TEST_F(ProtocolTest, SailLettersMustBeExact) {
  // A letter that does not match exactly falls through to the number reader, which cannot read it,
  // so the pair is skipped. In an "E" sentence even the exact letters A and M have no sail
  // meaning.
  for (const char* line : {"#0, A,x", "#0,A ,x", "#0,a,x", "#0,AM,x", "E,A,x", "E,M,x"}) {
    parse(line);
  }
  EXPECT_THAT(names(), IsEmpty());
}

// --- Alt channels ----------------------------------------------------------------------

TEST_F(ProtocolTest, AltPairMapsCutTowardZeroAndLogs) {
  struct Case {
    const char* sentence;
    const char* log;
  };
  // Cutting toward zero differs from rounding down for negatives: -2.5 gives -2 and not -3, and
  // -0.9 gives 0. The log prints the parsed number, so "+0118" appears as 118, and repeats the
  // target number in brackets where the catalogue has no name for it.
  const Case cases[] = {
      {"#0,117,12.7", "Alt channel 117 -> 12 (Drift)"},
      {"#0,117,-2.5", "Alt channel 117 -> -2 (-2)"},
      {"#0,118,-0.9", "Alt channel 118 -> 0 (0)"},
      {"#0,+0118,1", "Alt channel 118 -> 1 (BSP)"},
      {"#0,117,1.3e1", "Alt channel 117 -> 13 (HDG)"},
      {"#0,126,500", "Alt channel 126 -> 500 (500)"},
  };
  for (const Case& c : cases) {
    logs_.clear();
    parse(c.sentence);
    EXPECT_THAT(logs_, ElementsAre(c.log)) << c.sentence;
  }
  EXPECT_THAT(names(), IsEmpty()) << "an Alt channel gets no record of its own";
}

TEST_F(ProtocolTest, AltMappingIsFollowedByTheAltRecord) {
  parse("#0,12,1.5,117,12.7");
  ASSERT_TRUE(store_.get_channel("Alt 1").has_value());
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 1.5);
  EXPECT_THAT(logs_, ElementsAre("Alt channel 117 -> 12 (Drift)"));
}

TEST_F(ProtocolTest, ExternalAltPairMapsWithoutLog) {
  // The same mapping as in a data sentence and the same refresh afterwards, but an external
  // sentence writes no log line even though the hook is set.
  parse("E,12,1.5,117,12.7");
  EXPECT_THAT(logs_, IsEmpty());
  ASSERT_TRUE(store_.get_channel("Alt 1").has_value());
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 1.5);
}

TEST_F(ProtocolTest, AltPairThatIsNotAFiniteChannelNumberIsSkipped) {
  // Both possible targets get records first, so the display name of Alt 1 shows which mapping is
  // in force. A rejected pair has to leave the old mapping to Drift in place, not clear it.
  parse("#0,12,1.5,1,5.2");
  parse("#0,117,12");
  // Being finite is not enough, because the value must also fit a signed 64-bit number.
  // 9223372036854775808 is 2^63, one past the largest, and -9.3e18 lies below -2^63, about
  // -9.22e18. Converting such a double to an integer is undefined behaviour in C++, so the range
  // has to be tested first.
  for (const char* line : {"#0,117,nan", "#0,117,inf", "#0,117,-inf", "#0,117,1e300",
                           "#0,117,-9.3e18", "#0,117,9223372036854775808", "#0,117,abc",
                           "#0,117,"}) {
    logs_.clear();
    parse(line);
    EXPECT_THAT(logs_, IsEmpty()) << line;
    EXPECT_EQ(store_.get_channel("Alt 1")->display_name, "Drift") << line;
  }
  parse("#0,117,1");  // a readable one still maps
  EXPECT_EQ(store_.get_channel("Alt 1")->display_name, "BSP");
}

// TmToGun of 1e305 days once overflowed the seconds count and reached the watch as
// "-2147483648md(", in its own record and in an Alt record mirroring it.
TEST_F(ProtocolTest, ATimeValueBeyondA64BitSecondsCountIsSkippedLikeANonFiniteOne) {
  // 0.0034723 days times 86400 is just over 300 seconds, shown as "5m00". Of the values below,
  // 1e15 days is the smallest finite one: 8.64e19 seconds, beyond the 64-bit limit of about
  // 9.22e18. A skipped value leaves the earlier record standing, and the Alt record mirrors that.
  parse("#0,204,0.0034723,117,204");
  ASSERT_EQ(store_.get_channel("Alt 1")->display_value, "5m00");
  for (const char* value : {"1e305", "-1e305", "1e308", "-1e308", "1e15", "inf", "nan"}) {
    parse("#0,204,"s + value + ",1,7.5");
    EXPECT_EQ(store_.get_channel("TmToGun")->display_value, "5m00") << value;
    EXPECT_EQ(store_.get_channel("Alt 1")->display_value, "5m00") << value;
    EXPECT_EQ(store_.get_channel("BSP")->display_value, "7.50") << value;  // the rest is stored
  }
}

// A full store refuses new channels the catalogue does not know: the rest of the sentence
// is applied, the catalogue's channels (AWA first sent now), the sail records and the Alt
// records still are stored, and the refused numbers are reported to the caller (which
// tells the operator once).
TEST_F(ProtocolTest, NewUnknownChannelsBeyondTheStoresLimitAreSkippedAndReported) {
  parse("#0,1,5.2,12,1.5,117,12");
  // BSP, Drift and Alt 1 are there already, and each pass adds one unknown number. The loop ends
  // only if each of those is accepted up to the limit, so a store that refused too early would
  // hang here.
  for (ChannelNumber n = 10000; store_.get_status().channel_count < MAX_STORE_RECORDS; ++n) {
    parse("#0," + std::to_string(n) + ",1");
  }
  EXPECT_THAT(refused_, IsEmpty());
  parse("#0,99998,1,1,7.25,99999,2,A,J2,12,3.0,118,1,2,-31.5");
  EXPECT_THAT(refused_, ElementsAre("99998", "99999"));
  EXPECT_EQ(store_.get_channel("BSP")->display_value, "7.25");
  EXPECT_EQ(store_.get_channel("Alt 1")->value, 3.0);
  EXPECT_EQ(store_.get_channel("Alt 2")->value, 7.25);
  EXPECT_EQ(store_.get_channel("Sail")->display_value, "J2");
  EXPECT_EQ(store_.get_channel("AWA")->value, -31.5);
  EXPECT_EQ(store_.get_channel("99998"), std::nullopt);
  // The three records above the limit are Sail, Alt 2 and AWA. The limit holds back unknown
  // numbers only, so the total may pass it by the records that are always let in.
  EXPECT_EQ(store_.get_status().channel_count, MAX_STORE_RECORDS + 3);
}

// A name reply beyond the catalogue's limit is ignored like data beyond the store's: no
// name, no rename, no log line; the refusal is reported.
TEST_F(ProtocolTest, NameRepliesBeyondTheCataloguesLimitAreIgnoredAndReported) {
  CatalogueContent full = small_catalogue();
  for (ChannelNumber n = 10000; full.names.size() < MAX_CHANNELS; ++n) {
    full.names[n] = "Ch" + std::to_string(n);
  }
  catalogue_.replace(full);
  // The store is not full here, so 99999 gets a record under its number. That gives a wrongly
  // applied reply something to rename, which the checks on "99999" and "Forged" would catch.
  parse("#0,99999,4.5");
  parse("#S,CHANNELNAME,99999,x,Forged");
  EXPECT_THAT(refused_, ElementsAre("99999"));
  EXPECT_THAT(logs_, IsEmpty());
  EXPECT_EQ(catalogue_.lookup_channel_name(99999), std::nullopt);
  EXPECT_EQ(store_.get_channel("99999")->value, 4.5);
  EXPECT_EQ(store_.get_channel("Forged"), std::nullopt);
  parse("#S,CHANNELNAME,172,x,Jib");  // a channel already named is renamed as ever
  EXPECT_EQ(catalogue_.lookup_channel_name(172), "Jib");
  EXPECT_THAT(logs_, ElementsAre("User channel 172 name: Jib"));
}

TEST_F(ProtocolTest, LogHookIsOptional) {
  EXPECT_NO_THROW(interpreter_.parse_expedition_packet("#0,117,12.7", &sender_));
  EXPECT_NO_THROW(interpreter_.parse_expedition_packet("#S,CHANNELNAME,172,x,Jib", &sender_));
  EXPECT_EQ(catalogue_.lookup_channel_name(172), "Jib");
}

// --- Channel-name replies --------------------------------------------------------------

TEST_F(ProtocolTest, ReplyRenamesTheChannelInCatalogueAndStore) {
  parse("#0,1,5.2,172,3.5,2,7.1");
  parse("#S,CHANNELNAME,172,x,Jib Car*1A");
  EXPECT_EQ(catalogue_.lookup_channel_name(172), "Jib Car");
  EXPECT_EQ(catalogue_.get_channel_name("172"), "Jib Car");
  // A rename moves the record to the end of the store's order and keeps its value: BSP, User 0,
  // AWA becomes BSP, AWA, Jib Car.
  EXPECT_THAT(names(), ElementsAre("BSP", "AWA", "Jib Car"));
  EXPECT_EQ(store_.get_channel("Jib Car")->value, 3.5);
  EXPECT_EQ(store_.get_channel("Jib Car")->display_name, "Jib Car");
  EXPECT_THAT(logs_, ElementsAre("User channel 172 name: Jib Car"));

  // Catalogue and store must change together. If only the store were renamed, this sentence would
  // look up the old name and create a second record, "User 0".
  parse("#0,172,4.5");  // later data arrives under the new name
  EXPECT_EQ(store_.get_channel("Jib Car")->value, 4.5);
  EXPECT_FALSE(store_.get_channel("User 0").has_value());
}

TEST_F(ProtocolTest, ReplyPrefixIgnoresLetterCase) {
  parse("#s,channelname,172,x,Vang");
  EXPECT_EQ(catalogue_.lookup_channel_name(172), "Vang");
  parse("#S,ChannelName,173,x,Traveller");
  EXPECT_EQ(catalogue_.lookup_channel_name(173), "Traveller");
  EXPECT_EQ(boat_id(), std::nullopt);
}

TEST_F(ProtocolTest, ReplyShortNameIsTheFifthFieldUnchanged) {
  // The number field may have white space around it, but the name keeps its own, hence the two
  // spaces after the colon in the log. The fourth field is ignored, and so is whatever follows the
  // fifth.
  parse("#S,CHANNELNAME, 173 ,ignored, Car Pos ,more,fields*00");
  EXPECT_EQ(catalogue_.lookup_channel_name(173), " Car Pos ");
  EXPECT_THAT(logs_, ElementsAre("User channel 173 name:  Car Pos "));
}

TEST_F(ProtocolTest, ReplyWithSameNameLogsButDoesNotRename) {
  parse("#0,1,5.2,172,3.5,2,7.1");
  parse("#S,CHANNELNAME,172,x,User 0");
  // An applied rename would have moved the record to the end, so an unchanged order shows that
  // equal names skip it.
  EXPECT_THAT(names(), ElementsAre("BSP", "User 0", "AWA")) << "the record keeps its place";
  EXPECT_THAT(logs_, ElementsAre("User channel 172 name: User 0"));
}

TEST_F(ProtocolTest, ReplyForAnyChannelNumberIsApplied) {
  parse("#0,999,1.5");
  parse("#S,CHANNELNAME,999,x,Foil");
  EXPECT_EQ(catalogue_.lookup_channel_name(999), "Foil");
  EXPECT_THAT(names(), ElementsAre("Foil"));
  parse("#S,CHANNELNAME,+1,x,Speed");
  EXPECT_EQ(catalogue_.lookup_channel_name(1), "Speed");
  EXPECT_THAT(logs_, ElementsAre("User channel 999 name: Foil", "User channel 1 name: Speed"));
}

TEST_F(ProtocolTest, ReplyThatCannotBeReadChangesNothing) {
  parse("#0,172,3.5");
  // These are too short, have a number that cannot be read, such as "1.0" or "17 2", or are cut by
  // the star before the name.
  for (const char* line :
       {"#S,CHANNELNAME,172,x", "#S,CHANNELNAME,172", "#S,CHANNELNAME,", "#S,CHANNELNAME,1.0,x,A",
        "#S,CHANNELNAME,,x,A", "#S,CHANNELNAME,17 2,x,A", "#S,CHANNELNAME,172*,x,A"}) {
    parse(line);
  }
  EXPECT_EQ(catalogue_.lookup_channel_name(172), "User 0");
  EXPECT_THAT(names(), ElementsAre("User 0"));
  EXPECT_THAT(logs_, IsEmpty());
  // The first data sentence sent one request. After the three-second wait a second is due only if
  // the channel still counts as unanswered, so a count of 2 shows that no bad line was taken as a
  // reply.
  now_ = now_ + 3.0;
  parse("#0,172,3.5");
  EXPECT_EQ(sender_.commands().size(), 2u) << "none of them counted as a reply";
}

TEST_F(ProtocolTest, ReplyWithEmptyNameMarksNamedOnly) {
  parse("#0,172,3.5");
  parse("#S,CHANNELNAME,172,x,");
  EXPECT_EQ(catalogue_.lookup_channel_name(172), "User 0");
  EXPECT_THAT(names(), ElementsAre("User 0"));
  EXPECT_THAT(logs_, IsEmpty());
  // Ten seconds is well past the retry wait, so silence here means the empty reply ended the
  // asking. The channel keeps the name it had.
  now_ = now_ + 10.0;
  parse("#0,172,3.5");
  EXPECT_EQ(sender_.commands().size(), 1u) << "no request after the reply";
}

TEST_F(ProtocolTest, ReplyDoesNotMoveTheLastPacketTime) {
  parse("#S,CHANNELNAME,172,x,Jib");
  EXPECT_EQ(store_.get_status().last_packet_time, std::nullopt);
}

// --- User channel name requests --------------------------------------------------------

TEST_F(ProtocolTest, RequestsAtZeroThreeSixAndNineSecondsThenNoMore) {
  std::vector<double> sent_at;
  sender_.on_send = [&] { sent_at.push_back(now_ - 1000.0); };
  // Data arrives each second for twenty seconds, yet only four requests go out. A fifth would be
  // due at 12, so the run is long enough to show that the count and not the clock ends it.
  for (int second = 0; second <= 20; ++second) {
    now_ = 1000.0 + second;
    parse("#0,172,1.5");
  }
  EXPECT_THAT(sent_at, ElementsAre(0.0, 3.0, 6.0, 9.0));
  EXPECT_THAT(sender_.commands(), ElementsAre("#S,GETCHANNELNAME,172", "#S,GETCHANNELNAME,172",
                                              "#S,GETCHANNELNAME,172", "#S,GETCHANNELNAME,172"));
}

TEST_F(ProtocolTest, ReplyStopsFurtherRequests) {
  std::vector<double> sent_at;
  sender_.on_send = [&] { sent_at.push_back(now_ - 1000.0); };
  for (int second = 0; second <= 12; ++second) {
    now_ = 1000.0 + second;
    parse("#0,172,1.5");
    // The requests at 0 and 3 have gone out by now and the next is due at 6, so the reply must
    // cancel it.
    if (second == 4) parse("#S,CHANNELNAME,172,x,Jib");
  }
  EXPECT_THAT(sent_at, ElementsAre(0.0, 3.0));
}

TEST_F(ProtocolTest, RetryNeedsThreeFullSeconds) {
  parse("#0,172,1");
  // The wait counts from the last request and its end is included: nothing at 2.999 seconds, a
  // second request at 3.0.
  now_ = now_ + 2.999;
  parse("#0,172,1");
  EXPECT_EQ(sender_.commands().size(), 1u);
  now_ = now_ + 0.001;
  parse("#0,172,1");
  EXPECT_EQ(sender_.commands().size(), 2u);
}

TEST_F(ProtocolTest, ResetAsksAgain) {
  for (int second = 0; second <= 12; ++second) {
    now_ = 1000.0 + second;
    parse("#0,172,1.5");
  }
  parse("#S,CHANNELNAME,173,x,Jib");
  // 172 has used up its four attempts and 173 was answered without being asked. The reset has to
  // clear both kinds of state, so the next sentence asks for each: 4 + 2 = 6, in the order of the
  // pairs.
  interpreter_.reset_channel_name_requests();
  parse("#0,172,1.5,173,2");
  EXPECT_EQ(sender_.commands().size(), 6u);
  EXPECT_EQ(sender_.commands()[4], "#S,GETCHANNELNAME,172");
  EXPECT_EQ(sender_.commands()[5], "#S,GETCHANNELNAME,173");
}

// The state belongs to one interpreter: another bridge's asks on its own.
TEST_F(ProtocolTest, EachInterpreterKeepsItsOwnNameRequests) {
  parse("#0,172,1");
  parse("#S,CHANNELNAME,173,x,Jib");
  ExpeditionInterpreter other{catalogue_, store_, [this] { return now_.load(); }};
  FakeSender other_sender;
  // 173 already has its new name in the shared catalogue, yet the second interpreter asks for it.
  // Whether to ask therefore rests on the interpreter's own record of replies, not on the name
  // found in the catalogue.
  other.parse_expedition_packet("#0,172,1,173,1", &other_sender);
  parse("#0,172,1,173,1");
  EXPECT_THAT(sender_.commands(), ElementsAre("#S,GETCHANNELNAME,172"));
  EXPECT_THAT(other_sender.commands(),
              ElementsAre("#S,GETCHANNELNAME,172", "#S,GETCHANNELNAME,173"));
}

TEST_F(ProtocolTest, RequestForEveryUserChannelAndNoOther) {
  // 172 and 203 are the first and last user channels, and 171 and 204 lie just outside. The
  // external sentence asks too, but its repeated 185 falls inside the retry wait and gives one
  // request.
  parse("#0,171,1,172,1,203,1,204,1,117,1,1,1");
  parse("E,185,1,185,2");
  EXPECT_THAT(sender_.commands(),
              ElementsAre("#S,GETCHANNELNAME,172", "#S,GETCHANNELNAME,203",
                          "#S,GETCHANNELNAME,185"));
}

TEST_F(ProtocolTest, UserChannelWithUnreadableValueStillAsks) {
  // The request depends on the channel number alone and is made before the value is read. It is
  // built from the parsed number, so "+0173" is asked for as 173.
  parse("#0,172,abc");
  parse("#0,+0173,");
  EXPECT_THAT(sender_.commands(),
              ElementsAre("#S,GETCHANNELNAME,172", "#S,GETCHANNELNAME,173"));
  EXPECT_THAT(names(), IsEmpty());
}

TEST_F(ProtocolTest, NoSenderMeansNoRequestAndNoAttempt) {
  interpreter_.parse_expedition_packet("#0,172,1", nullptr);
  // One second is inside the retry wait. Had the call without a sender been counted as an attempt,
  // this sentence would stay silent.
  now_ = now_ + 1.0;
  parse("#0,172,1");
  EXPECT_EQ(sender_.commands().size(), 1u) << "the attempt without a sender was not counted";
}

TEST_F(ProtocolTest, FailedSendStillCounts) {
  sender_.succeed = false;
  for (int second = 0; second <= 20; ++second) {
    now_ = 1000.0 + second;
    parse("#0,172,1.5");
  }
  EXPECT_EQ(sender_.commands().size(), 4u);
}

TEST_F(ProtocolTest, RequestComesBeforeTheChannelIsStored) {
  // An optional tells a hook that never ran (empty) from one that ran and found no record (false).
  // A plain bool would pass in both cases.
  std::optional<bool> stored_when_sent;
  sender_.on_send = [&] { stored_when_sent = store_.get_channel("User 0").has_value(); };
  parse("#0,172,1");
  EXPECT_EQ(stored_when_sent, false);
}

TEST_F(ProtocolTest, NoGuardIsHeldWhileSendingOrLogging) {
  // Each call back reaches every piece of shared state the interpreter touches; a guard
  // still held would deadlock here.
  auto touch_everything = [this] {
    interpreter_.reset_channel_name_requests();
    (void)store_.get_all_channels();
    (void)catalogue_.lookup_channel_name(172);
    catalogue_.set_channel_name(250, "Touched");
  };
  sender_.on_send = touch_everything;
  int logged = 0;
  auto log = [&](const std::string&) {
    touch_everything();
    ++logged;
  };
  // The first sentence sends for 172 and logs the Alt mapping, and the second logs from the reply
  // path, so one send and two logs cover each place that calls out. The resets made inside the
  // hooks add no send, because the second sentence is a reply.
  interpreter_.parse_expedition_packet("#0,172,1,117,12", &sender_, log);
  interpreter_.parse_expedition_packet("#S,CHANNELNAME,172,x,Jib", &sender_, log);
  EXPECT_EQ(sender_.commands().size(), 1u);
  EXPECT_EQ(logged, 2);
}

TEST_F(ProtocolTest, ThrowingSenderOrLogDoesNotStopTheSentence) {
  sender_.on_send = [] { throw std::runtime_error("link gone"); };
  auto log = [](const std::string&) { throw std::runtime_error("window gone"); };
  // The sender throws at 172 and the log at 117, yet 172 is stored and so is the 2 that follows.
  // Alt 1 is missing from the result only because Drift has no record to mirror.
  EXPECT_NO_THROW(interpreter_.parse_expedition_packet("#0,172,1.5,117,12,2,7.1", &sender_, log));
  EXPECT_EQ(values(), (R{{"User 0", 1.5}, {"AWA", 7.1}}));
  // The log throws again, but the rename still has to reach the store.
  EXPECT_NO_THROW(interpreter_.parse_expedition_packet("#S,CHANNELNAME,172,x,Jib", &sender_, log));
  EXPECT_EQ(values(), (R{{"Jib", 1.5}, {"AWA", 7.1}}));
}

TEST_F(ProtocolTest, ConcurrentReceiversAskOnceForAChannel) {
  // With the clock standing still only the first application of the rule may send.
  constexpr int THREADS = 4;
  constexpr int SENTENCES = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < SENTENCES; ++i) {
        interpreter_.parse_expedition_packet("#0,172,1,173,2,1,5.2", &sender_);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 800 sentences name two user channels, and each is asked for once. Testing whether a request is
  // due and marking it as sent must be one step under a guard, or two threads could both find it
  // due.
  EXPECT_EQ(sender_.commands().size(), 2u);
}

TEST_F(ProtocolTest, ResetRacesWithReceiversSafely) {
  std::atomic<bool> stop{false};
  std::thread resetter([&] {
    for (int i = 0; i < 200 && !stop; ++i) interpreter_.reset_channel_name_requests();
  });
  std::thread replier([&] {
    // No sender is passed, so this thread only applies replies and the recorded commands come from
    // the main thread alone.
    for (int i = 0; i < 200; ++i) interpreter_.parse_expedition_packet("#S,CHANNELNAME,174,x,Y");
  });
  for (int i = 0; i < 200; ++i) {
    now_ = now_ + 1.0;
    interpreter_.parse_expedition_packet("#0,172,1,174,1", &sender_);
  }
  stop = true;
  resetter.join();
  replier.join();
  // How many requests go out depends on how resets and replies fall between the sentences, so only
  // a lower bound can be checked.
  EXPECT_GE(sender_.commands().size(), 1u);
}

// --- Hostile input ---------------------------------------------------------------------

TEST_F(ProtocolTest, VeryLongLinesAndThousandsOfFields) {
  std::string many = "#0";
  // One channel repeated 5000 times: pairs are applied in order and the last wins, which leaves
  // 4999.
  for (int i = 0; i < 5000; ++i) many += ",1," + std::to_string(i);
  EXPECT_NO_THROW(parse(many));
  EXPECT_EQ(store_.get_channel("BSP")->value, 4999.0);

  std::string long_field = "#0,1," + std::string(1 << 20, '7');
  EXPECT_NO_THROW(parse(long_field));
  // An ordinary channel keeps an infinite value, unlike a time channel, where such a pair is
  // skipped.
  EXPECT_TRUE(std::isinf(store_.get_channel("BSP")->value)) << "too large for a double";

  std::string long_id = "#0," + std::string(100000, '1') + ",5";
  EXPECT_NO_THROW(parse(long_id));

  std::string commas(100000, ',');
  EXPECT_NO_THROW(parse("#" + commas));
  EXPECT_NO_THROW(parse("E" + commas));
  EXPECT_NO_THROW(parse("#S,CHANNELNAME" + commas));
  // The id of 100000 digits does not fit a channel number, and the comma lines hold only empty
  // fields, so BSP is still the only record.
  EXPECT_EQ(store_.get_status().channel_count, 1u);
}

TEST_F(ProtocolTest, NulBytesAndInvalidUtf8AreJustText) {
  // The s suffix keeps the whole literal. As a plain C string it would end at the first NUL, and
  // the test would pass a much shorter sentence.
  parse("#0,1\0,5.2,2,7\0.1,12,1.5"s);  // NUL inside numbers: not numbers
  EXPECT_EQ(values(), (R{{"Drift", 1.5}}));
  parse("#b\0at\xff,A,\xc3\x28\0x"s);
  EXPECT_EQ(boat_id(), "b\0at\xff"s);
  EXPECT_EQ(store_.get_channel("Sail")->display_value, "\xc3\x28\0x"s);
  parse("#0,\xff\xfe,1,2,7.1"s);  // an id that is not a number: only that pair goes
  EXPECT_EQ(store_.get_channel("AWA")->value, 7.1);
  EXPECT_EQ(parse("\0#0,1,2\0"s), "\0#0,1,2\0"s) << "NUL is not white space";
}

TEST_F(ProtocolTest, NumbersOutOfRangeAreSkipped) {
  // Both ends of the signed 64-bit range are accepted as channel numbers and stored under their
  // digits. The longer number overflows, so only its own pair is lost and the two after it are
  // still read.
  parse("#0,99999999999999999999,1,9223372036854775807,2,-9223372036854775808,3");
  EXPECT_EQ(values(), (R{{"9223372036854775807", 2.0}, {"-9223372036854775808", 3.0}}));
  parse("#S,CHANNELNAME,99999999999999999999,x,Big");
  EXPECT_THAT(logs_, IsEmpty());
}

TEST_F(ProtocolTest, RandomBytesNeverThrow) {
  // Sentences built from the characters that matter to the reader, plus raw bytes.
  const std::string alphabet = "#E,*.0123456789+-eE AMNSinfa\t\r\n\x00\xff\xc3 CHANNELNAME"s;
  // The fixed seed gives the same lines in each run with a given standard library, so the index
  // printed on failure is enough to find the line again.
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 80);
  // The last two prefixes steer random digits to special channels: "#0,17" followed by 2 to 9
  // names a user channel, and "#0,12" followed by 6 names Alt channel 126.
  const std::string prefixes[] = {"#", "E,", "#S,CHANNELNAME,", "#0,17", "#0,12"};
  for (int i = 0; i < 3000; ++i) {
    std::string line = prefixes[i % 5];
    for (int n = length(random); n > 0; --n) line += alphabet[pick(random)];
    EXPECT_NO_THROW(parse(line)) << i;
  }
}

}  // namespace
}  // namespace kv3
