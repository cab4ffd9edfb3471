// Start and Stop from the Network panel: the port checks and their boxes, the widget
// states, the log lines, and the watch API servers across Starts. Real sockets on
// 127.0.0.1; the boxes are answered by a recorder.

// Fields{.rx_port = ...} leaves the others at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <QTest>

#include <filesystem>
#include <string>

#include <boost/asio/error.hpp>

#include "files/paths.h"
#include "gui/main_window/application.h"
#include "gui/platform/local_addresses.h"
#include "gui_test_support.h"
#include "main_window_view.h"
#include "support/http_client.h"

namespace kv3 {
namespace {

using test::console_messages;
using test::free_port;
using test::MessageBoxRecorder;
using test::pump_posted;
using test::TempProgramData;

// The text of this platform's "address in use" error, as the server reports it (EADDRINUSE
// on Linux, WSAEADDRINUSE on Windows).
std::string address_in_use_text() {
  // Asio's address_in_use converts to the operating system's own error number, so message()
  // returns the system's wording and the tests below need no text for each platform.
  return boost::system::error_code(boost::asio::error::address_in_use).message();
}

// A port left null means "use the fixture's free port", while an empty string is not null and goes
// into the entry as it is. So start({}) fills Rx Port with rx_, and start({.rx_port = ""}) really
// leaves it blank.
struct Fields {
  QString protocol = "TCP";
  QString exp_ip = "127.0.0.1";
  QString rx_port;
  QString tx_port;
  QString api_ip = "127.0.0.1";
  QString api_port;
};

// Each test gets its own program data directory, Application and set of ports. Most tests go
// through start(), which fills the panel, presses on with the Start and hands back just the lines
// which that Start wrote.
class ServerControl : public ::testing::Test {
 protected:
  // The members are built by now, so the window exists. The Rx console has to be open before a
  // test runs, because start() and window_lines() read their lines from it.
  ServerControl() {
    test::open_rx_console(gui_);
    rx_ = QString::number(free_port());
    tx_ = QString::number(free_port());
    api_ = QString::number(free_port());
  }

  // Writes every entry, also the ones that the current protocol does not use, so nothing is left
  // over from an earlier round of the same test.
  void fill(const Fields& f) {
    panel_.protocol->setCurrentText(f.protocol);
    // Qt emits activated only for a user's choice, not for setCurrentText(), so a slot on that
    // signal would not run without this.
    emit panel_.protocol->activated(panel_.protocol->currentIndex());  // as a choice in the list does
    panel_.exp_ip->setText(f.exp_ip);
    // isNull() and not isEmpty(): with isEmpty() the cases that want a blank port would silently
    // get a free one and start normally.
    panel_.rx_port->setText(f.rx_port.isNull() ? rx_ : f.rx_port);
    panel_.tx_port->setText(f.tx_port.isNull() ? tx_ : f.tx_port);
    panel_.api_ip->setText(f.api_ip);
    panel_.api_port->setText(f.api_port.isNull() ? api_ : f.api_port);
  }

  // Calls start_server() directly instead of clicking the button. The event loop is pumped on both
  // sides of the call because log lines reach the console as posted events.
  QStringList start(const Fields& f) {
    fill(f);
    // Lines still queued, such as "Server stopped" from a Stop just before, have to land before
    // the clear, or they would be counted as lines of this Start.
    pump_posted();
    test::rx_console()->text_area()->clear();
    gui_.window()->network_panel().start_server();
    pump_posted();
    return window_lines();
  }

  // The window's own lines, without the link's reports ("[INFO] ...", "[ERROR] ...").
  QStringList window_lines() const {
    // The link reports in its own time, so leaving its lines in would make the exact line counts
    // in the tests depend on timing.
    QStringList lines;
    for (const QString& line : console_messages(test::rx_console())) {
      if (!line.startsWith(QLatin1Char('['))) lines << line;
    }
    return lines;
  }

