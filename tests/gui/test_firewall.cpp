// The firewall tool: port checks, the command it builds, and the boxes around the
// elevated call (made through a stand-in runner, or the real layer of this platform).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dialog_test_support.h"
#include "gui/dialogs/firewall_tool.h"
#include "gui/platform/firewall_command.h"
#include "support/wine.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace kv3 {
namespace {

using test::MessageBoxRecorder;

// Tests the firewall tool from its parts up to the whole: parse_firewall_port reads a field,
// firewall_command and firewall_description turn ports into PowerShell text and wording, and
// configure_firewall joins these with the boxes and the elevated call. In most FirewallTool tests
// a recorder answers the question and FakeRunner stands in for the call, so no command runs. The
// counts show how far a run got: one box and no call after a bad port or a No, two boxes once the
// call was made. The last tests make a real shell call, chosen by platform.
const std::string REMOVE_API =
    "Remove-NetFirewallRule -DisplayName 'Kestrova3 Bridge' -ErrorAction SilentlyContinue";
// The UDP rule has its own display name, so it can be removed without touching the API rule.
// SilentlyContinue keeps the removal quiet when no such rule exists, as on a first run.
const std::string REMOVE_UDP =
    "Remove-NetFirewallRule -DisplayName 'Kestrova3 Bridge (Expedition UDP)' "
    "-ErrorAction SilentlyContinue";

// Outer white space is dropped and leading zeros are read as decimal, so " 080 " is 80. The long
// run of zeros ending in 1 shows that the range is judged by value and not by length.
TEST(FirewallPort, AcceptsDecimalDigitsFrom1To65535) {
  const std::vector<std::pair<std::string, int>> accepted = {
      {"5001", 5001}, {"1", 1},           {"65535", 65535},
      {" 080 ", 80},  {"\t5010\n", 5010}, {"0000000000000000000001", 1}};
  for (const auto& [text, port] : accepted) {
    EXPECT_EQ(parse_firewall_port(text), std::optional<std::uint16_t>(port)) << text;
  }
}

// The limits are tested one step outside, at 0 and 65536, and a number too long for an integer
// type must be refused rather than wrap into range. Only ASCII digits count, and text after the
// digits is refused instead of being cut off.
TEST(FirewallPort, RejectsEverythingElse) {
  for (const std::string text :
       {"", "   ", "0", "65536", "-1", "+5001", "5001a", "50 01", "5e3", "0x50", "5001.0",
        "99999999999999999999999", "\xD9\xA5" /* Arabic-Indic digit five */,
        "5001; Remove-NetFirewallRule -All", "5001'"}) {
    EXPECT_EQ(parse_firewall_port(text), std::nullopt) << text;
  }
}

// Each rule is removed before it is created, because Windows accepts several rules with one
// display name and repeated runs would pile them up. The UDP removal stays in TCP mode so that a
// switch from UDP leaves no old rule behind.
TEST(FirewallCommand, TcpModeRemovesBothRulesAndCreatesOnlyTheApiRule) {
  EXPECT_EQ(firewall_command(5001, std::nullopt),
            REMOVE_API +
                "; New-NetFirewallRule -DisplayName 'Kestrova3 Bridge' -Direction Inbound "
                "-Protocol TCP -LocalPort 5001 -Action Allow -Profile Private,Domain; " +
                REMOVE_UDP);
}

TEST(FirewallCommand, UdpModeCreatesBothRules) {
  EXPECT_EQ(firewall_command(5001, 5010),
            REMOVE_API +
                "; New-NetFirewallRule -DisplayName 'Kestrova3 Bridge' -Direction Inbound "
                "-Protocol TCP -LocalPort 5001 -Action Allow -Profile Private,Domain; " +
                REMOVE_UDP +
                "; New-NetFirewallRule -DisplayName 'Kestrova3 Bridge (Expedition UDP)' "
                "-Direction Inbound -Protocol UDP -LocalPort 5010 -Action Allow "
                "-Profile Private,Domain");
}

TEST(FirewallCommand, DescriptionsAndQuoting) {
  EXPECT_EQ(firewall_description(5001, std::nullopt), "TCP port 5001 (watch API)");
  EXPECT_EQ(firewall_description(5001, 5010),
            "TCP port 5001 (watch API) and UDP port 5010 (Expedition data)");
  EXPECT_EQ(powershell_single_quoted("Kestrova3 Bridge (Expedition UDP)"),
            "'Kestrova3 Bridge (Expedition UDP)'");
  // Inside PowerShell single quotes a quote is written twice and $x is not expanded.
  EXPECT_EQ(powershell_single_quoted("it's $x"), "'it''s $x'");
  // The whole command travels as one double-quoted argument. The commands above use only single
  // quotes inside, so they do not end it early.
  EXPECT_EQ(powershell_parameters("A; B"), "-Command \"A; B\"");
}

// A stand-in for the elevated start: records the call and answers as told.
struct FakeRunner {
  // ShellExecute reports success with a value above 32, so 42 stands for a start that worked.
  ShellExecuteResult result = std::intptr_t{42};
  std::vector<std::pair<std::string, std::string>> calls;

