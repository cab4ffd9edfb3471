#pragma once
// Text from outside made safe to show as one console line: nothing in it can end the line
// or start a new one, so it can never pass for a line of the program's own. Pure function,
// any thread.

#include <string>
#include <string_view>

namespace kv3 {

// `text` (UTF-8) with every control character written as a visible escape: tab, line feed
// and carriage return as \t, \n and \r; the other C0 characters, DEL and the C1 characters
// (U+0080 to U+009F) as \u followed by four hexadecimal digits (\u0000, \u007F, \u0085);
// the line and paragraph separators as \u2028 and \u2029. In received text the backslash
// itself is written \\, so that a received backslash and "r" never reads as a carriage
// return; the program's own lines keep theirs (a Windows path reads as it is). Everything
// else, bytes that are not UTF-8 included, is kept as it is.
enum class Backslashes { escaped, kept };
std::string visible_text(std::string_view text, Backslashes backslashes = Backslashes::escaped);

}  // namespace kv3