  void expect_stopped_state() {
    EXPECT_EQ(panel_.status->text(), "Stopped");
    EXPECT_EQ(test::status_colour(gui_.window()), "red");
    EXPECT_TRUE(panel_.start->isEnabled());
    EXPECT_FALSE(panel_.stop->isEnabled());
    EXPECT_TRUE(panel_.protocol->isEnabled());
    EXPECT_TRUE(panel_.exp_ip->isEnabled());
    EXPECT_TRUE(panel_.rx_port->isEnabled());
    // Tx Port follows the protocol even when stopped: it is open for UDP and greyed for TCP, which
    // does not read it.
    EXPECT_EQ(panel_.tx_port->isEnabled(), panel_.protocol->currentText() == "UDP");
    EXPECT_TRUE(panel_.api_ip->isEnabled());
    EXPECT_TRUE(panel_.api_port->isEnabled());
  }

  // While running, every input is locked whatever the protocol, so Tx Port is disabled for UDP
  // too, unlike in the stopped state.
  void expect_running_state() {
    EXPECT_EQ(panel_.status->text(), "Running");
    EXPECT_EQ(test::status_colour(gui_.window()), "green");
    EXPECT_EQ(panel_.status->palette().color(QPalette::WindowText), QColor("green"));
    EXPECT_FALSE(panel_.start->isEnabled());
    EXPECT_TRUE(panel_.stop->isEnabled());
    // The element type is spelled out because the list mixes widget classes, and a bare braced
    // list of different pointer types cannot be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{
             panel_.protocol, panel_.exp_ip, panel_.rx_port,
             panel_.tx_port, panel_.api_ip, panel_.api_port}) {
      EXPECT_FALSE(w->isEnabled());
    }
  }

  // The order of these members matters. The directory comes first because gui_ takes its path, and
  // since members are destroyed in reverse, the directory and the box recorder are still there
  // while the application shuts down.
  TempProgramData data_;
  MessageBoxRecorder boxes_;
  Application gui_{data_.config_dir()};
  // Holds pointers to the window's widgets, so it must be built after gui_ and must not be used
  // once a test has closed the window.
  const test::MainWindowView panel_{gui_.window()};
  // Kept as text because both the entries and the expected log lines need them in that form;
  // toInt() gives the number where an HTTP request needs it.
  QString rx_, tx_, api_;
};

TEST_F(ServerControl, TcpStartAndStop) {
  // Nothing has to listen on rx_ for this: the "Connecting" line and the running state come from
  // Start itself, not from a connection that succeeded.
  const QStringList lines = start({});
  EXPECT_EQ(lines, (QStringList{"Connecting to Expedition at 127.0.0.1:" + rx_,
                                "KV3 API started on http://127.0.0.1:" + api_}));
  EXPECT_TRUE(gui_.bridge().is_running());
  expect_running_state();
  EXPECT_TRUE(boxes_.boxes.empty());
  // ASSERT, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_TRUE(gui_.bridge().api_servers()[0]->is_serving());

  // Cleared so that the check after Stop sees only what Stop wrote.
  test::rx_console()->text_area()->clear();
  QTest::mouseClick(panel_.stop, Qt::LeftButton);
  pump_posted();
  EXPECT_FALSE(gui_.bridge().is_running());
  expect_stopped_state();
  // The link may still report its end after the line; the line itself is there.
  EXPECT_EQ(window_lines(), QStringList{"Server stopped"});
  // The API keeps serving after Stop.
  EXPECT_TRUE(gui_.bridge().api_servers()[0]->is_serving());
}

