#pragma once
// The bytes of an XML file taken as UTF-8 text, by the encoding its XML declaration names:
// an editor on Windows saves channels.xml as ISO-8859-1 or Windows-1252 as often as UTF-8.
// Pure functions, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kv3 {

// The value of the encoding pseudo-attribute of the XML declaration that opens `bytes`
// (after a UTF-8 byte-order mark, if any); absent when there is no declaration or it
// names no encoding.
std::optional<std::string> declared_xml_encoding(std::string_view bytes);

// `bytes` as UTF-8 text in `text`, or the reason they cannot be read (then `text` is empty):
//  - a UTF-8 byte-order mark, or a declaration naming UTF-8 or no encoding: the bytes must
//    be valid UTF-8 and are taken as they are (after a mark, a declaration naming another
//    encoding is rewritten as "UTF-8");
//  - a declaration naming ISO-8859-1, Windows-1252 or US-ASCII (under any of their usual
//    labels, in any case): each byte is converted, as Windows-1252 (which browsers also
//    read for the other two, and which holds printable characters where ISO-8859-1 has
//    unprintable ones), and the declaration's encoding is rewritten as "UTF-8", so that
//    the text is what it says;
//  - any other encoding (UTF-16, Shift_JIS...): a reason naming it.
std::optional<std::string> xml_bytes_as_utf8(std::string_view bytes, std::string& text);

}  // namespace kv3
