// The Expedition simulator's parts: the sentences it writes, the requests it understands,
// the names it gives, the log rows it replays and when, the generated race, its options.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cmath>
#include <sstream>

#include "protocol/expedition_protocol.h"
#include "sim/channel_names.h"
#include "sim/log_replay.h"
#include "sim/race_model.h"
#include "sim/sentence_format.h"
#include "sim/sim_options.h"
#include "sim/sim_tcp_server.h"
#include "sim/sim_udp_peer.h"
#include "support/temp_dir.h"

namespace kv3::sim {
namespace {

// Log times and the race's time channels are in days, while the tests think in seconds.
constexpr double SECONDS_PER_DAY = 86400.0;

// ---- Sentences -----------------------------------------------------------------------

TEST(SimSentence, DataSentenceCarriesExpeditionsChecksum) {
  // Each value is given as channel, number and decimals. This is the one sentence here compared
  // with its checksum written out; the others compare the text before '*' and leave the checksum
  // to verify_checksum.
  EXPECT_EQ(data_sentence("0", {{1, 5.2, 1}, {2, 7.1, 1}}), "#0,1,5.2,2,7.1*32");
  const std::string sentence = data_sentence("boat", {{17, 12.345, 2}});
  EXPECT_EQ(sentence.substr(0, sentence.find('*')), "#boat,17,12.35");
  EXPECT_TRUE(verify_checksum(sentence));
}

TEST(SimSentence, NumbersAreFixedWithDotWhateverTheLocale) {
  // 0.125 is exact in binary and so a true tie, which goes to the even digit 2. The 12.345 above
  // is stored slightly higher than written and therefore becomes 12.35.
  EXPECT_EQ(format_number(0.125, 2), "0.12");  // ties to even, as %.2f
  EXPECT_EQ(format_number(-2.5, 0), "-2");
  EXPECT_EQ(format_number(3.0, 7), "3.0000000");
  EXPECT_EQ(format_number(NAN, 2), "nan");
}

TEST(SimSentence, ChannelNameReplyIsAReplyTheBridgeReads) {
  // The order of the fields is channel, default name, short name.
  const std::string reply = channel_name_reply(172, "User 0", "TgtBsp");
  EXPECT_EQ(reply.substr(0, reply.find('*')), "#S,CHANNELNAME,172,User 0,TgtBsp");
  EXPECT_TRUE(verify_checksum(reply));
}

// The channel must be the last field before an optional checksum: spaces around it are accepted,
// but an extra field, trailing letters or an empty field make the line no request. A reply or a
// data sentence is no request either.
TEST(SimSentence, ReadsChannelNameRequests) {
  const struct {
    const char* line;
    std::optional<std::int64_t> channel;
  } cases[] = {
      {"#S,GETCHANNELNAME,172*56", 172},
      {"#S,GETCHANNELNAME,180", 180},
      {"  #s,getchannelname,175*00 \r", 175},  // checksum not checked, case ignored
      {"#S,GETCHANNELNAME, 9 ", 9},
      {"#S,GETCHANNELNAME,", std::nullopt},
      {"#S,GETCHANNELNAME,17x", std::nullopt},
      {"#S,GETCHANNELNAME,172,1", std::nullopt},
      {"#S,CHANNELNAME,172,x,y", std::nullopt},
      {"#0,1,5.2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_channel_name_request(c.line), c.channel) << c.line;
}

// ---- Channel names ---------------------------------------------------------------------

TEST(SimChannelNames, AnswersGivenNamesAndExpeditionsDefaults) {
  // Spaces around the number and the name are trimmed. A user channel without a given name falls
  // back to "User " and its distance from 172, so 203 gives "User 31"; 204 lies past the range and
  // has no name.
  ChannelNames names;
  ASSERT_TRUE(names.add("172=TgtBsp", nullptr));
  ASSERT_TRUE(names.add(" 5 = TWS ", nullptr));
  EXPECT_EQ(names.short_name(172), "TgtBsp");
  EXPECT_EQ(names.short_name(5), "TWS");
  EXPECT_EQ(names.short_name(203), "User 31");
  EXPECT_EQ(names.short_name(204), std::nullopt);

  // The reply carries both the default name and the given one. A request for a channel without a
  // name, or a line that is no request, gets no reply at all.
  const auto reply = names.reply_for("#S,GETCHANNELNAME,172*56");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->substr(0, reply->find('*')), "#S,CHANNELNAME,172,User 0,TgtBsp");
  EXPECT_EQ(names.reply_for("#S,GETCHANNELNAME,204"), std::nullopt);
  EXPECT_EQ(names.reply_for("#0,172,1.0"), std::nullopt);

  // With this off, 173 has only its default name and stays unanswered, while 172 is still answered
  // because it was given a name.
  names.set_answer_unnamed_user_channels(false);
  EXPECT_EQ(names.reply_for("#S,GETCHANNELNAME,173"), std::nullopt);
  EXPECT_TRUE(names.reply_for("#S,GETCHANNELNAME,172"));
}

// A comma would start a new field in the reply and '*' would start its checksum, so neither may
// occur in a name. The messages quote the whole definition, so the user can find it among several.
TEST(SimChannelNames, RefusesDefinitionsThatWouldBreakTheReply) {
  const struct {
    const char* definition;
    const char* message;
  } cases[] = {
      {"172", "channel name \"172\": expected {channel}={short name}"},
      {"x=TgtBsp", "channel name \"x=TgtBsp\": the channel is not a whole number"},
      {"-1=TgtBsp", "channel name \"-1=TgtBsp\": the channel is not a whole number"},
      {"172=", "channel name \"172=\": the name is empty"},
      {"172=a,b", "channel name \"172=a,b\": the name must not hold ',' or '*'"},
      {"172=a*b", "channel name \"172=a*b\": the name must not hold ',' or '*'"},
  };
  for (const auto& c : cases) {
    ChannelNames names;
    std::string error;
    EXPECT_FALSE(names.add(c.definition, &error)) << c.definition;
    EXPECT_EQ(error, c.message);
    // A refused definition must leave nothing behind, not even an entry without a name.
    EXPECT_EQ(names.size(), 0u);
  }
}

TEST(SimChannelNames, LoadsAFileAndNamesTheBadLine) {
  test::TempDir dir;
  const auto good = dir.path() / "names.txt";
  // Comment lines, blank lines and both kinds of line end are accepted in one file.
  test::write_text_file(good, "# team names\r\n172=TgtBsp\r\n\r\n173=Bsp%\n");
  ChannelNames names;
  std::string error;
  ASSERT_TRUE(names.load_file(good, &error)) << error;
  EXPECT_EQ(names.short_name(173), "Bsp%");

  const auto bad = dir.path() / "bad.txt";
  test::write_text_file(bad, "172=TgtBsp\nnonsense\n");
  EXPECT_FALSE(names.load_file(bad, &error));
  // Lines are counted from 1, and the message from add is kept whole behind the file name and line
  // number.
  EXPECT_EQ(error, bad.string() + " line 2: channel name \"nonsense\": expected {channel}={short name}");
  EXPECT_FALSE(names.load_file(dir.path() / "missing.txt", &error));
  EXPECT_EQ(error, "cannot read " + (dir.path() / "missing.txt").string());
}

// ---- Log replay ----------------------------------------------------------------------------

TEST(SimLogReplay, RowsBecomeExpeditionSentences) {
  // In the log the time follows the boat without a channel number. The sentence needs pairs, so
  // channel 0 is put in front of the time, which is why "#0,0," starts with two zeros. The numbers
  // keep the log's own text.
  const auto row = log_row_to_sentence("0,44861.000003,1,7.209,2,-104.8\r\n");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->sentence.substr(0, row->sentence.find('*')), "#0,0,44861.000003,1,7.209,2,-104.8");
  EXPECT_TRUE(verify_checksum(row->sentence));
  ASSERT_TRUE(row->utc_days);
  EXPECT_DOUBLE_EQ(*row->utc_days, 44861.000003);

  // Header lines, blank lines, a boat with no values and a row with an empty time give no
  // sentence.
  EXPECT_FALSE(log_row_to_sentence("!Boat,Utc,BSP"));
  EXPECT_FALSE(log_row_to_sentence("   "));
  EXPECT_FALSE(log_row_to_sentence("0"));
  EXPECT_FALSE(log_row_to_sentence("0,,1,7.2"));
  // A time that is present but unreadable still gives a sentence; only utc_days is empty, and the
  // schedule has to cope with that.
  const auto odd_time = log_row_to_sentence("0,soon,1,7.2");
  ASSERT_TRUE(odd_time);
  EXPECT_FALSE(odd_time->utc_days);
}

// The three lines with '!' count as headers, whatever follows it, and the blank line counts as
// skipped, so each line ends up in exactly one count.
TEST(SimLogReplay, ReadsHeadersRowsAndSkipsTheRest) {
  std::istringstream text("!Boat,Utc,BSP\r\n!boat,0,1\r\n!v11.16.1\r\n0,44861.0,1,7.2\r\n\r\n0,44861.00001,1,7.3\r\n");
  const auto log = read_expedition_log(text);
  EXPECT_EQ(log.header_lines, 3u);
  EXPECT_EQ(log.rows.size(), 2u);
  EXPECT_EQ(log.skipped_lines, 1u);
}

// Builds rows at the given seconds after day 44861. The sentence is the same in each, as the
// schedule depends on the times alone.
std::vector<LogRow> rows_at(const std::vector<double>& seconds) {
  std::vector<LogRow> rows;
  for (double s : seconds) rows.push_back({44861.0 + s / SECONDS_PER_DAY, "#0,1,1"});
  return rows;
}

TEST(SimLogReplay, ScheduleKeepsTheLogsPaceOrAChosenRate) {
  const auto rows = rows_at({0.0, 1.0, 3.0, 60.0, 59.0, 60.5});
  // Seconds turned into fractions of a large day number lose their last digits, so times are
  // compared to within a millisecond. A different number of entries is a mismatch at once.
  const auto close_to = [](const std::vector<double>& got, const std::vector<double>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i] - want[i]) > 1e-3) return false;
    return true;
  };
  // A long break is cut to max_gap; a row out of order is not waited for.
  EXPECT_TRUE(close_to(replay_schedule(rows, {1.0, 0.0, 5.0}), {0, 1, 3, 8, 8, 9.5}));
  // The gap is cut before the speed divides it: 5 s at double speed is 2.5 s, so 1.5 becomes 4.
  EXPECT_TRUE(close_to(replay_schedule(rows, {2.0, 0.0, 5.0}), {0, 0.5, 1.5, 4, 4, 4.75}));
  // A rate above 0 replaces the log's times altogether: 4 rows a second puts them 0.25 s apart.
  EXPECT_TRUE(close_to(replay_schedule(rows, {1.0, 4.0, 5.0}), {0, 0.25, 0.5, 0.75, 1.0, 1.25}));

  // A row without a time goes out together with the one before it. The next gap is measured from
  // the last row that had a time, so the third row is still due at 3 s.
  auto untimed = rows;
  untimed[1].utc_days.reset();
  EXPECT_TRUE(close_to(replay_schedule(untimed, {1.0, 0.0, 5.0}), {0, 0, 3, 8, 8, 9.5}));
}