TEST_F(ServerControl, UdpStartLogsTheListeningLineAndTheNoteForThisPc) {
  // These all count as this PC: any case of localhost, blanks around it, an empty entry and any
  // 127.x.x.x address. The log shows the address as typed, so the empty one gives "requests to :"
  // followed by the Tx port.
  for (const QString address : {"127.0.0.1", "LocalHost", "", "  localhost  ", "127.5.5.5"}) {
    SCOPED_TRACE(address.toStdString());
    const QStringList lines = start({.protocol = "UDP", .exp_ip = address});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Listening for Expedition UDP data on port " + rx_ +
                            ", sending requests to " + address + ":" + tx_);
    EXPECT_EQ(lines[1],
              "NOTE: Expedition ignores UDP sent from its own PC, so User channel names cannot "
              "be fetched. Set them in the channel editor, or use TCP when Expedition is on "
              "this PC.");
    // From the second round on, the server of the first round is still serving this port, and the
    // line is logged again all the same.
    EXPECT_EQ(lines[2], "KV3 API started on http://127.0.0.1:" + api_);
    expect_running_state();
    // Each round has to end stopped, so that the next Start begins from the same state as the
    // first.
    gui_.window()->network_panel().stop_server();
    expect_stopped_state();
  }
}

TEST_F(ServerControl, UdpStartToAnotherPcHasNoNote) {
  const QStringList lines = start({.protocol = "UDP", .exp_ip = "192.0.2.44"});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("Listening for Expedition UDP data"));
  EXPECT_TRUE(lines[1].startsWith("KV3 API started"));
}

TEST_F(ServerControl, TcpToThisPcHasNoNote) {
  // The same address gives three lines with UDP; the note concerns UDP alone, so TCP gives two.
  const QStringList lines = start({.protocol = "TCP", .exp_ip = "127.0.0.1"});
  EXPECT_EQ(lines.size(), 2);
}

TEST_F(ServerControl, PortsWithBlanksAroundAreAcceptedAndLoggedAsNumbers) {
  // Spaces and a tab are stripped before the port is read, and the log prints the number, not the
  // typed text.
  const QStringList lines = start({.rx_port = "  " + rx_ + " ", .api_port = "\t" + api_});
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], "Connecting to Expedition at 127.0.0.1:" + rx_);
  EXPECT_EQ(lines[1], "KV3 API started on http://127.0.0.1:" + api_);
}

TEST_F(ServerControl, TheStartButtonStartsAndTypedPortsAreRead) {
  // The other tests set the text and call start_server() directly. This one goes through key
  // presses and the button, so it also covers the button's connection to Start.
  fill({});
  panel_.rx_port->clear();
  QTest::keyClicks(panel_.rx_port, rx_);
  pump_posted();
  test::rx_console()->text_area()->clear();
  QTest::mouseClick(panel_.start, Qt::LeftButton);
  pump_posted();
  EXPECT_TRUE(gui_.bridge().is_running());
  EXPECT_TRUE(window_lines().contains("Connecting to Expedition at 127.0.0.1:" + rx_));
}

TEST_F(ServerControl, TcpModeDoesNotReadTxPort) {
  // The same kind of text in Tx Port is rejected under UDP, as the "udp tx letters" case shows.
  const QStringList lines = start({.tx_port = "letters"});
  EXPECT_EQ(lines.size(), 2);
  EXPECT_TRUE(gui_.bridge().is_running());
}

// Each case spoils one field and leaves the other ports to the fixture, so the rejection can only
// come from the field that the name points at.
struct InvalidCase {
  const char* name;
  Fields fields;
};