  ElevatedRunner runner() {
    // The lambda keeps a pointer to this object, which must outlive the runner. The result is read
    // at the time of the call, so a test may set it after making the runner.
    return [this](const std::string& file, const std::string& parameters) {
      calls.emplace_back(file, parameters);
      return result;
    };
  }
};

class FirewallTool : public ::testing::Test {
 protected:
  // The ports are set as raw text, as typed into the fields, so that tests can also enter values
  // that are no port.
  void set_ports(const QString& protocol, const QString& api_port, const QString& rx_port) {
    network_.exp_protocol_var.set(protocol);
    network_.api_port_var.set(api_port);
    network_.exp_port_var.set(rx_port);
  }

  QWidget owner_;
  NetworkValues network_;
  FakeRunner fake_;
  // Answers Yes unless a test sets answer to false.
  MessageBoxRecorder boxes_{true};
};

TEST_F(FirewallTool, RejectedKv3PortNamesTheFieldAndAsksNothing) {
  for (const QString text : {"", "0", "65536", "-1", "5001a", "50 01"}) {
    // The recorder keeps adding boxes, so each round has to start empty for the count and index 0
    // to be its own.
    boxes_.boxes.clear();
    set_ports("TCP", text, "5010");
    configure_firewall(&owner_, network_, fake_.runner());
    ASSERT_EQ(boxes_.boxes.size(), 1u) << text.toStdString();
    EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::error);
    EXPECT_EQ(boxes_.boxes[0].parent, &owner_);
    EXPECT_EQ(boxes_.boxes[0].title, "Firewall Configuration");
    EXPECT_EQ(boxes_.boxes[0].text, QStringLiteral("KV3 Port: \"%1\" is not a valid port.\n\n"
                                                   "A port must be a whole number from 1 to 65535.")
                                       .arg(text.trimmed()));
  }
  // Checked after the loop, this covers all the rounds: the port check comes before the question
  // and the call.
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(FirewallTool, UdpModeChecksTheRxPortToo) {
  // The KV3 port is valid here, so the error can come only from the Rx port, which is above 65535.
  set_ports("UDP", "5001", "70000");
  configure_firewall(&owner_, network_, fake_.runner());
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_TRUE(boxes_.boxes[0].text.startsWith("Rx Port: \"70000\" is not a valid port."));
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(FirewallTool, TcpModeIgnoresTheRxPort) {
  // The empty Rx port would be refused in UDP mode. The padded KV3 port must reach both the
  // question and the command as 80.
  set_ports("TCP", " 080 ", "");
  configure_firewall(&owner_, network_, fake_.runner());
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].kind, BoxKind::question);
  EXPECT_EQ(boxes_.boxes[0].title, "Configure Windows Firewall");
  EXPECT_EQ(boxes_.boxes[0].text,
            "This will add Windows Firewall rules to allow incoming connections on TCP port 80 "
            "(watch API).\n\nRule name: Kestrova3 Bridge\n\nAdministrator privileges are "
            "required.\n\nDo you want to continue?");
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].first, "powershell.exe");
  // The expected text comes from the same helpers the tool uses; the FirewallCommand tests pin
  // down its exact wording.
  EXPECT_EQ(fake_.calls[0].second, powershell_parameters(firewall_command(80, std::nullopt)));
}

// The command does create the UDP rule as well, as the recorded call shows; only the question's
// "Rule name" line leaves it out.
TEST_F(FirewallTool, UdpModeAsksAboutBothPortsButNamesOnlyTheApiRule) {
  set_ports("UDP", "5001", "5010");
  configure_firewall(&owner_, network_, fake_.runner());
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_TRUE(boxes_.boxes[0].text.contains(
      "on TCP port 5001 (watch API) and UDP port 5010 (Expedition data).\n\n"
      "Rule name: Kestrova3 Bridge\n\n"));
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].second, powershell_parameters(firewall_command(5001, 5010)));
  EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::information);
  EXPECT_EQ(boxes_.boxes[1].title, "Firewall Configuration");
  EXPECT_EQ(boxes_.boxes[1].text,
            "Firewall rules have been configured for TCP port 5001 (watch API) and UDP port "
            "5010 (Expedition data).\n\nIf you change a port or protocol, run this again.");
}

