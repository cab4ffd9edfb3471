#include "files/channels_file.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <pugixml.hpp>

#include "files/atomic_file.h"
#include "files/paths.h"
#include "files/xml_encoding.h"
#include "text/ascii.h"
#include "text/number_parse.h"
#include "text/utf8.h"

// channels.xml comes from outside (an operator may edit it, a disk may damage it), so:
//  - files are read whole but never beyond MAX_CHANNELS_FILE_BYTES (a real table is a few
//    tens of kilobytes), must be regular files, and are taken as UTF-8 text: valid UTF-8
//    (a byte-order mark is fine), or ISO-8859-1 / Windows-1252 when the XML declaration
//    says so (xml_encoding.h);
//  - pugixml parses them with its defaults: no DTD processing and no entity expansion
//    beyond the five predefined entities and character references; its parser does not
//    recurse, so deep nesting cannot exhaust the stack, and only the root's direct
//    children are visited here;
//  - every failure gives the loader an empty catalogue and one line naming the file and the
//    reason, and the editor's reader a message.

namespace fs = std::filesystem;

namespace kv3 {
namespace {

constexpr std::uintmax_t MAX_CHANNELS_FILE_BYTES = 16 * 1024 * 1024;
constexpr std::string_view DEFAULT_TABLE_NAME = "kv3_bridge/channels.xml";
constexpr std::string_view ROOT_TAG = "<channels>";
constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view ALT_COMMENT =
    "  <!-- Alt channels (117-126) are mapping channels - value = channel ID they map to -->";

std::string default_name(ChannelNumber id) { return "Channel " + std::to_string(id); }

// The file's bytes are checked to be UTF-8, but a character reference such as "&#xD800;"
// names a surrogate, which the parser writes out as bytes that are not UTF-8: those are
// dropped, so that names are valid text and a file the writer makes can be read again.
std::optional<std::string> attribute(const pugi::xml_node& row, const char* name) {
  const pugi::xml_attribute attr = row.attribute(name);
  if (!attr) return std::nullopt;
  return drop_invalid_utf8(attr.value());
}

// Reads the file for either reader, as UTF-8 text (converted from the encoding its XML
// declaration names); the message says why it cannot be used.
std::optional<std::string> read_channels_bytes(const fs::path& path, std::string& bytes) {
  const std::string where = path_to_utf8(path);
  switch (read_file_bytes(path, bytes, MAX_CHANNELS_FILE_BYTES)) {
    case ReadStatus::ok:
      break;
    case ReadStatus::missing:
      return "File not found: " + where;
    case ReadStatus::not_a_file:
      return "Not a regular file: " + where;
    case ReadStatus::too_large:
      return "File is larger than 16 MiB: " + where;
    case ReadStatus::failed:
      return "File cannot be read: " + where;
  }
  std::string text;
  if (auto reason = xml_bytes_as_utf8(bytes, text)) return *reason + ": " + where;
  bytes = std::move(text);
  return std::nullopt;
}

// Line and column (both from 1) of a byte offset, for parse error messages.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::ptrdiff_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Parses the file; the message says where the XML is broken.
std::optional<std::string> parse_channels_document(const fs::path& path, pugi::xml_document& doc) {
  std::string bytes;
  if (auto error = read_channels_bytes(path, bytes)) return error;
  const pugi::xml_parse_result result =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    const auto [line, column] = line_and_column(bytes, result.offset);
    return "Not well-formed XML (line " + std::to_string(line) + ", column " +
           std::to_string(column) + "): " + result.description();
  }
  if (!doc.document_element()) return std::string("The file holds no root element");
  return std::nullopt;
}

// Adds one `ch` row to the new catalogue content; false when its id is missing or not a
// whole number (the row is skipped).
bool add_catalogue_row(const pugi::xml_node& row, CatalogueContent& content) {
  const auto id_text = attribute(row, "id");
  if (!id_text) return false;
  const std::optional<std::int64_t> parsed = parse_whole_number(*id_text);
  if (!parsed) return false;
  const ChannelNumber id = *parsed;

  std::string name = attribute(row, "name") ? std::string(*attribute(row, "name"))
                                            : default_name(id);
  const std::string colour = to_ascii_upper(attribute(row, "colour").value_or("W"));
  if (auto color = color_for_code(colour)) content.colors[id] = *color;
  if (equals_ignoring_ascii_case(attribute(row, "time").value_or(""), "T")) content.time_channels.insert(id);
  if (equals_ignoring_ascii_case(attribute(row, "nm_m").value_or(""), "m")) {
    content.metres_channels.insert(id);
    name += " m";
  }
  if (equals_ignoring_ascii_case(attribute(row, "bearing").value_or(""), "B")) {
    content.bearing_channels.insert(id);
  }
  content.names[id] = std::move(name);
  const std::string precision = attribute(row, "precision").value_or("");
  if (precision == "0" || precision == "1" || precision == "2") {
    content.default_precision[id] = precision[0] - '0';
  }
  return true;
}

// The catalogue content of the file; on failure the empty content and the reason in `error`.
CatalogueContent read_catalogue(const fs::path& path, std::optional<std::string>& error) {
  CatalogueContent content;
  pugi::xml_document doc;
  error = parse_channels_document(path, doc);
  if (error) return content;  // unusable: empty catalogue
  for (const pugi::xml_node& row : doc.document_element().children("ch")) {
    add_catalogue_row(row, content);
  }
  return content;
}

// The ERROR line for a table that could not be used. The read failures name the file
// already; the others are told which file they are about.
std::string load_error_line(const fs::path& path, const std::string& reason) {
  const std::string where = path_to_utf8(path);
  std::string line = "ERROR: The channel table could not be read, so channels are shown "
                     "under their numbers: " + reason;
  if (reason.find(where) == std::string::npos) line += " in " + where;
  return line;
}

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Folder, then a byte-for-byte copy of the default table; false on any file-system error.
bool copy_default_table(const fs::path& config_dir) {
  const fs::path working = get_channels_path(config_dir);
  std::error_code ec;
  fs::create_directories(config_dir, ec);
  if (ec) return false;
  const fs::path default_copy = get_resource_path(DEFAULT_TABLE_NAME);
  if (!file_exists(default_copy)) return false;
  return copy_file_atomically(default_copy, working);
}

std::optional<ChannelDefinition> editor_row(const pugi::xml_node& row, std::size_t index,
                                            std::string& error) {
  ChannelDefinition def;
  if (const auto id_text = attribute(row, "id")) {
    const std::optional<std::int64_t> parsed = parse_whole_number(*id_text);
    if (!parsed) {
      error = "Channel id \"" + std::string(*id_text) + "\" of row " + std::to_string(index) +
              " is not a whole number";
      return std::nullopt;
    }
    def.id = *parsed;
  }
  def.name = attribute(row, "name") ? std::string(*attribute(row, "name")) : default_name(def.id);
  const std::string colour = attribute(row, "colour").value_or("");
  def.colour = colour.empty() ? "-" : std::string(colour);
  def.nm_m = equals_ignoring_ascii_case(attribute(row, "nm_m").value_or(""), "m");
  def.time = equals_ignoring_ascii_case(attribute(row, "time").value_or(""), "T");
  const std::string precision = attribute(row, "precision").value_or("");
  def.precision = precision.empty() ? "-" : std::string(precision);
  def.bearing = equals_ignoring_ascii_case(attribute(row, "bearing").value_or(""), "B");
  return def;
}

// Universal line ends: "\r\n" and a lone "\r" become "\n".
std::string escape_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '>': out += "&gt;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      // A tab or line break written as itself would read back as a space.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string row_line(const ChannelDefinition& row) {
  std::string line = "  <ch id=\"" + std::to_string(row.id) + "\" name=\"" +
                     escape_attribute(trim_blanks(row.name)) + "\"";
  if (row.colour != "-") line += " colour=\"" + escape_attribute(row.colour) + "\"";
  if (row.nm_m) line += " nm_m=\"m\"";
  if (row.time) line += " time=\"T\"";
  if (row.precision != "-") line += " precision=\"" + escape_attribute(row.precision) + "\"";
  if (row.bearing) line += " bearing=\"B\"";
  line += "/>";
  return line;
}