// ---- The generated race ------------------------------------------------------------------

double value_of(const std::vector<ChannelValue>& values, std::int64_t channel) {
  // A missing channel fails the test without stopping it, and the NaN returned makes later
  // comparisons fail as well.
  for (const auto& v : values)
    if (v.channel == channel) return v.value;
  ADD_FAILURE() << "no channel " << channel;
  return NAN;
}

TEST(SimRace, StartSequenceCountsDownToTheGunAndRepeats) {
  // One cycle lasts 300 + 120 = 420 s. The time to the gun goes below zero after 300 s, reaching
  // -60 at 360 s, and starts again from 300 at 420 s.
  const RaceModel race(RaceSettings{.sequence_secs = 300, .after_gun_secs = 120});
  EXPECT_DOUBLE_EQ(value_of(race.start_line(0), channel::TIME_TO_GUN) * SECONDS_PER_DAY, 300);
  EXPECT_NEAR(value_of(race.start_line(100), channel::TIME_TO_GUN) * SECONDS_PER_DAY, 200, 1e-6);
  EXPECT_NEAR(value_of(race.start_line(300), channel::TIME_TO_GUN) * SECONDS_PER_DAY, 0, 1e-6);
  EXPECT_NEAR(value_of(race.start_line(360), channel::TIME_TO_GUN) * SECONDS_PER_DAY, -60, 1e-6);
  EXPECT_NEAR(value_of(race.start_line(420), channel::TIME_TO_GUN) * SECONDS_PER_DAY, 300, 1e-6);
  // Time to burn is what is left when the time needed to reach the line is taken from the time to
  // the gun, all three in days. It is checked before the gun only.
  for (double t : {0.0, 150.0, 299.0}) {
    const auto line = race.start_line(t);
    EXPECT_NEAR(value_of(line, channel::BURN),
                value_of(line, channel::TIME_TO_GUN) - value_of(line, channel::TIME_TO_LINE), 1e-12);
    EXPECT_GE(value_of(line, channel::DIST_TO_LINE), 0.0);
  }
  EXPECT_GT(value_of(race.start_line(0), channel::DIST_TO_LINE),
            value_of(race.start_line(290), channel::DIST_TO_LINE));
}

