#pragma once
// The watch preview page (/preview): one self-contained HTML file, assets/watch_preview.html,
// compiled into the program so that serving it needs no file at run time. Any thread.

#include <string_view>

namespace kv3 {

std::string_view watch_preview_page();

}  // namespace kv3