bool is_well_formed_xml(const std::string& text) {
  pugi::xml_document doc;
  return doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
}

}  // namespace

std::optional<std::string> reload_channels(const fs::path& config_dir,
                                           ChannelCatalogue& catalogue) {
  const fs::path working = get_channels_path(config_dir);
  if (!file_exists(working)) copy_default_table(config_dir);  // first run; failures are ignored
  fs::path chosen = working;
  if (!file_exists(chosen)) chosen = get_resource_path(DEFAULT_TABLE_NAME);
  // A missing or broken file reads as the empty content; published whole either way.
  if (!file_exists(chosen)) {
    catalogue.replace(CatalogueContent{});
    return load_error_line(chosen, "File not found: " + path_to_utf8(chosen));
  }
  std::optional<std::string> error;
  catalogue.replace(read_catalogue(chosen, error));
  if (error) return load_error_line(chosen, *error);
  return std::nullopt;
}

bool reset_channels_to_defaults(const fs::path& config_dir) {
  return copy_default_table(config_dir);
}

FileResult<std::vector<ChannelDefinition>> load_channels_from_xml(const fs::path& config_dir) {
  pugi::xml_document doc;
  if (auto error = parse_channels_document(get_channels_path(config_dir), doc)) {
    return FileError{*error};
  }
  std::vector<ChannelDefinition> rows;
  std::size_t index = 0;
  for (const pugi::xml_node& row : doc.document_element().children("ch")) {
    ++index;
    std::string error;
    std::optional<ChannelDefinition> def = editor_row(row, index, error);
    if (!def) return FileError{error};
    rows.push_back(std::move(*def));
  }
  return rows;
}

