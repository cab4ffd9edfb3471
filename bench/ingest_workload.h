#pragma once
// The ingest workload of the benchmarks: a catalogue of a few hundred channels shaped like
// the default table, and sentences shaped like a real Expedition stream: ~50 pairs a
// sentence, mostly speeds and angles with one to three decimals, positions with seven, day
// counts with six, the odd time, distance, depth, variation and Alt pair.

#include <cstddef>
#include <string>
#include <vector>

#include "catalogue/expedition_channels.h"
#include "protocol/expedition_protocol.h"
#include "store/data_store.h"

namespace kv3::bench {

CatalogueContent full_catalogue();

// Sentences of the stream, with an Alt pair in every tenth and "*" plus checksum, as on
// the wire. Returns them and the number of pairs they hold together.
std::vector<std::string> make_sentences(std::size_t count, std::size_t& pairs);

// Counts requests without sending anything.
class NullSender : public CommandSender {
 public:
  bool send_command(const std::string&) override {
    ++sent;
    return true;
  }
  int sent = 0;
};

// Boat lengths, true bearings, feet and a few precisions: the store's slower paths.
void configure_like_a_race(ExpeditionDataStore& store);

}  // namespace kv3::bench
