/*
 * Turns the argument list into a SimOptions, starting from its defaults and applying the arguments
 * from left to right. Each argument is tried as a plain flag first, then as --alt, then looked up
 * in a table that maps an option name to a setter. Setters pair a strict text reader with an
 * assignment and return a message fragment on failure, which the parser completes with the option
 * and its value. The first failure ends parsing and the half-filled options are dropped.
 */
#include "sim_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace kv3::sim {
namespace {

// The whole text has to be the number. from_chars skips no leading blanks and takes no plus sign,
// so " 12" and "+12" are refused; "12x" fails because end stops short, and a value too large for T
// fails with a range error.
template <typename T>
std::optional<T> read_number(const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Port 0 is accepted: for a listening socket it asks the system to pick a free port.
std::optional<int> read_port(const std::string& text) {
  const auto port = read_number<int>(text);
  if (!port || *port < 0 || *port > 65535) return std::nullopt;
  return port;
}

std::optional<double> read_positive(const std::string& text) {
  const auto value = read_number<double>(text);
  // Written as a negated comparison so that NaN, which from_chars can read into a double, is
  // refused along with zero and negative numbers.
  if (!value || !(*value > 0)) return std::nullopt;
  return value;
}

// The word none gives an empty list, which is a valid result and differs from the nullopt of a bad
// list.
std::optional<std::vector<std::int64_t>> read_channel_list(const std::string& text) {
  std::vector<std::int64_t> channels;
  if (text == "none") return channels;
  std::size_t begin = 0;
  // The test is <= so that an empty piece at the end is still read and refused. For "172," begin
  // becomes 4, equal to the size, and the empty text there is no number. For "172,173" the last
  // piece ends at 7, begin becomes 8 and the loop stops.
  while (begin <= text.size()) {
    const auto comma = std::min(text.find(',', begin), text.size());
    const auto channel = read_number<std::int64_t>(text.substr(begin, comma - begin));
    if (!channel || *channel < 0) return std::nullopt;
    channels.push_back(*channel);
    begin = comma + 1;
  }
  return channels;
}

// Splits at the first "=", so "117=1" gives the pair 117 and 1, while "117=1=2" fails because
// "1=2" is not a number.
std::optional<std::pair<std::int64_t, std::int64_t>> read_alt(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) return std::nullopt;
  const auto alt = read_number<std::int64_t>(text.substr(0, equals));
  const auto mapped = read_number<std::int64_t>(text.substr(equals + 1));
  if (!alt || !mapped || *alt < 117 || *alt > 126 || *mapped < 0) return std::nullopt;
  return std::pair{*alt, *mapped};
}

// Applies one option with its value; returns a message when the value is wrong.
using Setter = std::function<std::optional<std::string>(SimOptions&, const std::string&)>;

// Builds a setter from a reader and an assignment. apply runs only after a successful read, so a
// bad value leaves the options unchanged. The expected pointer is stored without copying its text,
// so it must point to something lasting, such as a string literal. The user sees, for example,
// "--port 70000: expected a port 0-65535".
template <typename Reader, typename Apply>
Setter checked(Reader read, const char* expected, Apply apply) {
  return [read, expected, apply](SimOptions& options, const std::string& value) -> std::optional<std::string> {
    const auto parsed = read(value);
    if (!parsed) return std::string("expected ") + expected;
    apply(options, *parsed);
    return std::nullopt;
  };
}

// The table is built on the first call and shared afterwards; setters therefore hold no state of
// their own and work on the SimOptions passed in. An option added here needs no change in the
// parser, but its description in sim_usage() is separate text.
const std::map<std::string, Setter>& value_options() {
  static const std::map<std::string, Setter> options = {
      {"--bind", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         o.bind_address = v;
         return std::nullopt;
       }},
      {"--host", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         o.host = v;
         return std::nullopt;
       }},
      {"--port", checked(read_port, "a port 0-65535", [](SimOptions& o, int p) { o.port = p; })},
      {"--tx-port", checked(read_port, "a port 0-65535", [](SimOptions& o, int p) { o.tx_port = p; })},
      {"--replay", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         o.replay_file = v;
         return std::nullopt;
       }},
      {"--speed", checked(read_positive, "a number above 0", [](SimOptions& o, double v) { o.pace.speed = v; })},
      {"--rate", checked(read_positive, "a number above 0", [](SimOptions& o, double v) {
         // One option feeds both kinds of playing, because --replay may come later on the command
         // line and the setter cannot tell yet which of the two rates will matter.
         o.pace.rate = v;
         o.race_rate = v;
       })},
      {"--max-gap", checked(read_positive, "a number above 0", [](SimOptions& o, double v) { o.pace.max_gap = v; })},
      {"--boat", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         // These characters have a meaning in a sentence: the comma separates fields, "*" starts
         // the checksum and a line end closes the sentence. Inside the id they would break up
         // every sentence that carries it.
         if (v.find_first_of(",*\r\n") != std::string::npos) return "a boat id without ',' or '*'";
         o.race.boat_id = v;
         return std::nullopt;
       }},
      {"--sequence", checked(read_positive, "seconds above 0", [](SimOptions& o, double v) { o.race.sequence_secs = v; })},
      {"--user", checked(read_channel_list, "channel numbers separated by commas, or none",
                         [](SimOptions& o, const std::vector<std::int64_t>& v) { o.race.user_channels = v; })},
      {"--count", checked(read_number<long long>, "a whole number", [](SimOptions& o, long long v) { o.count = v; })},
      {"--duration", checked(read_positive, "seconds above 0", [](SimOptions& o, double v) { o.duration = v; })},
      {"--name", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         std::string why;
         // add() supplies the reason, which is passed on as the message. --name and --names fill
         // the same names object in the order given.
         if (!o.names.add(v, &why)) return why;
         return std::nullopt;
       }},
      {"--names", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         std::string why;
         if (!o.names.load_file(v, &why)) return why;
         return std::nullopt;
       }},
      {"--line-end", [](SimOptions& o, const std::string& v) -> std::optional<std::string> {
         if (v == "crlf") o.line_end = "\r\n";
         else if (v == "lf") o.line_end = "\n";
         else return "crlf or lf";
         return std::nullopt;
       }},
  };
  return options;
}