TEST_F(ServerControl, EveryPortThatIsNotAPortIsRejected) {
  // The upper limit is 65535, so 65536 is the first number too large. The 23-digit one fits no
  // ordinary integer and must fail to convert instead of wrapping round to some valid port. "50O1"
  // contains the letter O.
  const InvalidCase cases[] = {
      {"rx letters", {.rx_port = "abc"}},
      {"rx empty", {.rx_port = ""}},
      {"rx decimal", {.rx_port = "5010.0"}},
      {"api letters", {.api_port = "50O1"}},
      {"udp empty tx", {.protocol = "UDP", .tx_port = ""}},
      {"udp tx letters", {.protocol = "UDP", .tx_port = "x"}},
      {"rx too large", {.rx_port = "65536"}},
      {"api negative", {.api_port = "-1"}},
      {"huge", {.rx_port = "99999999999999999999999"}},
      {"inner blank", {.rx_port = "50 10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed in each round, so that the file found at the end was put there by this round's Start
    // and not by an earlier one.
    std::filesystem::remove(data_.channels_path());
    const QStringList lines = start(c.fields);
    EXPECT_EQ(lines, QStringList{"ERROR: Invalid port number"});
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_FALSE(gui_.bridge().is_running());
    expect_stopped_state();
    // The catalogue was reloaded all the same (a first load places the working copy).
    EXPECT_TRUE(std::filesystem::exists(data_.channels_path()));
  }
  // No case leaves an API server behind, not even those where the API port itself was good: the
  // ports are checked before any server is made.
  EXPECT_EQ(gui_.bridge().api_servers().size(), 0u);
}

TEST_F(ServerControl, RxPortEqualToApiPortShowsTheFirstBox) {
  for (const QString protocol : {"TCP", "UDP"}) {
    SCOPED_TRACE(protocol.toStdString());
    // The recorder keeps its boxes across rounds, and the check below wants exactly one.
    boxes_.boxes.clear();
    // In UDP mode this check wins even when Tx Port is the same too.
    const QStringList lines =
        start({.protocol = protocol, .rx_port = "5010", .tx_port = "5010", .api_port = " 5010"});
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    const auto& box = boxes_.boxes[0];
    EXPECT_EQ(box.kind, BoxKind::warning);
    EXPECT_EQ(box.title, "Port Conflict");
    EXPECT_EQ(box.text,
              "The Expedition port and Broadcast port are both set to 5010.\n\n"
              "These must be different. Please change one of them.");
    EXPECT_EQ(box.parent, gui_.window());
    // The API port was typed as " 5010", so the ports are compared as numbers and not as text.
    EXPECT_EQ(lines, QStringList{"ERROR: Expedition port and Broadcast port are both 5010"});
    expect_stopped_state();
  }
}

TEST_F(ServerControl, UdpTxPortEqualToRxPortShowsTheSecondBox) {
  // The API port is the fixture's own, so the first conflict check passes and the Tx Port check is
  // reached. "5011 " with its blank still equals 5011.
  const QStringList lines = start({.protocol = "UDP", .rx_port = "5011", .tx_port = "5011 "});
  ASSERT_EQ(boxes_.boxes.size(), 1u);
  const auto& box = boxes_.boxes[0];
  EXPECT_EQ(box.kind, BoxKind::warning);
  EXPECT_EQ(box.title, "Port Conflict");
  EXPECT_EQ(box.text,
            "The Expedition Port and Tx Port are both set to 5011.\n\n"
            "In UDP mode Expedition must receive on a different port to the one it sends on, "
            "otherwise it receives its own data and the Bridge gets nothing.\n\n"
            "Set Tx Port to Expedition's \"Port Rx\" (e.g. 5011) and Port to Expedition's "
            "\"Port Tx\" (e.g. 5010).");
  EXPECT_EQ(lines, QStringList{"ERROR: Expedition Port and Tx Port are both 5011"});
  expect_stopped_state();
}

TEST_F(ServerControl, TheLineFollowsTheBoxOnceItIsDismissed) {
  // Starts as true so that the test also fails if no box is ever shown.
  bool line_before_box = true;
  boxes_.on_show = [&](const MessageBoxRequest&) {
    // Pumped while the box is open: a line posted before the box would reach the console here and
    // be caught.
    pump_posted();
    line_before_box = console_messages(test::rx_console()).contains(
        "ERROR: Expedition port and Broadcast port are both 5010");
  };
  start({.rx_port = "5010", .api_port = "5010"});
  EXPECT_FALSE(line_before_box);
}

TEST_F(ServerControl, ClosingTheWindowWhileABoxIsOpenEndsStartQuietly) {
  // The window goes away while start_server() is still waiting for the box. When the box returns,
  // Start has to notice this and go no further, neither logging to the window nor starting the
  // link or a server.
  boxes_.on_show = [&](const MessageBoxRequest&) { gui_.on_close(); };
  // start() would go on to read the Rx console after the close, so the steps are made here one by
  // one.
  fill({.rx_port = "5010", .api_port = "5010"});
  gui_.window()->network_panel().start_server();
  pump_posted();
  EXPECT_EQ(gui_.window(), nullptr);
  EXPECT_FALSE(gui_.bridge().is_running());
  EXPECT_TRUE(gui_.bridge().api_servers().empty());
}

TEST_F(ServerControl, TheWatchApiAnswersAndKeepsServingAfterStop) {
  start({});
  // Opened before the first request, so that the lines of both requests land in it.
  test::open_tx_console(gui_);
  const int port = api_.toInt();
  test::HttpClient client(port);
  auto response = client.get("/status");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  gui_.window()->network_panel().stop_server();
  response = client.get("/watch");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The response can reach the client before its log lines reach the console. Each request writes
  // two lines, the request and then its body, so two requests make four.
  ASSERT_TRUE(test::pump_until([&] {
    const QStringList lines = console_messages(test::tx_console());
    return lines.size() >= 4;
  }));
  const QStringList lines = console_messages(test::tx_console());
  // Only the end is compared, which leaves room for whatever the console puts in front of the
  // request.
  EXPECT_TRUE(lines[0].endsWith("GET /status -> 200")) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].startsWith("  {")) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith("GET /watch -> 200")) << lines[2].toStdString();
}

