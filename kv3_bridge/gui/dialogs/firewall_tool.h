#pragma once
// The "Configure Windows Firewall..." tool: checks the typed ports, asks the operator, and
// starts an elevated PowerShell that replaces the bridge's inbound rules. Keeps no state.
// GUI thread only.

#include <QWidget>

#include <functional>
#include <string>

#include "gui/main_window/window_values.h"
#include "gui/platform/shell_execute.h"

namespace kv3 {

// How the elevated program is started: shell_execute_runas, or a test's stand-in.
using ElevatedRunner =
    std::function<ShellExecuteResult(const std::string& file, const std::string& parameters)>;

// Runs the tool once with the ports typed in `network`. Every box is owned by `owner`.
void configure_firewall(QWidget* owner, const NetworkValues& network,
                        const ElevatedRunner& run = shell_execute_runas);

}  // namespace kv3
