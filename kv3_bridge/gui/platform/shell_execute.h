#pragma once
// Starting a program elevated ("runas") through the Windows shell. On Windows this is
// ShellExecuteW; elsewhere the call does not exist and the layer says so, so that callers
// report it like any other failure of the call. GUI thread.

#include <cstdint>
#include <string>
#include <variant>

namespace kv3 {

// Whether this system has the call (Windows): elsewhere a caller offers nothing that needs it.
#ifdef _WIN32
inline constexpr bool SHELL_EXECUTE_AVAILABLE = true;
#else
inline constexpr bool SHELL_EXECUTE_AVAILABLE = false;
#endif

// The error of a call that could not be made; `message` is shown to the operator.
struct ShellExecuteError {
  std::string message;
};

// The shell's instance-handle value (above 32: started; 32 or less: the start failed or
// the operator refused consent), or the error of a call that could not be made.
using ShellExecuteResult = std::variant<std::intptr_t, ShellExecuteError>;

// ShellExecuteW(no owner, verb, file, parameters, no working directory, show normally).
// `verb`, `file` and `parameters` are UTF-8.
ShellExecuteResult shell_execute(const std::string& verb, const std::string& file,
                                 const std::string& parameters);

// shell_execute with the operation "runas": Windows asks the operator's consent first.
ShellExecuteResult shell_execute_runas(const std::string& file, const std::string& parameters);

}  // namespace kv3
