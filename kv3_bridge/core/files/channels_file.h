#pragma once
// channels.xml: the loader that fills the catalogue, the reset to the default table, and
// the channel editor's reader and writer, each on the working copy in the configuration
// folder it is given (config_dir). All run on the controlling thread (the first load runs
// before the window is built).

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/expedition_channels.h"

namespace kv3 {

// One row as the channel editor reads and writes it.
struct ChannelDefinition {
  ChannelNumber id = 0;        // 0 for a row without an id (kept, not shown)
  std::string name;
  std::string colour = "-";    // "-" for none, or the code as stored
  bool nm_m = false;
  bool time = false;
  std::string precision = "-"; // "-" for none, or the text as stored
  bool bearing = false;

  bool operator==(const ChannelDefinition&) const = default;
};

// A failure carrying its message text.
struct FileError {
  std::string message;
};

template <typename T>
using FileResult = std::variant<T, FileError>;

// Refills `catalogue` from the working copy (first-run copy from the default table;
// falls back to the default copy, then to an empty catalogue). Never fails; when the file
// it chose cannot be used (missing, too large, not text in an encoding it reads, not
// well-formed XML), the catalogue is empty and the result is the one ERROR line for the
// operator, naming the file and the reason.
std::optional<std::string> reload_channels(const std::filesystem::path& config_dir,
                                           ChannelCatalogue& catalogue);

// Copies the default table over the working copy. The catalogue is not reloaded.
bool reset_channels_to_defaults(const std::filesystem::path& config_dir);

// The editor's reader: the rows of the working copy in file order.
FileResult<std::vector<ChannelDefinition>> load_channels_from_xml(
    const std::filesystem::path& config_dir);
// The text before the first "<channels>" of the working copy (or the XML declaration).
FileResult<std::string> read_header_comment(const std::filesystem::path& config_dir);

enum class SaveChannelsResult {
  saved,             // written (atomically)
  write_failed,      // could not write; the old file stays whole
  header_unreadable, // the working copy could not be read first; nothing written
};
SaveChannelsResult save_channels_to_xml(const std::filesystem::path& config_dir,
                                        const std::vector<ChannelDefinition>& rows);

// The text the writer produces for a header and rows (the writer's normal form).
std::string channels_xml_text(const std::string& header,
                              const std::vector<ChannelDefinition>& rows);

}  // namespace kv3