// Returns false for anything that is not a flag, which tells the parser to look for an option with
// a value instead. Opposite flags simply overwrite each other, so the last one wins: --tcp after
// --udp gives TCP, and --race after --replay drops the file again.
bool apply_flag(SimOptions& options, const std::string& flag) {
  if (flag == "--help" || flag == "-h") options.help = true;
  else if (flag == "--tcp") options.udp = false;
  else if (flag == "--udp") options.udp = true;
  else if (flag == "--race") options.replay_file.reset();
  else if (flag == "--loop") options.loop = true;
  else if (flag == "--no-wait") options.wait_for_client = false;
  else if (flag == "--no-default-names") options.names.set_answer_unnamed_user_channels(false);
  else if (flag == "--verbose" || flag == "-v") options.verbose = true;
  else if (flag == "--quiet" || flag == "-q") options.quiet = true;
  else return false;
  return true;
}

}  // namespace

std::optional<SimOptions> parse_sim_options(const std::vector<std::string>& args,
                                            std::string* error) {
  SimOptions options;
  bool alt_given = false;
  // Returns an empty optional so that a failing branch can report and leave in one statement. The
  // error pointer may be null.
  const auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return std::optional<SimOptions>();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only the first "=" splits, so "--name=172=TgtBsp" keeps "172=TgtBsp" as its value. Arguments
    // without the double dash are not split.
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // A flag with an attached value is not applied: "--tcp=1" falls through to the table, is not
    // found there and is reported as unknown.
    if (!inline_value && apply_flag(options, name)) continue;
    // --alt stays outside the table because it depends on whether an earlier --alt was seen, which
    // a setter could not know.
    const bool is_alt = name == "--alt";
    const auto setter = value_options().find(name);
    if (!is_alt && setter == value_options().end()) return fail("unknown option " + args[i] + " (see --help)");
    if (!inline_value && i + 1 >= args.size()) return fail(name + " needs a value");
    // Taking the next argument also advances i, so the loop does not read it again as an option.
    // It is taken even if it begins with dashes. An empty value after "=" counts as given and is
    // left to the reader to judge.
    const std::string value = inline_value ? *inline_value : args[++i];
    if (is_alt) {
      const auto alt = read_alt(value);
      if (!alt) return fail("--alt " + value + ": expected {alt channel 117-126}={channel}");
      // The first --alt removes the default mappings and later ones add to the list. Without this,
      // "--alt 117=3" would stand beside the default 117=1 and channel 117 would be sent twice.
      if (!alt_given) options.race.alt_mappings.clear();
      alt_given = true;
      options.race.alt_mappings.push_back(*alt);
      continue;
    }
    if (const auto problem = setter->second(options, value)) return fail(name + " " + value + ": " + *problem);
  }
  return options;
}