TEST(SimRace, ValuesStayPlausibleAndChangeSmoothly) {
  const RaceModel race;
  auto previous = race.instruments(0);
  // Steps of a tenth of a second over 15 minutes compare each sample with the one before it, so a
  // jump between two plausible values is found as well as a value out of range.
  for (double t = 0.1; t < 900; t += 0.1) {
    const auto now = race.instruments(t);
    const double bsp = value_of(now, channel::BSP);
    EXPECT_TRUE(bsp > 4 && bsp < 9) << t;
    const double twa = value_of(now, channel::TWA);
    EXPECT_TRUE(std::abs(twa) <= 45) << t;
    EXPECT_NEAR(std::abs(value_of(now, channel::AWA)), 0, 45) << t;
    const double hdg = value_of(now, channel::HDG);
    EXPECT_TRUE(hdg >= 0 && hdg < 360) << t;
    // Through a tack the heading swings at most a few degrees a tenth of a second.
    const double turn = std::remainder(hdg - value_of(previous, channel::HDG), 360.0);
    // The remainder brings the difference into -180 to 180, so a heading going from 359 to 1
    // counts as a turn of 2 degrees and not of 358.
    EXPECT_LT(std::abs(turn), 2.0) << t;
    EXPECT_LT(std::abs(bsp - value_of(previous, channel::BSP)), 0.1) << t;
    previous = now;
  }
  const auto environment = race.environment(10);
  // Wide limits here, since the depth varies; the difference between the two depth channels is
  // fixed at 0.4 and is checked closely.
  EXPECT_NEAR(value_of(environment, channel::DEPTH), 12, 5);
  EXPECT_NEAR(value_of(environment, channel::DEPTH_AFT) - value_of(environment, channel::DEPTH), 0.4, 1e-9);
  EXPECT_NEAR(value_of(environment, channel::MAGVAR), 19.5, 0.1);
}

