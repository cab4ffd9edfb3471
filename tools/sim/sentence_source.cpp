/*
 * Supplies batches of sentences with their due times, one per call of next(), either computed from
 * a tick counter or taken from log rows in order. Neither source waits or reads a clock; that is
 * left to the caller.
 */
#include "sentence_source.h"

namespace kv3::sim {
namespace {

class RaceSource : public SentenceSource {
 public:
  RaceSource(RaceModel model, double rate) : model_(std::move(model)), rate_(rate > 0 ? rate : 10.0) {}

  std::optional<DueSentences> next() override {
    // Dividing the tick count avoids the drift of adding 1/rate repeatedly. The -1 below marks the
    // first tick, which makes all sentence groups due.
    const double t = double(tick_) / rate_;
    const double previous = tick_ == 0 ? -1.0 : double(tick_ - 1) / rate_;
    ++tick_;
    return DueSentences{t, model_.sentences_for_tick(previous, t)};
  }

 private:
  RaceModel model_;
  double rate_;
  long long tick_ = 0;
};

class ReplaySource : public SentenceSource {
 public:
  ReplaySource(ExpeditionLog log, const ReplayPace& pace, bool loop)
      : log_(std::move(log)), due_(replay_schedule(log_.rows, pace)), loop_(loop),
        loop_gap_(pace.rate > 0 ? 1.0 / pace.rate : 1.0 / (pace.speed > 0 ? pace.speed : 1.0)) {}

  std::optional<DueSentences> next() override {
    if (log_.rows.empty()) return std::nullopt;
    if (index_ == log_.rows.size()) {
      if (!loop_) return std::nullopt;
      // With a last due time of 10 and a gap of 1, the next pass counts from 11.
      offset_ += due_.back() + loop_gap_;
      index_ = 0;
    }
    const std::size_t row = index_++;
    return DueSentences{offset_ + due_[row], {log_.rows[row].sentence}};
  }

 private:
  // log_ must stay declared before due_, whose initializer reads log_.rows after the move.
  ExpeditionLog log_;
  std::vector<double> due_;
  bool loop_;
  // One row interval at a fixed rate, otherwise one second of log time: 0.5 s at speed 2.
  double loop_gap_;
  std::size_t index_ = 0;
  double offset_ = 0.0;
};

}  // namespace

std::unique_ptr<SentenceSource> make_race_source(RaceModel model, double rate) {
  return std::make_unique<RaceSource>(std::move(model), rate);
}

std::unique_ptr<SentenceSource> make_replay_source(ExpeditionLog log, const ReplayPace& pace,
                                                   bool loop) {
  return std::make_unique<ReplaySource>(std::move(log), pace, loop);
}

}  // namespace kv3::sim
