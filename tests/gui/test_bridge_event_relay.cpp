// The Bridge's events on their way to the GUI thread: order, the console gates checked on
// the calling thread, the bounded queues and coalesced refreshes, and a receiver that goes
// while threads still report.

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gui/main_window/bridge_event_relay.h"
#include "gui_test_support.h"

namespace kv3 {
namespace {

using test::pump_posted;

struct Received {
  std::vector<QString> rx, tx;
  std::vector<std::uint64_t> rx_openings;  // of each batch taken
  int statistics = 0;
  bool on_gui_thread = true;
};

// Connects a receiver the way the window does: queued, onto the GUI thread, taking what
// waits in the gates' queues.
std::unique_ptr<QObject> receive(BridgeEventRelay& relay, ConsoleGate& rx, ConsoleGate& tx,
                                 Received& into) {
  auto receiver = std::make_unique<QObject>();
  const auto gui_thread = std::this_thread::get_id();
  auto note_thread = [&into, gui_thread] {
    into.on_gui_thread = into.on_gui_thread && std::this_thread::get_id() == gui_thread;
  };
  auto take_all = [](ConsoleGate& gate, std::vector<QString>& lines,
                     std::vector<std::uint64_t>* openings) {
    for (bool more = true; more;) {
      ConsoleLineQueue::Batch batch = gate.waiting.take();
      if (openings) openings->push_back(batch.open_id);
      lines.insert(lines.end(), batch.lines.begin(), batch.lines.end());
      more = batch.more;
    }
  };
  QObject::connect(
      &relay, &BridgeEventRelay::rx_lines_waiting, receiver.get(),
      [&into, &rx, note_thread, take_all] {
        note_thread();
        take_all(rx, into.rx, &into.rx_openings);
      },
      Qt::QueuedConnection);
  QObject::connect(
      &relay, &BridgeEventRelay::tx_lines_waiting, receiver.get(),
      [&into, &tx, note_thread, take_all] {
        note_thread();
        take_all(tx, into.tx, nullptr);
      },
      Qt::QueuedConnection);
  QObject::connect(
      &relay, &BridgeEventRelay::statistics_due, receiver.get(),
      [&into, &relay, note_thread] {
        note_thread();
        relay.statistics_taken();
        ++into.statistics;
      },
      Qt::QueuedConnection);
  return receiver;
}

QString message_of(const QString& line) {  // "[HH:MM:SS.mmm] message\n"
  return line.mid(15).chopped(1);
}

TEST(BridgeEventRelay, EventsFromAnotherThreadArriveOnTheGuiThreadInOrder) {
  ConsoleGate rx, tx;
  rx.opening = 1;
  tx.opening = 2;
  BridgeEventRelay relay(rx, tx);
  Received received;
  const auto receiver = receive(relay, rx, tx, received);
  std::thread bridge_thread([&] {
    for (int i = 0; i < 100; ++i) {
      relay.link_report("127.0.0.1", std::to_string(i));
      relay.statistics_changed();
    }
    relay.log_line("Server stopped");
    relay.request_line("127.0.0.1 GET /watch -> 200");
  });
  bridge_thread.join();
  EXPECT_TRUE(received.rx.empty());  // nothing runs until the loop does
  pump_posted();
  ASSERT_EQ(received.rx.size(), 101u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(message_of(received.rx[i]), "[127.0.0.1] " + QString::number(i));
  }
  EXPECT_EQ(message_of(received.rx[100]), "Server stopped");
  ASSERT_EQ(received.tx.size(), 1u);
  EXPECT_EQ(message_of(received.tx[0]), "127.0.0.1 GET /watch -> 200");
  // One refresh waits at a time: it reads the figures of the moment it runs.
  EXPECT_EQ(received.statistics, 1);
  EXPECT_TRUE(received.on_gui_thread);
}

TEST(BridgeEventRelay, ALineForAClosedOrPausedConsoleIsDroppedAtOnce) {
  ConsoleGate rx, tx;  // both closed
  BridgeEventRelay relay(rx, tx);
  Received received;
  const auto receiver = receive(relay, rx, tx, received);
  relay.log_line("closed");
  relay.request_line("closed");
  rx.opening = 7;
  rx.paused = true;
  relay.log_line("paused");
  // Opened or resumed later: what was dropped stays dropped; statistics always pass.
  tx.opening = 8;
  rx.paused = false;
  relay.statistics_changed();
  pump_posted();
  EXPECT_TRUE(received.rx.empty());
  EXPECT_TRUE(received.tx.empty());
  EXPECT_EQ(received.statistics, 1);
}

// The watch API builds its lines only while the Tx console would show them.
TEST(BridgeEventRelay, RequestLinesAreWantedOnlyWhileTheTxConsoleIsOpenAndRunning) {
  ConsoleGate rx, tx;
  const BridgeEventRelay relay(rx, tx);
  EXPECT_FALSE(relay.shows_request_lines());  // closed
  rx.opening = 1;
  EXPECT_FALSE(relay.shows_request_lines());  // the Rx console does not count
  tx.opening = 2;
  EXPECT_TRUE(relay.shows_request_lines());
  tx.paused = true;
  EXPECT_FALSE(relay.shows_request_lines());
  tx.paused = false;
  tx.opening = 0;
  EXPECT_FALSE(relay.shows_request_lines());
}

// The lines wait marked with their console's opening; a line of an earlier opening never
// reaches a window opened after it. Outside text cannot start a line of its own.
TEST(BridgeEventRelay, TheOpeningTravelsWithTheLinesAndControlsAreEscaped) {
  ConsoleGate rx, tx;
  rx.opening = 3;
  BridgeEventRelay relay(rx, tx);
  Received received;
  const auto receiver = receive(relay, rx, tx, received);
  relay.log_line("for the third opening");
  rx.opening = 4;  // closed and opened again before the line arrives
  relay.link_report("10.0.0.66", "#0,1,5.5\r[12:00:00.000] Server stopped");
  pump_posted();
  EXPECT_EQ(received.rx_openings, (std::vector<std::uint64_t>{4}));
  ASSERT_EQ(received.rx.size(), 1u);
  EXPECT_EQ(message_of(received.rx[0]), "[10.0.0.66] #0,1,5.5\\r[12:00:00.000] Server stopped");
}

// Received text shows its backslashes doubled, so "\\r" never reads as a carriage return;
// the program's own lines and the link's events keep theirs (a Windows path reads as it is).
TEST(BridgeEventRelay, OnlyReceivedTextHasItsBackslashesDoubled) {
  ConsoleGate rx, tx;
  rx.opening = 1;
  tx.opening = 1;
  BridgeEventRelay relay(rx, tx);
  Received received;
  const auto receiver = receive(relay, rx, tx, received);
  relay.log_line("ERROR: C:\\ProgramData\\channels.xml could not be read");
  relay.link_report("ERROR", "Send failed: C:\\x");
  relay.link_report("10.0.0.66", "#0,1,5\\r");
  relay.request_line("10.0.0.5 GET /channel/a\\r -> 404");
  pump_posted();
  ASSERT_EQ(received.rx.size(), 3u);
  EXPECT_EQ(message_of(received.rx[0]), "ERROR: C:\\ProgramData\\channels.xml could not be read");
  EXPECT_EQ(message_of(received.rx[1]), "[ERROR] Send failed: C:\\x");
  EXPECT_EQ(message_of(received.rx[2]), "[10.0.0.66] #0,1,5\\\\r");
  ASSERT_EQ(received.tx.size(), 1u);
  EXPECT_EQ(message_of(received.tx[0]), "10.0.0.5 GET /channel/a\\\\r -> 404");
}

TEST(BridgeEventRelay, AReceiverThatGoesWhileThreadsReportDropsTheRest) {
  for (int round = 0; round < 20; ++round) {
    ConsoleGate rx, tx;
    rx.opening = 1;
    BridgeEventRelay relay(rx, tx);
    Received received;
    auto receiver = receive(relay, rx, tx, received);
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 3000 && go; ++i) {
          relay.link_report("INFO", "x");
          relay.statistics_changed();
        }
      });
    }
    pump_posted();
    receiver.reset();
    const std::size_t after = received.rx.size();
    pump_posted();
    EXPECT_EQ(received.rx.size(), after);
    go = false;
    for (auto& t : threads) t.join();
  }
}

}  // namespace
}  // namespace kv3
