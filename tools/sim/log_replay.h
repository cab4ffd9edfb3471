#pragma once
// Replay of an Expedition log file: its rows turned back into the sentences Expedition
// sent, and the moments they are due. Built once before sending starts; then only read.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv3::sim {

// One row of the log: "{boat},{utc},{id},{value},..." where utc is Expedition's date-time
// (days since 1899-12-30) without its channel id 0.
struct LogRow {
  std::optional<double> utc_days;  // absent when the field does not read as a number
  std::string sentence;            // "#{boat},0,{utc},{id},{value},...*{checksum}"
};

struct ExpeditionLog {
  std::vector<LogRow> rows;
  std::size_t header_lines = 0;  // lines beginning "!" (names, numbers, version)
  std::size_t skipped_lines = 0; // blank lines and rows without a Utc field
};

// One row as a sentence, or nothing for a header, blank or malformed line. Values are
// passed on as written in the log.
std::optional<LogRow> log_row_to_sentence(std::string_view line);

ExpeditionLog read_expedition_log(std::istream& input);

// When each row is due, in seconds after the replay began.
struct ReplayPace {
  double speed = 1.0;     // the log's own pace times this (2 = twice as fast)
  double rate = 0.0;      // when above 0: this many rows a second, whatever the log says
  double max_gap = 5.0;   // longest pause between two rows at the log's pace (seconds)
};

std::vector<double> replay_schedule(const std::vector<LogRow>& rows, const ReplayPace& pace);

}  // namespace kv3::sim