// The defaults named in this text (ports, rate, sequence, mappings, User channels) are typed in by
// hand and must be kept equal to those in SimOptions and RaceSettings. A closing parenthesis
// directly followed by a double quote would end the raw string early.
std::string sim_usage() {
  return R"(kv3_expedition_sim: plays Expedition for Kestrova3 Bridge.

Sends Expedition's sentences ("#{boat},{id},{value},...*{checksum}" and a line end) from a
generated race or from an Expedition log file, and answers the bridge's channel-name
requests "#S,GETCHANNELNAME,{n}" with "#S,CHANNELNAME,{n},{long name},{short name}".

Usage: kv3_expedition_sim [options]

Link (as Expedition's network settings):
  --tcp              be Expedition's TCP server; the bridge connects to it (the default)
  --udp              send UDP datagrams to the bridge and take its requests on --tx-port
  --bind ADDRESS     local IPv4 address to listen on (default 127.0.0.1; 0.0.0.0 is every
                     interface, for a bridge on another machine)
  --port N           TCP: port to listen on; UDP: the bridge's listen port (default 5010)
  --host ADDRESS     UDP: the bridge's address (default 127.0.0.1)
  --tx-port N        UDP: port that receives the bridge's requests (default 5011)
  --no-wait          TCP: play from the start instead of waiting for the first client

Data:
  --race             a generated race (the default): boat speed, wind, heading, depth
                     and magnetic variation varying smoothly, a repeating start sequence
                     (TmToGun counting down, DistToLn, TmToLn, Burn), Alt mappings and
                     User channel values
  --rate N           race: instrument sentences a second (default 10; depth, start line
                     and User channels once a second, Alt mappings every 5 seconds);
                     replay: rows a second instead of the log's own pace
  --boat ID          race: the boat id (default 0)
  --sequence S       race: length of the start sequence in seconds (default 300); the
                     race goes on 120 seconds after the gun, then a new sequence starts
  --alt A=C          race: Alt channel A (117-126) shows channel C; repeat for more. Given
                     once, it replaces the defaults 117=1 118=5 119=84 120=206
  --user LIST        race: User channels that carry values, such as 172,173,174 (the
                     default: target speed, percent of target, VMG), or none
  --replay FILE      replay an Expedition log file (lines "!..." are its headers; each
                     row "{boat},{utc},{id},{value},..." goes out as
                     "#{boat},0,{utc},{id},{value},...*{checksum}")
  --speed X          replay: X times the log's own pace (default 1)
  --max-gap S        replay: longest pause between two rows, in seconds (default 5)
  --loop             replay: start again after the last row
  --count N          stop after N sentences
  --duration S       stop after S seconds

Channel names (the answers to "#S,GETCHANNELNAME,{n}"):
  --name N=SHORT     answer for channel N with the short name SHORT; repeat for more
  --names FILE       read "N=SHORT" lines from FILE (blank lines and "#" lines skipped)
  --no-default-names do not answer User channels without a given name (by default they
                     get Expedition's own names, "User 0" for 172 ... "User 31" for 203)

Output:
  --line-end crlf|lf line end after each sentence (default crlf)
  -v, --verbose      print every sentence sent
  -q, --quiet        print errors only
  -h, --help         this text

Options take their value as the next argument or after "=" (--port=5010).
Stop it with Ctrl-C.

Examples:
  kv3_expedition_sim                        race over TCP on 127.0.0.1:5010
  kv3_expedition_sim --name 172=TgtBsp --name 173=Bsp%
  kv3_expedition_sim --udp --port 5010 --tx-port 5011
  kv3_expedition_sim --replay expedition-log.csv --speed 4 --loop
)";
}

}  // namespace kv3::sim
