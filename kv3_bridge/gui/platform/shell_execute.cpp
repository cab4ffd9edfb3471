/*
 * Hands a verb, a file and a parameter string to the Windows shell after turning each from UTF-8
 * into UTF-16, and gives back the shell's raw number for the caller to judge. Elsewhere the same
 * functions compile to an error value.
 */
#include "gui/platform/shell_execute.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#endif

namespace kv3 {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call has no buffer and only measures. The source length is given, so the count has
  // no terminator in it; the wstring brings its own.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

}  // namespace

ShellExecuteResult shell_execute(const std::string& verb, const std::string& file,
                                 const std::string& parameters) {
  // Held in locals so that the c_str() pointers stay valid through the call.
  const std::wstring wide_verb = widen(verb);
  const std::wstring wide_file = widen(file);
  const std::wstring wide_parameters = widen(parameters);
  const HINSTANCE result = ShellExecuteW(nullptr, wide_verb.c_str(), wide_file.c_str(),
                                         wide_parameters.c_str(), nullptr, SW_SHOWNORMAL);
  return static_cast<std::intptr_t>(reinterpret_cast<INT_PTR>(result));
}

#else

ShellExecuteResult shell_execute(const std::string&, const std::string&, const std::string&) {
  return ShellExecuteError{"ShellExecuteW is only available on Windows"};
}

#endif

ShellExecuteResult shell_execute_runas(const std::string& file, const std::string& parameters) {
  return shell_execute("runas", file, parameters);
}

}  // namespace kv3
