#pragma once
// Where the simulator's sentences come from and when each is due: a generated race at a
// fixed rate, or the rows of a log. Used by the simulator's one sending thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_replay.h"
#include "race_model.h"

namespace kv3::sim {

struct DueSentences {
  double at = 0.0;  // seconds after playing began
  std::vector<std::string> sentences;
};

class SentenceSource {
 public:
  virtual ~SentenceSource() = default;
  // The next batch, or nothing when the source has ended.
  virtual std::optional<DueSentences> next() = 0;
};

// The generated race, one tick every 1/rate seconds, for ever.
std::unique_ptr<SentenceSource> make_race_source(RaceModel model, double rate);

// The log's rows at their scheduled moments; with `loop`, again and again (one second
// after the last row, the first one follows).
std::unique_ptr<SentenceSource> make_replay_source(ExpeditionLog log, const ReplayPace& pace,
                                                   bool loop);

}  // namespace kv3::sim
