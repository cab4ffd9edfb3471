#pragma once
// Whether the tests run under wine (which answers to the name of its own ntdll export), for
// the few cases where wine differs from Windows. Any thread.

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv3::test {

inline bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace kv3::test
