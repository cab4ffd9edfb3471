#pragma once
// This vessel's Signal K id, "urn:mrn:signalk:uuid:{uuid}": made once, at the first call
// for a configuration folder, and kept in a file of its own there, so that the window, the
// headless service and every restart give the same id. Any thread; concurrent calls in
// one or several processes agree on the one id that reached the file first.

#include <filesystem>
#include <string>
#include <string_view>

namespace kv3 {

// The file in the configuration folder that holds the id (one line).
inline constexpr std::string_view SIGNALK_SELF_FILE = "signalk-self.txt";

// The id kept in `config_dir`, made (a random version 4 UUID) and saved when the folder has
// none or the file holds no valid id. When it cannot be saved (a read-only folder) the id
// made is returned all the same; a later call makes a new one.
std::string signalk_self_urn(const std::filesystem::path& config_dir);

// Whether `text` is "urn:mrn:signalk:uuid:" followed by a UUID in lower-case hexadecimal.
bool is_signalk_uuid_urn(std::string_view text);

}  // namespace kv3