TEST(SimRace, TicksSendSlowGroupsOnWholeSecondsAndAltEveryFive) {
  const RaceModel race;
  // The arguments are the previous and the current time, and a group is due when its moment lies
  // between them. Starting from -1 makes time 0 count as newly reached, so all five sentences are
  // sent.
  EXPECT_EQ(race.sentences_for_tick(-1, 0).size(), 5u);  // everything at the start
  // Within a second only the fast group is due. Reaching a whole second adds three slower ones,
  // and a multiple of five adds the alt mapping as the last sentence.
  EXPECT_EQ(race.sentences_for_tick(0.0, 0.1).size(), 1u);
  EXPECT_EQ(race.sentences_for_tick(0.9, 1.0).size(), 4u);
  EXPECT_EQ(race.sentences_for_tick(4.9, 5.0).size(), 5u);
  // After the boat, the sentence holds pairs of alt channel and the channel it shows, such as 117
  // and 1.
  const auto alt = race.sentences_for_tick(4.9, 5.0).back();
  EXPECT_EQ(alt.substr(0, alt.find('*')), "#0,117,1,118,5,119,84,120,206");

  RaceSettings quiet;
  // A group without channels sends no empty sentence, so two of the five disappear.
  quiet.user_channels.clear();
  quiet.alt_mappings.clear();
  EXPECT_EQ(RaceModel(quiet).sentences_for_tick(-1, 0).size(), 3u);
}

TEST(SimRace, UserChannelsCarryTargetPercentAndVmg) {
  RaceSettings settings;
  settings.user_channels = {180, 181, 182, 183};
  const RaceModel race(settings);
  // The values come back in the order of settings.user_channels, which is why they are read by
  // index. The second is the boat speed as a percentage of the first, and the third must be lower
  // than the boat speed.
  const auto values = race.user_values(12);
  ASSERT_EQ(values.size(), 4u);
  const double bsp = value_of(race.instruments(12), channel::BSP);
  EXPECT_NEAR(values[1].value, 100.0 * bsp / values[0].value, 1e-9);
  EXPECT_LT(values[2].value, bsp);
  EXPECT_EQ(values[3].channel, 183);
}

// ---- Options ---------------------------------------------------------------------------------

TEST(SimOptions, DefaultsPlayARaceOverTcpOn5010) {
  // No arguments at all is a valid command line, and the error pointer may be null.
  const auto options = parse_sim_options({}, nullptr);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->udp);
  EXPECT_EQ(options->bind_address, "127.0.0.1");
  EXPECT_EQ(options->port, 5010);
  EXPECT_EQ(options->tx_port, 5011);
  EXPECT_FALSE(options->replay_file);
  EXPECT_EQ(options->line_end, "\r\n");
  EXPECT_EQ(options->race.alt_mappings.size(), 4u);
}