TEST_F(ServerControl, SecondStartOnTheSamePortKeepsTheFirstServer) {
  start({});
  gui_.window()->network_panel().stop_server();
  const QStringList lines = start({});
  EXPECT_TRUE(lines.contains("KV3 API started on http://127.0.0.1:" + api_));
  // The server of the first Start already covers this address and port, so it is used again and
  // the list does not grow.
  EXPECT_EQ(gui_.bridge().api_servers().size(), 1u);
  expect_running_state();
  const auto response = test::http_get(api_.toInt(), "/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(ServerControl, AServerForAllAddressesCoversASpecificOne) {
  start({.api_ip = "0.0.0.0"});
  gui_.window()->network_panel().stop_server();
  start({.api_ip = "127.0.0.1"});
  EXPECT_EQ(gui_.bridge().api_servers().size(), 1u);
  expect_running_state();
}

TEST_F(ServerControl, StartOnAnotherPortServesOnBoth) {
  start({});
  gui_.window()->network_panel().stop_server();
  // Picked while the first server still holds api_. Start adds a server for the new port and
  // leaves the old one serving.
  const QString second = QString::number(free_port());
  start({.api_port = second});
  EXPECT_EQ(gui_.bridge().api_servers().size(), 2u);
  for (const QString& port : {api_, second}) {
    const auto response = test::http_get(port.toInt(), "/status");
    ASSERT_TRUE(response) << port.toStdString();
    EXPECT_EQ(response->status, 200);
  }
}

// The link runs; the watch API could not bind, and the log says so in the system's words
// instead of claiming it started.
TEST_F(ServerControl, ApiPortTakenByAnotherProgramIsLoggedAsAnError) {
  // Takes the port before Start does and stands outside the bridge's list, as another program
  // would. Being local, it ends before gui_, whose store it was given.
  ApiServer other(create_watch_api(gui_.bridge().data_store()), "127.0.0.1", api_.toInt());
  ASSERT_TRUE(other.start());
  const QStringList lines = start({});
  EXPECT_TRUE(lines.contains(QString::fromStdString(
      "ERROR: KV3 API could not listen on 127.0.0.1:" + api_.toStdString() + ": " +
      address_in_use_text())))
      << lines.join("\n").toStdString();
  EXPECT_FALSE(lines.contains("KV3 API started on http://127.0.0.1:" + api_));
  expect_running_state();
  // A server that could not bind is not kept in the list, while the link runs on without it.
  EXPECT_EQ(gui_.bridge().api_servers().size(), 0u);
  EXPECT_TRUE(other.is_serving());
}

TEST_F(ServerControl, AllAddressesAfterOneAddressOnTheSamePortIsLoggedAsAnError) {
  start({.api_ip = "127.0.0.1"});
  gui_.window()->network_panel().stop_server();
  const QStringList lines = start({.api_ip = "0.0.0.0"});
  EXPECT_TRUE(lines.contains(QString::fromStdString(
      "ERROR: KV3 API could not listen on 0.0.0.0:" + api_.toStdString() + ": " +
      address_in_use_text())))
      << lines.join("\n").toStdString();
  EXPECT_FALSE(lines.contains("KV3 API started on http://0.0.0.0:" + api_));
  EXPECT_EQ(gui_.bridge().api_servers().size(), 1u);
  EXPECT_EQ(test::http_get(api_.toInt(), "/status")->status, 200);  // the first one serves on
}

TEST_F(ServerControl, StopAndStartManyTimesLeavesOneLinkRunning) {
  for (int i = 0; i < 5; ++i) {
    start({});
    gui_.window()->network_panel().stop_server();
  }
  start({});
  EXPECT_TRUE(gui_.bridge().is_running());
  // Six Starts on one address and port share a single server.
  EXPECT_EQ(gui_.bridge().api_servers().size(), 1u);
}

TEST_F(ServerControl, LinkReportsReachTheRxConsoleWithTheirSource) {
  start({});
  // Nothing listens on the Rx port: the link reports its failed connect.
  ASSERT_TRUE(test::pump_until([&] {
    // Reads the console directly, because window_lines() drops exactly the lines wanted here.
    for (const QString& line : console_messages(test::rx_console())) {
      if (line.startsWith("[ERROR] ") || line.startsWith("[INFO] ")) return true;
    }
    return false;
  }));
}

TEST(LocalAddressTest, NamesThisPc) {
  const std::string list = "10.0.0.5, 192.168.1.10";
  const struct {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},  {" 127.1.2.3 ", true}, {"LOCALHOST", true}, {"", true},
      {"   ", true},        {"10.0.0.5", true},    {" 192.168.1.10\t", true},
      {"192.168.1.1", false}, {"10.0.0.50", false}, {"example.org", false},
      {"10.0.0.5, 192.168.1.10", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_this_pc(c.address, list), c.local) << c.address;
  }
  // This text stands in the list's place when there are no adapters. It holds no address to match,
  // but localhost is still this PC.
  EXPECT_FALSE(names_this_pc("10.0.0.5", NO_NETWORK_ADAPTERS));
  EXPECT_TRUE(names_this_pc("localhost", NO_NETWORK_ADAPTERS));
}

// The host-name lookup's list (the fall-back of the interfaces' list).
TEST(LocalAddressTest, ListIsSortedAsTextWithoutLoopbackOrRepeats) {
  EXPECT_EQ(local_addresses_text({"192.168.1.9", "10.0.0.5", "127.0.1.1", "192.168.1.10",
                                  "10.0.0.5"}),
            "10.0.0.5, 192.168.1.10, 192.168.1.9");
  // When loopback addresses are all there is, nothing remains and the result is the same as for an
  // empty list.
  EXPECT_EQ(local_addresses_text({"127.0.0.1", "127.0.1.1"}), NO_NETWORK_ADAPTERS);
  EXPECT_EQ(local_addresses_text({}), NO_NETWORK_ADAPTERS);
  EXPECT_EQ(local_addresses_text({"172.16.0.2"}), "172.16.0.2");
}

}  // namespace
}  // namespace kv3
