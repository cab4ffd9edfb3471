// Prints the mapping table as JSON, one object per Signal K path it writes (with the units
// sent), for the test that checks it against the Signal K schema's own key list.
#include <iostream>

#include <nlohmann/json.hpp>

#include "signalk/signalk_mapping.h"

int main() {
  using namespace kv3::signalk;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  const auto add = [&rows](const PathMapping& row, std::string_view path, std::string_view member) {
    rows.push_back({{"channel", row.channel},
                    {"path", path},
                    {"member", member},
                    {"units", si_units(row.conversion)}});
  };
  for (const PathMapping& row : mapping_table()) {
    add(row, row.path, row.member);
    if (row.reference == Reference::magnetic_or_true) add(row, row.true_path, row.true_member);
  }
  std::cout << rows.dump(2) << "\n";
}