TEST_F(FirewallTool, LowerCaseUdpCountsAsTcpMode) {
  // The protocol is compared with its case, so "udp" is not UDP mode, and the unusable Rx text
  // passes because it is never checked.
  set_ports("udp", "5001", "not a port");
  configure_firewall(&owner_, network_, fake_.runner());
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].second, powershell_parameters(firewall_command(5001, std::nullopt)));
}

TEST_F(FirewallTool, AnsweringNoRunsNothing) {
  boxes_.answer = false;
  set_ports("TCP", "5001", "5010");
  configure_firewall(&owner_, network_, fake_.runner());
  EXPECT_EQ(boxes_.boxes.size(), 1u);
  EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(FirewallTool, RefusedOrFailedStartShowsTheFailureBox) {
  // 32 is the highest value that still means failure, so it tests the edge; 0 is the lowest.
  for (const std::intptr_t result : {std::intptr_t{32}, std::intptr_t{5}, std::intptr_t{0}}) {
    boxes_.boxes.clear();
    fake_.result = result;
    set_ports("TCP", "5001", "5010");
    configure_firewall(&owner_, network_, fake_.runner());
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::error);
    EXPECT_EQ(boxes_.boxes[1].title, "Firewall Configuration");
    EXPECT_EQ(boxes_.boxes[1].text,
              "Failed to run administrator command. Please configure the firewall manually.");
  }
}

TEST_F(FirewallTool, CallErrorsShowTheirMessage) {
  set_ports("TCP", "5001", "5010");
  // The result holds either a number or an error with a message. A number gives the fixed failure
  // text, while an error has its message put into the box.
  fake_.result = ShellExecuteError{"no shell here"};
  configure_firewall(&owner_, network_, fake_.runner());
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].text,
            "Error configuring firewall: no shell here\n\nPlease configure the firewall manually.");

  boxes_.boxes.clear();
  configure_firewall(&owner_, network_,
                     [](const std::string&, const std::string&) -> ShellExecuteResult {
                       // An exception from the runner must not leave configure_firewall: its
                       // what() text is shown just like a returned error.
                       throw std::runtime_error("call blew up");
                     });
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].text,
            "Error configuring firewall: call blew up\n\nPlease configure the firewall manually.");
}

#ifdef _WIN32
using test::running_under_wine;

// The real shell call, with the verb "open" so that Windows asks no consent: what it answers
// reaches the boxes as the elevated start's answer does.
TEST_F(FirewallTool, TheShellsAnswerReachesTheBoxes) {
  set_ports("TCP", "5001", "5010");
  configure_firewall(&owner_, network_, [](const std::string&, const std::string&) {
    // The answer tells only whether the program was started, not how it ended.
    return shell_execute("open", "cmd.exe", "/c exit 0");
  });
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::information);

  boxes_.boxes.clear();
  configure_firewall(&owner_, network_, [](const std::string&, const std::string& parameters) {
    // A program that cannot be found gives a low number and not an error object, hence the fixed
    // failure text.
    return shell_execute("open", "kv3-no-such-program.exe", parameters);
  });
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::error);
  EXPECT_EQ(boxes_.boxes[1].text,
            "Failed to run administrator command. Please configure the firewall manually.");
}

// Wine has no consent prompt and no firewall (its powershell.exe only says it is not
// implemented), so there the tool's own elevated call can run as the operator's would.
TEST_F(FirewallTool, UnderWineTheRealElevatedCallStartsPowerShell) {
  if (!running_under_wine()) {
    GTEST_SKIP() << "on Windows this asks for consent and changes the firewall";
  }
  set_ports("UDP", "5001", "5010");
  configure_firewall(&owner_, network_);  // the real layer
  // The success box depends on the start alone, so it appears although no rule is made under Wine.
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::information);
  EXPECT_EQ(boxes_.boxes[1].text,
            "Firewall rules have been configured for TCP port 5001 (watch API) and UDP port "
            "5010 (Expedition data).\n\nIf you change a port or protocol, run this again.");
}
#else
TEST_F(FirewallTool, WithoutTheWindowsShellTheOperatorIsToldToConfigureByHand) {
  set_ports("TCP", "5001", "5010");
  configure_firewall(&owner_, network_);  // the real layer
  // The question is still asked first; the missing shell shows only once the call is made, as the
  // second box.
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[1].kind, BoxKind::error);
  EXPECT_EQ(boxes_.boxes[1].text,
            "Error configuring firewall: ShellExecuteW is only available on Windows\n\n"
            "Please configure the firewall manually.");
}
#endif

}  // namespace
}  // namespace kv3