FileResult<std::string> read_header_comment(const fs::path& config_dir) {
  std::string bytes;
  if (auto error = read_channels_bytes(get_channels_path(config_dir), bytes)) {
    return FileError{*error};
  }
  const std::string text = with_lf_line_ends(bytes);
  const std::size_t root = text.find(ROOT_TAG);
  if (root != std::string::npos) return text.substr(0, root);
  return std::string(XML_DECLARATION) + "\n";
}

SaveChannelsResult save_channels_to_xml(const fs::path& config_dir,
                                        const std::vector<ChannelDefinition>& rows) {
  const FileResult<std::string> header = read_header_comment(config_dir);
  if (std::holds_alternative<FileError>(header)) return SaveChannelsResult::header_unreadable;
  std::string text = channels_xml_text(std::get<std::string>(header), rows);
  // The header is kept up to the first "<channels>" wherever it stands; when that text sits
  // inside a comment of the header, the kept part would leave the file unreadable and the
  // next load would give an empty catalogue. Then only the declaration is kept: the rows,
  // which are what the operator edited, are never lost.
  if (!is_well_formed_xml(text)) {
    text = channels_xml_text(std::string(XML_DECLARATION) + "\n", rows);
  }
  return write_file_atomically(get_channels_path(config_dir), text)
             ? SaveChannelsResult::saved
             : SaveChannelsResult::write_failed;
}

std::string channels_xml_text(const std::string& header,
                              const std::vector<ChannelDefinition>& rows) {
  // The file is written without a byte-order mark, even when the old one had it.
  std::string_view kept(header);
  if (kept.substr(0, UTF8_BOM.size()) == UTF8_BOM) kept.remove_prefix(UTF8_BOM.size());
  std::string text(trim_trailing_blanks(with_lf_line_ends(kept)));
  text += "\n";
  text += ROOT_TAG;
  text += "\n";
  for (const ChannelDefinition& row : rows) {
    if (row.id == ALT_CHANNEL_START) {
      text += ALT_COMMENT;
      text += "\n";
    }
    text += row_line(row);
    text += "\n";
  }
  text += "</channels>\n";
  return with_platform_line_ends(text);
}

}  // namespace kv3
