/*
 * Turns log text into sentences and works out when to send them. read_expedition_log sorts the
 * lines into headers, rows and skipped lines, using log_row_to_sentence for the rows.
 * replay_schedule then takes those rows and returns one due time for each, at the same index.
 */
#include "log_replay.h"

#include <algorithm>
#include <charconv>

#include "sentence_format.h"
#include "text/number_parse.h"

namespace kv3::sim {
namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

std::optional<double> read_number(std::string_view text) {
  text = trim_blanks(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<LogRow> log_row_to_sentence(std::string_view line) {
  line = trim_blanks(line);
  if (line.empty() || line.starts_with('!')) return std::nullopt;
  const auto first_comma = line.find(',');
  if (first_comma == std::string_view::npos) return std::nullopt;
  const std::string_view boat = line.substr(0, first_comma);
  const std::string_view rest = line.substr(first_comma + 1);  // "{utc},{id},{value},..."
  const std::string_view utc = rest.substr(0, rest.find(','));
  if (trim_blanks(utc).empty()) return std::nullopt;
  LogRow row;
  // An unreadable time doesn't drop the row: utc_days stays empty and the sentence is still built.
  row.utc_days = read_number(utc);
  row.sentence = data_sentence_from_fields(boat, "0," + std::string(rest));
  return row;
}

ExpeditionLog read_expedition_log(std::istream& input) {
  ExpeditionLog log;
  std::string line;
  while (std::getline(input, line)) {
    // Headers are tested first because log_row_to_sentence returns nothing for them too, and they
    // would be counted as skipped.
    if (trim_blanks(line).starts_with('!')) {
      ++log.header_lines;
    } else if (auto row = log_row_to_sentence(line)) {
      log.rows.push_back(std::move(*row));
    } else {
      ++log.skipped_lines;
    }
  }
  return log;
}

std::vector<double> replay_schedule(const std::vector<LogRow>& rows, const ReplayPace& pace) {
  std::vector<double> due;
  due.reserve(rows.size());
  const double speed = pace.speed > 0 ? pace.speed : 1.0;
  double at = 0.0;
  std::optional<double> previous_utc;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (pace.rate > 0) {
      // At a rate of 4, the row with index 6 is due at 1.5 s.
      at = double(i) / pace.rate;
    } else if (rows[i].utc_days && previous_utc) {
      // A row out of order or a long break in the log is not waited for.
      const double gap = (*rows[i].utc_days - *previous_utc) * SECONDS_PER_DAY;
      // With speed 2 and max_gap 5, a gap of 20 s is cut to 5 and adds 2.5 s; a step back in time
      // adds 0.
      at += std::clamp(gap, 0.0, std::max(pace.max_gap, 0.0)) / speed;
    }
    // A row without a time is due together with the row before it and leaves previous_utc alone,
    // so the next gap spans it.
    if (rows[i].utc_days) previous_utc = rows[i].utc_days;
    due.push_back(at);
  }
  return due;
}

}  // namespace kv3::sim