TEST(SimOptions, ReadsValuesAfterTheNameOrAnEqualsSign) {
  std::string error;
  // "--alt=118=13" is split at its first '=', so the rest, "118=13", is the value. Giving --alt at
  // all replaces the four default mappings, and a second --alt adds to the first. "none" empties
  // the user channels.
  const auto options = parse_sim_options(
      {"--udp", "--port=6000", "--tx-port", "6001", "--replay", "log.csv", "--speed", "4",
       "--loop", "--alt", "117=5", "--alt=118=13", "--name", "172=TgtBsp", "--user", "none",
       "--line-end", "lf", "--count", "10"},
      &error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->udp);
  EXPECT_EQ(options->port, 6000);
  EXPECT_EQ(options->tx_port, 6001);
  EXPECT_EQ(options->replay_file, "log.csv");
  EXPECT_EQ(options->pace.speed, 4.0);
  EXPECT_TRUE(options->loop);
  EXPECT_EQ(options->race.alt_mappings,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{117, 5}, {118, 13}}));
  EXPECT_EQ(options->names.short_name(172), "TgtBsp");
  EXPECT_TRUE(options->race.user_channels.empty());
  EXPECT_EQ(options->line_end, "\n");
  EXPECT_EQ(options->count, 10);
}

TEST(SimOptions, NamesTheBadArgument) {
  // Each message starts with the option, and with its value where one was given. The last case
  // passes on the text of ChannelNames unchanged behind that.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "--port 70000: expected a port 0-65535"},
      {{"--rate", "0"}, "--rate 0: expected a number above 0"},
      {{"--alt", "12=1"}, "--alt 12=1: expected {alt channel 117-126}={channel}"},
      {{"--user", "172,x"}, "--user 172,x: expected channel numbers separated by commas, or none"},
      {{"--boat", "a,b"}, "--boat a,b: a boat id without ',' or '*'"},
      {{"--line-end", "cr"}, "--line-end cr: crlf or lf"},
      {{"--name", "172"}, "--name 172: channel name \"172\": expected {channel}={short name}"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_sim_options(c.args, &error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

TEST(SimOptions, HelpDocumentsEveryOption) {
  const std::string usage = sim_usage();
  // This list is kept by hand, so a new option has to be added here for its help text to be
  // checked.
  for (const char* option : {"--tcp", "--udp", "--bind", "--port", "--host", "--tx-port", "--no-wait",
                             "--race", "--rate", "--boat", "--sequence", "--alt", "--user",
                             "--replay", "--speed", "--max-gap", "--loop", "--count", "--duration",
                             "--name", "--names", "--no-default-names", "--line-end", "--verbose",
                             "--quiet", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// ---- Ports -----------------------------------------------------------------------------

// A port another program holds once gave Boost's source location
// ("bind: Address already in use [system:98 at /usr/include/boost/asio/...]").
TEST(SimPorts, APortInUseIsSaidInWordsThatNameTheOption) {
  boost::asio::io_context io;
  using boost::asio::ip::tcp;
  using boost::asio::ip::udp;
  const auto loopback = boost::asio::ip::make_address_v4("127.0.0.1");
  // Port 0 lets the system choose a free port, which is then read back. Both sockets must stay
  // open to the end of the test, or the ports would be free again and the starts below would
  // succeed.
  tcp::acceptor held_tcp(io, tcp::endpoint(loopback, 0));  // listening, as Expedition would
  udp::socket held_udp(io, udp::endpoint(loopback, 0));
  const int tcp_port = held_tcp.local_endpoint().port();
  const int udp_port = held_udp.local_endpoint().port();

  std::string error;
  SimTcpServer server;
  EXPECT_FALSE(server.start("127.0.0.1", tcp_port, &error));
  EXPECT_EQ(error, "port " + std::to_string(tcp_port) + " is in use; choose another with --port");
  SimUdpPeer peer;
  EXPECT_FALSE(peer.start("127.0.0.1", udp_port, "127.0.0.1", 5010, &error));
  // For UDP the port that is bound here is set by --tx-port, so the message must name that option
  // and not --port.
  EXPECT_EQ(error,
            "port " + std::to_string(udp_port) + " is in use; choose another with --tx-port");
  // Other failures keep the system's words, without a source location.
  EXPECT_FALSE(server.start("10.255.255.254", 0, &error));
  // Port 0 cannot be in use, so this failure comes from the address. A result of 0 from rfind
  // means the message begins with that text; the words after it come from the system and are not
  // compared. The bracket check catches a source location, which Boost writes in brackets.
  EXPECT_EQ(error.rfind("TCP 10.255.255.254:0: ", 0), 0u) << error;
  EXPECT_EQ(error.find("boost"), std::string::npos) << error;
  EXPECT_EQ(error.find('['), std::string::npos) << error;
}

}  // namespace
}  // namespace kv3::sim
