/*
 * The typed ports are validated first, then described to the operator for consent, and only then
 * turned into a command for the elevated runner. Each step can end the run: a bad port or a "No"
 * returns before anything is started. The Rx port takes part only in UDP mode and otherwise
 * travels as an empty optional. The outcome of the start, including an exception, ends in exactly
 * one message box.
 */
#include "gui/dialogs/firewall_tool.h"

#include <exception>
#include <optional>

#include "gui/dialogs/message_boxes.h"
#include "gui/platform/firewall_command.h"

namespace kv3 {
namespace {

const QString TITLE = QStringLiteral("Firewall Configuration");

// The accepted port of a field, or the error box naming the field.
std::optional<std::uint16_t> checked_port(QWidget* owner, const BoundText& value,
                                          const QString& field) {
  const auto port = parse_firewall_port(value.get().toStdString());
  if (!port) {
    // Both texts go into one arg call, so a "%1" typed by the operator is shown as typed and not
    // taken for a placeholder.
    show_error(
        owner, TITLE,
        QStringLiteral(
            "%1 \"%2\" is not a valid port.\n\nA port must be a whole number from 1 to 65535.")
            .arg(field, value.get().trimmed()));
  }
  return port;
}

bool confirmed(QWidget* owner, const QString& description) {
  return ask_yes_no(
      owner, QStringLiteral("Configure Windows Firewall"),
      QStringLiteral("This will add Windows Firewall rules to allow incoming connections on %1."
                     "\n\nRule name: %2\n\nAdministrator privileges are required.\n\n"
                     "Do you want to continue?")
          .arg(description,
               QString::fromUtf8(FIREWALL_API_RULE_NAME.data(),
                                 static_cast<qsizetype>(FIREWALL_API_RULE_NAME.size()))));
}

void report_call_error(QWidget* owner, const QString& error) {
  show_error(
      owner, TITLE,
      QStringLiteral("Error configuring firewall: %1\n\nPlease configure the firewall manually.")
          .arg(error));
}

// The result holds either an error with its message or the number ShellExecute gives, where a
// value above 32 means the program was started; 32 itself still counts as failure. Exceptions are
// caught here because they must not escape into Qt's event loop.
void run_elevated(QWidget* owner, const ElevatedRunner& run, const std::string& command,
                  const QString& description) {
  try {
    const ShellExecuteResult result = run("powershell.exe", powershell_parameters(command));
    if (const auto* error = std::get_if<ShellExecuteError>(&result)) {
      report_call_error(owner, QString::fromStdString(error->message));
    } else if (std::get<std::intptr_t>(result) > 32) {
      show_information(owner, TITLE,
                       QStringLiteral("Firewall rules have been configured for %1.\n\n"
                                      "If you change a port or protocol, run this again.")
                           .arg(description));
    } else {
      show_error(owner, TITLE,
                 QStringLiteral("Failed to run administrator command. Please configure the "
                                "firewall manually."));
    }
  } catch (const std::exception& e) {
    report_call_error(owner, QString::fromUtf8(e.what()));
  }
}

}  // namespace

void configure_firewall(QWidget* owner, const NetworkValues& network, const ElevatedRunner& run) {
  const bool udp_mode = network.exp_protocol_var.get() == QStringLiteral("UDP");
  const auto api_port = checked_port(owner, network.api_port_var, QStringLiteral("KV3 Port:"));
  if (!api_port) return;
  // Empty means no UDP rule is wanted; the description and the command both receive this same
  // value, so the operator confirms the ports that are used.
  std::optional<std::uint16_t> udp_port;
  if (udp_mode) {
    udp_port = checked_port(owner, network.exp_port_var, QStringLiteral("Rx Port:"));
    if (!udp_port) return;
  }
  const QString description = QString::fromStdString(firewall_description(*api_port, udp_port));
  if (!confirmed(owner, description)) return;
  run_elevated(owner, run, firewall_command(*api_port, udp_port), description);
}

}  // namespace kv3
