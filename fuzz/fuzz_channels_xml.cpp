// Fuzzes channels.xml: each input becomes the working copy in a temporary configuration
// folder, then
//  - the loader (reload_channels) must publish a catalogue that keeps the catalogue's rules
//    (colours only red/green/yellow, decimals only 0-2, every kind or colour for a named
//    channel) and that agrees with what the editor's reader makes of the same file;
//  - the editor's reader (load_channels_from_xml, read_header_comment) must not fail on a
//    file it has just read, and when the header is plain (declaration, comments, processing
//    instructions, a doctype), the rows written in the writer's normal form
//    (channels_xml_text) must read back equal to what was read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <unistd.h>

#include <pugixml.hpp>

#include "catalogue/expedition_channels.h"
#include "files/channels_file.h"
#include "files/paths.h"
#include "fuzz_config_folder.h"
#include "text/number_parse.h"

namespace fs = std::filesystem;

namespace {

// This process's configuration folder (made in LLVMFuzzerInitialize).
std::filesystem::path config_dir;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_channels_xml: %s\n", what);
  std::abort();
}

// Plain write (no flush to disk): the fuzzer rewrites the file tens of thousands of times.
void write_working_copy(std::string_view bytes) {
  std::FILE* file = std::fopen(kv3::get_channels_path(config_dir).c_str(), "wb");
  check(file != nullptr, "cannot open the working copy for writing");
  check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "short write");
  check(std::fclose(file) == 0, "close failed");
}

void check_catalogue_rules(const kv3::CatalogueContent& c) {
  for (const auto& [id, colour] : c.colors) {
    check(colour == "red" || colour == "green" || colour == "yellow", "colour outside the set");
    check(c.names.count(id) == 1, "colour for an unnamed channel");
  }
  for (const auto& [id, digits] : c.default_precision) {
    check(digits >= 0 && digits <= 2, "precision outside 0-2");
    check(c.names.count(id) == 1, "precision for an unnamed channel");
  }
  for (const auto* kind : {&c.time_channels, &c.metres_channels, &c.bearing_channels}) {
    for (const auto id : *kind) check(c.names.count(id) == 1, "kind for an unnamed channel");
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// What the loader should have made of the editor's rows. Rows without an id (0 in the
// editor) are left out on both sides: the loader skips them, and an explicit id="0" cannot
// be told apart in the editor's rows.
kv3::CatalogueContent expected_catalogue(const std::vector<kv3::ChannelDefinition>& rows) {
  kv3::CatalogueContent c;
  for (const auto& row : rows) {
    if (row.id == 0) continue;
    c.names[row.id] = row.name + (row.nm_m ? " m" : "");
    if (row.colour.size() == 1) {
      const char code = upper(row.colour[0]);
      if (code == 'R') c.colors[row.id] = "red";
      if (code == 'G') c.colors[row.id] = "green";
      if (code == 'Y') c.colors[row.id] = "yellow";
    }
    if (row.time) c.time_channels.insert(row.id);
    if (row.nm_m) c.metres_channels.insert(row.id);
    if (row.bearing) c.bearing_channels.insert(row.id);
    if (row.precision == "0" || row.precision == "1" || row.precision == "2") {
      c.default_precision[row.id] = row.precision[0] - '0';
    }
  }
  return c;
}

kv3::CatalogueContent without_id_zero(kv3::CatalogueContent c) {
  c.names.erase(0);
  c.colors.erase(0);
  c.time_channels.erase(0);
  c.metres_channels.erase(0);
  c.bearing_channels.erase(0);
  c.default_precision.erase(0);
  return c;
}

bool same_catalogue(const kv3::CatalogueContent& a, const kv3::CatalogueContent& b) {
  return a.names == b.names && a.colors == b.colors && a.time_channels == b.time_channels &&
         a.metres_channels == b.metres_channels && a.bearing_channels == b.bearing_channels &&
         a.default_precision == b.default_precision;
}

// True when the header holds nothing but a declaration, comments, processing instructions,
// a doctype and white space, so that the header followed by a <channels> element is a
// document again. (Anything else, such as an element the header cuts in two, is kept by the
// writer as it stands and need not read back.)
bool plain_header(const std::string& header) {
  pugi::xml_document doc;
  const unsigned options = pugi::parse_default | pugi::parse_fragment | pugi::parse_declaration |
                           pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
  if (!doc.load_buffer(header.data(), header.size(), options, pugi::encoding_utf8)) return false;
  for (const pugi::xml_node& node : doc.children()) {
    switch (node.type()) {
      case pugi::node_declaration:
      case pugi::node_comment:
      case pugi::node_pi:
      case pugi::node_doctype:
        break;
      default:
        return false;
    }
  }
  return true;
}

// The row as the writer stores it: the name without the blanks around it.
kv3::ChannelDefinition as_written(kv3::ChannelDefinition row) {
  row.name = std::string(kv3::trim_blanks(row.name));
  return row;
}

void check_round_trip(const std::vector<kv3::ChannelDefinition>& rows) {
  const auto header = kv3::read_header_comment(config_dir);
  check(std::holds_alternative<std::string>(header), "header unreadable after rows were read");
  const std::string& header_text = std::get<std::string>(header);
  if (!plain_header(header_text)) return;
  const std::string written = kv3::channels_xml_text(header_text, rows);
  write_working_copy(written);
  const auto again = kv3::load_channels_from_xml(config_dir);
  if (!std::holds_alternative<std::vector<kv3::ChannelDefinition>>(again)) {
    std::fprintf(stderr, "written file unreadable: %s\n",
                 std::get<kv3::FileError>(again).message.c_str());
    std::abort();
  }
  const auto& back = std::get<std::vector<kv3::ChannelDefinition>>(again);
  check(back.size() == rows.size(), "row count changed by the round trip");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    check(back[i] == as_written(rows[i]), "row changed by the round trip");
  }
  // The normal form is a fixed point: writing what was read back gives the same text.
  const auto header_again = kv3::read_header_comment(config_dir);
  check(std::holds_alternative<std::string>(header_again), "written header unreadable");
  check(kv3::channels_xml_text(std::get<std::string>(header_again), back) == written,
        "normal form not stable");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config_dir = kv3::fuzz::make_private_config_folder("channels");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_working_copy(std::string_view(reinterpret_cast<const char*>(data), size));

  kv3::ChannelCatalogue catalogue;
  kv3::reload_channels(config_dir, catalogue);
  const kv3::CatalogueContent loaded = catalogue.snapshot();
  check_catalogue_rules(loaded);

  const auto rows = kv3::load_channels_from_xml(config_dir);
  if (const auto* error = std::get_if<kv3::FileError>(&rows)) {
    check(!error->message.empty(), "error without a message");
    // Only a row with a broken id fails the editor's reader alone; every other failure
    // (unreadable, not UTF-8, not XML, no root) gives the loader an empty catalogue too.
    if (error->message.rfind("Channel id ", 0) != 0) {
      check(loaded.names.empty() && loaded.colors.empty() && loaded.default_precision.empty(),
            "loader kept channels from a file the editor cannot read");
    }
    return 0;
  }
  const auto& definitions = std::get<std::vector<kv3::ChannelDefinition>>(rows);
  check(same_catalogue(without_id_zero(loaded), expected_catalogue(definitions)),
        "loader and editor reader disagree");
  check_round_trip(definitions);
  return 0;
}
