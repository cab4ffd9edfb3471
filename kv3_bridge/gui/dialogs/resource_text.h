#pragma once
// Reading a text file that ships with the program (Help.txt, EULA.txt) for display:
// whole, as UTF-8, every kind of line end made one line break. Any thread.

#include <QString>

#include <filesystem>
#include <variant>

namespace kv3 {

struct ResourceTextError {
  bool missing = false;  // the file does not exist
  QString message;       // why it could not be read otherwise
};

using ResourceTextResult = std::variant<QString, ResourceTextError>;

// The file's text; a leading byte-order mark is dropped, CR LF and a lone CR become LF.
ResourceTextResult read_text_for_display(const std::filesystem::path& path);

}  // namespace kv3
