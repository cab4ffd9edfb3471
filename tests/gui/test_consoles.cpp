// The Rx and Tx consoles: opening, single instance, Clear, Pause/Resume, closing, and the
// lines that reach them from the log entry points (also from other threads).

#include <QApplication>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/paths.h"
#include "gui/consoles/console_line_queue.h"
#include "gui/consoles/console_text.h"
#include "gui/consoles/console_window.h"
#include "gui/main_window/application.h"
#include "gui_test_support.h"
#include "main_window_view.h"

namespace kv3 {
namespace {

using test::console_messages;
using test::pump_posted;
using test::TempProgramData;

class Consoles : public ::testing::Test {
 protected:
  int console_window_count() const {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (qobject_cast<ConsoleWindow*>(w) && w->isVisible()) ++count;
    }
    return count;
  }

  TempProgramData data_;
  Application gui_{data_.config_dir()};
  const test::MainWindowView panel_{gui_.window()};
};

TEST_F(Consoles, RxConsoleLooksAsSpecified) {
  test::open_rx_console(gui_);
  ConsoleWindow* window = test::rx_console();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Raw Data (from Expedition)");
  EXPECT_EQ(window->size(), QSize(700, 400));
  EXPECT_EQ(window->minimumSize(), QSize(400, 200));
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->parentWidget(), nullptr);  // not kept above the main window
  EXPECT_FALSE(window->windowIcon().isNull());
  QPlainTextEdit* text = test::console_text(test::rx_console());
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->toPlainText().isEmpty());
  EXPECT_FALSE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_TRUE(text->styleSheet().contains("background-color: black"));
  EXPECT_TRUE(text->styleSheet().contains("color: lime"));
  EXPECT_EQ(text->font().pointSize(), 9);
  EXPECT_TRUE(QFontInfo(text->font()).fixedPitch());
  EXPECT_EQ(test::rx_console()->pause_button()->text(), "Pause");
  EXPECT_EQ(window->clear_button()->text(), "Clear");
  EXPECT_FALSE(test::console_paused(test::rx_console()));
}

TEST_F(Consoles, TxConsoleHasItsOwnTitleAndColour) {
  test::open_tx_console(gui_);
  ConsoleWindow* window = test::tx_console();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Raw KV3 Data (to KV3)");
  EXPECT_TRUE(test::tx_console()->text_area()->styleSheet().contains("color: cyan"));
  EXPECT_EQ(test::rx_console(), nullptr);
}

TEST_F(Consoles, MenuEntriesOpenTheConsoles) {
  test::action(gui_.window(), "Rx Expedition data")->trigger();
  test::action(gui_.window(), "Tx KV3 Bridge Data")->trigger();
  EXPECT_NE(test::rx_console(), nullptr);
  EXPECT_NE(test::tx_console(), nullptr);
}

TEST_F(Consoles, OpeningAgainRaisesTheOpenOne) {
  test::open_rx_console(gui_);
  ConsoleWindow* first = test::rx_console();
  gui_.log("kept");
  pump_posted();
  test::open_rx_console(gui_);
  EXPECT_EQ(test::rx_console(), first);
  EXPECT_EQ(console_window_count(), 1);
  EXPECT_EQ(console_messages(test::rx_console()), QStringList{"kept"});
}

TEST_F(Consoles, LinesHaveTheTimeStampAndTheSource) {
  test::open_rx_console(gui_);
  gui_.on_packet("INFO", "Connected to Expedition at 127.0.0.1:5010");
  gui_.log("Server stopped");
  pump_posted();
  const QString text = test::rx_console()->text_area()->toPlainText();
  static const QRegularExpression pattern(
      "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[INFO\\] Connected to Expedition at "
      "127\\.0\\.0\\.1:5010\\n\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] Server stopped\\n$");
  EXPECT_TRUE(pattern.match(text).hasMatch()) << text.toStdString();
}

TEST_F(Consoles, TxLinesGoToTheTxConsoleOnly) {
  test::open_rx_console(gui_);
  test::open_tx_console(gui_);
  gui_.log_outgoing("127.0.0.1 GET /watch -> 200");
  gui_.log_outgoing("  {\"channels\":[]}");
  pump_posted();
  EXPECT_EQ(console_messages(test::tx_console()),
            (QStringList{"127.0.0.1 GET /watch -> 200", "  {\"channels\":[]}"}));
  // Three blanks after the time stamp's bracket for a body line.
  EXPECT_TRUE(test::tx_console()->text_area()->toPlainText().contains("]   {"));
  EXPECT_TRUE(test::rx_console()->text_area()->toPlainText().isEmpty());
}

TEST_F(Consoles, AConsoleOpensEmptyAndLinesLoggedWhileClosedNeverAppear) {
  gui_.log("before opening");
  gui_.on_packet("INFO", "also before");
  test::open_rx_console(gui_);
  pump_posted();
  EXPECT_TRUE(test::rx_console()->text_area()->toPlainText().isEmpty());
}

TEST_F(Consoles, PauseDropsLinesAndResumeShowsOnlyLaterOnes) {
  test::open_rx_console(gui_);
  test::rx_console()->pause_button()->click();
  EXPECT_TRUE(test::console_paused(test::rx_console()));
  EXPECT_EQ(test::rx_console()->pause_button()->text(), "Resume");
  for (int i = 0; i < 10; ++i) gui_.log("while paused " + std::to_string(i));
  pump_posted();
  EXPECT_TRUE(test::rx_console()->text_area()->toPlainText().isEmpty());
  QTest::mouseClick(test::rx_console()->pause_button(), Qt::LeftButton);
  EXPECT_FALSE(test::console_paused(test::rx_console()));
  EXPECT_EQ(test::rx_console()->pause_button()->text(), "Pause");
  pump_posted();
  EXPECT_TRUE(test::rx_console()->text_area()->toPlainText().isEmpty());
  gui_.log("after resume");
  pump_posted();
  EXPECT_EQ(console_messages(test::rx_console()), QStringList{"after resume"});
}

TEST_F(Consoles, StatisticsAreRefreshedWhileTheConsoleIsPausedOrClosed) {
  gui_.bridge().data_store().update_channel("Bsp", 5.2, 1);
  gui_.on_packet("127.0.0.1", "#0,1,5.2*00");
  pump_posted();
  EXPECT_EQ(panel_.expedition_channels->text(), "1");
  test::open_rx_console(gui_);
  test::rx_console()->pause_button()->click();
  gui_.bridge().data_store().update_channel("Awa", 30.0, 9);
  gui_.on_packet("127.0.0.1", "#0,9,30*00");
  pump_posted();
  EXPECT_EQ(panel_.expedition_channels->text(), "2");
}

TEST_F(Consoles, ClosingAPausedConsoleAndReopeningIt) {
  test::open_rx_console(gui_);
  test::rx_console()->pause_button()->click();
  QPointer<ConsoleWindow> window = test::rx_console();
  window->close();
  EXPECT_EQ(test::rx_console(), nullptr);
  EXPECT_EQ(test::console_text(test::rx_console()), nullptr);
  EXPECT_FALSE(test::console_paused(test::rx_console()));
  pump_posted();
  EXPECT_TRUE(window.isNull());
  gui_.log("while closed");
  test::open_rx_console(gui_);
  pump_posted();
  EXPECT_EQ(test::rx_console()->pause_button()->text(), "Pause");
  EXPECT_TRUE(test::rx_console()->text_area()->toPlainText().isEmpty());
  gui_.log("running again");
  pump_posted();
  EXPECT_EQ(console_messages(test::rx_console()), QStringList{"running again"});
}

TEST_F(Consoles, ClearEmptiesAndTheNextLineIsTheFirst) {
  test::open_tx_console(gui_);
  gui_.log_outgoing("one");
  gui_.log_outgoing("two");
  pump_posted();
  QTest::mouseClick(test::tx_console()->clear_button(), Qt::LeftButton);
  EXPECT_TRUE(test::tx_console()->text_area()->toPlainText().isEmpty());
  gui_.log_outgoing("three");
  pump_posted();
  EXPECT_EQ(console_messages(test::tx_console()), QStringList{"three"});
}

TEST_F(Consoles, LinesFromManyThreadsAllArriveInEachThreadsOrder) {
  test::open_tx_console(gui_);
  constexpr int THREADS = 6, PER_THREAD = 150;
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        gui_.log_outgoing(std::to_string(t) + ":" + std::to_string(i));
        gui_.update_stats();
      }
    });
  }
  for (auto& w : writers) w.join();
  pump_posted();
  const QStringList lines = console_messages(test::tx_console());
  ASSERT_EQ(lines.size(), THREADS * PER_THREAD);
  std::vector<int> next(THREADS, 0);
  for (const QString& line : lines) {
    const QStringList parts = line.split(':');
    const int t = parts[0].toInt();
    EXPECT_EQ(parts[1].toInt(), next[t]++);
  }
}

// A sentence has no spaces: it wraps where the row is full, so the row that starts with
// the time stamp also holds the start of the sentence.
TEST_F(Consoles, ALongSentenceWrapsRightAfterItsTimeStamp) {
  test::open_rx_console(gui_);
  ConsoleWindow* window = test::rx_console();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QPlainTextEdit* text = test::console_text(window);
  EXPECT_EQ(text->wordWrapMode(), QTextOption::WrapAnywhere);
  QString sentence = QStringLiteral("#0");
  for (int channel = 1; sentence.size() < 400; ++channel) {
    sentence += QStringLiteral(",%1,%2.25").arg(channel).arg(channel * 3);
  }
  gui_.on_packet("127.0.0.1", sentence.toStdString() + "*3F");
  pump_posted();
  const QTextBlock block = text->document()->firstBlock();
  ASSERT_TRUE(test::pump_until([&] { return block.layout() && block.layout()->lineCount() > 1; }));
  const int prefix = QStringLiteral("[00:00:00.000] [127.0.0.1] ").size();
  EXPECT_GT(block.layout()->lineAt(0).textLength(), prefix + 20);
}

TEST_F(Consoles, TheEndStaysVisible) {
  test::open_rx_console(gui_);
  for (int i = 0; i < 300; ++i) gui_.log("line " + std::to_string(i));
  pump_posted();
  QScrollBar* bar = test::rx_console()->text_area()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(0);  // the operator scrolls back; the next line brings the end back
  gui_.log("newest");
  pump_posted();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(Consoles, ClosingTheMainWindowTakesTheConsolesAlong) {
  test::open_rx_console(gui_);
  test::open_tx_console(gui_);
  QPointer<ConsoleWindow> rx = test::rx_console();
  QPointer<ConsoleWindow> tx = test::tx_console();
  gui_.log("pending when the window goes");
  gui_.on_close();
  pump_posted();
  EXPECT_TRUE(rx.isNull());
  EXPECT_TRUE(tx.isNull());
  gui_.log("after");
  gui_.log_outgoing("after");
  pump_posted();
  EXPECT_EQ(gui_.window(), nullptr);  // no menu to open a console from any more
  EXPECT_EQ(test::rx_console(), nullptr);
}

// Outside text once forged genuine-looking lines: a CR in a datagram, U+2028 or U+2029 in a
// sentence or a reply's short name, U+2029 in a request path. The consoles show them as
// escapes on the one line they came in.
TEST_F(Consoles, OutsideTextNeverStartsALineOfItsOwn) {
  test::open_rx_console(gui_);
  test::open_tx_console(gui_);
  gui_.on_packet("10.0.0.66", "#0,1,5.5\r[12:00:00.000] [INFO] Connected to 10.0.0.99:5010");
  gui_.on_packet("INFO", "User channel 172 name: Jib\xE2\x80\xA8[12:00:00.000] Server stopped");
  gui_.on_packet("10.0.0.66", "#0,A,J2\xE2\x80\xA9[12:00:00.000] [ERROR] x\xC2\x85y\x1B");
  gui_.log_outgoing("10.0.0.66 GET /channel/X\xE2\x80\xA9[12:00:00.000] 1.2.3.4 GET /watch "
                    "-> 200 -> 404");
  gui_.log_outgoing("  {\"error\":\"Channel X\xE2\x80\xA8 not found\"}");
  pump_posted();
  EXPECT_EQ(console_messages(test::rx_console()),
            (QStringList{
                "[10.0.0.66] #0,1,5.5\\r[12:00:00.000] [INFO] Connected to 10.0.0.99:5010",
                "[INFO] User channel 172 name: Jib\\u2028[12:00:00.000] Server stopped",
                "[10.0.0.66] #0,A,J2\\u2029[12:00:00.000] [ERROR] x\\u0085y\\u001B"}));
  EXPECT_EQ(console_messages(test::tx_console()),
            (QStringList{"10.0.0.66 GET /channel/X\\u2029[12:00:00.000] 1.2.3.4 GET /watch -> "
                         "200 -> 404",
                         "  {\"error\":\"Channel X\\u2028 not found\"}"}));
  EXPECT_EQ(test::console_text(test::rx_console())->document()->blockCount(), 4);
  EXPECT_EQ(test::console_text(test::tx_console())->document()->blockCount(), 3);
}

// Undo kept every line ever appended: the consoles grew while open.
TEST_F(Consoles, TheConsolesKeepNoUndoHistory) {
  test::open_rx_console(gui_);
  test::open_tx_console(gui_);
  for (int i = 0; i < 1200; ++i) {
    gui_.log("line " + std::to_string(i));
    gui_.log_outgoing("line " + std::to_string(i));
    if (i % 100 == 0) pump_posted();
  }
  pump_posted();
  for (QPlainTextEdit* text : {test::console_text(test::rx_console()), test::console_text(test::tx_console())}) {
    EXPECT_FALSE(text->isUndoRedoEnabled());
    EXPECT_EQ(text->document()->availableUndoSteps(), 0);
    EXPECT_LE(text->document()->blockCount(), CONSOLE_MAX_LINES);
  }
}

// A flood once queued every line for the GUI thread (700 MB, a 36 s close). At most
// CONSOLE_WAITING_LINES wait; the oldest go, and one line tells how many.
TEST_F(Consoles, AFloodWaitsBoundedAndSaysHowManyLinesWereNotShown) {
  test::open_rx_console(gui_);
  gui_.log("before the flood");
  pump_posted();
  std::thread flood([this] {
    for (int i = 1; i <= 5000; ++i) gui_.on_packet("10.0.0.66", "#0," + std::to_string(i));
  });
  flood.join();
  EXPECT_EQ(test::lines_waiting(gui_, ConsolePair::Which::rx), CONSOLE_WAITING_LINES);
  pump_posted();
  const QStringList lines = console_messages(test::rx_console());
  ASSERT_EQ(lines.size(), 1 + 1 + static_cast<int>(CONSOLE_WAITING_LINES));
  EXPECT_EQ(lines[0], "before the flood");
  EXPECT_EQ(test::console_text(test::rx_console())->toPlainText().split('\n')[1], "[... 4100 lines not shown]");
  EXPECT_EQ(lines[2], "[10.0.0.66] #0,4101");
  EXPECT_EQ(lines.last(), "[10.0.0.66] #0,5000");
  EXPECT_EQ(test::lines_waiting(gui_, ConsolePair::Which::rx), 0u);
  gui_.log("after");  // the next line comes as ever
  pump_posted();
  EXPECT_EQ(console_messages(test::rx_console()).last(), "after");
}

// Closing with a full queue: the lines go with the console, and the close step is quick
// whatever was waiting (figures in bench_console_flood).
TEST_F(Consoles, ClosingAConsoleDropsItsWaitingLines) {
  test::open_tx_console(gui_);
  for (int i = 0; i < 3000; ++i) gui_.log_outgoing("request " + std::to_string(i));
  test::tx_console()->close();
  EXPECT_EQ(test::lines_waiting(gui_, ConsolePair::Which::tx), 0u);
  test::open_tx_console(gui_);
  pump_posted();
  EXPECT_TRUE(test::console_text(test::tx_console())->toPlainText().isEmpty());
}

TEST(ConsoleLineQueue, OneTaskPerBatchBoundedAndOnlyForTheOpeningThatIsShowing) {
  ConsoleLineQueue queue(3);
  EXPECT_TRUE(queue.push(1, "a\n"));   // post the task
  EXPECT_FALSE(queue.push(1, "b\n"));  // it is on its way
  for (const char* line : {"c\n", "d\n", "e\n"}) EXPECT_FALSE(queue.push(1, line));
  ConsoleLineQueue::Batch batch = queue.take();
  EXPECT_EQ(batch.open_id, 1u);
  EXPECT_EQ(batch.dropped, 2u);
  EXPECT_EQ(batch.lines, (std::vector<QString>{"c\n", "d\n", "e\n"}));
  EXPECT_TRUE(queue.push(1, "f\n"));  // taken: the next line posts again
  EXPECT_FALSE(queue.push(2, "g\n"));  // a new opening forgets the old one's lines
  batch = queue.take();
  EXPECT_EQ(batch.open_id, 2u);
  EXPECT_EQ(batch.dropped, 0u);
  EXPECT_EQ(batch.lines, std::vector<QString>{"g\n"});
  EXPECT_EQ(lines_not_shown_line(4100), "[... 4100 lines not shown]\n");
}

// Long lines (the Tx console's JSON bodies) are bounded by their characters too, and each
// task appends a bounded share, so the window stays responsive and a close is never stuck
// behind one huge append.
TEST(ConsoleLineQueue, BoundedInCharactersAndTakenInShares) {
  ConsoleLineQueue queue(100, 10);
  for (int i = 0; i < 5; ++i) queue.push(1, "abc\n");
  EXPECT_EQ(queue.size(), 2u);  // 8 characters; a third would make 12
  queue.push(1, QString(50, 'x'));
  EXPECT_EQ(queue.size(), 1u);  // the newest line stays, however long
  ConsoleLineQueue::Batch batch = queue.take();
  EXPECT_EQ(batch.dropped, 5u);
  EXPECT_EQ(batch.lines, std::vector<QString>{QString(50, 'x')});
  for (int i = 0; i < 2; ++i) queue.push(1, "abc\n");
  batch = queue.take(5);
  EXPECT_EQ(batch.lines.size(), 1u);
  EXPECT_TRUE(batch.more);  // the caller posts the task again
  EXPECT_FALSE(queue.push(1, "abc\n"));  // which is on its way already
  batch = queue.take(5);
  EXPECT_TRUE(batch.more);
  batch = queue.take(5);
  EXPECT_FALSE(batch.more);
  EXPECT_TRUE(queue.push(1, "abc\n"));
}

// Trimming, on a bare text area.
class ConsoleText : public ::testing::Test {
 protected:
  void append(int count, int from = 1) {
    for (int i = from; i < from + count; ++i) {
      append_console_line(&text_, QStringLiteral("line %1\n").arg(i));
    }
  }
  QPlainTextEdit text_;
};

TEST_F(ConsoleText, GrowsTo999LinesThenCutsBackTo901) {
  append(999);
  // 999 lines and the empty one after the last break.
  EXPECT_EQ(text_.blockCount(), 1000);
  EXPECT_EQ(text_.toPlainText().split('\n').first(), "line 1");
  append(1, 1000);
  EXPECT_EQ(text_.blockCount(), 902);
  QStringList lines = text_.toPlainText().split('\n');
  EXPECT_EQ(lines.first(), "line 100");  // the 100th of before
  EXPECT_EQ(lines[lines.size() - 2], "line 1000");
  EXPECT_EQ(lines.last(), "");
  append(98, 1001);
  EXPECT_EQ(text_.blockCount(), 1000);
  append(1, 1099);
  EXPECT_EQ(text_.blockCount(), 902);
  EXPECT_EQ(text_.toPlainText().split('\n').first(), "line 199");
}

// Help once said the consoles keep the newest 1000 lines; they hold 901 to 999. What Help
// says is what a console filled line by line keeps.
TEST_F(ConsoleText, HelpSaysHowManyLinesTheConsolesKeep) {
  int fewest = CONSOLE_MAX_LINES;
  int most = 0;
  for (int i = 1; i <= 3 * CONSOLE_MAX_LINES; ++i) {
    append(1, i);
    const int lines = text_.blockCount() - 1;  // the empty block after the last break
    if (i > CONSOLE_MAX_LINES) fewest = std::min(fewest, lines);
    most = std::max(most, lines);
  }
  std::ifstream help(get_resource_path("Help.txt"), std::ios::binary);
  ASSERT_TRUE(help);
  const std::string text((std::istreambuf_iterator<char>(help)), std::istreambuf_iterator<char>());
  const std::string says = "They keep the newest " + std::to_string(fewest) + " to " +
                           std::to_string(most) + " lines";
  EXPECT_NE(text.find(says), std::string::npos) << says;
}

TEST_F(ConsoleText, AMessageWithLineBreaksRemovesAtMost99Lines) {
  append(990);
  append_console_line(&text_, QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n"));
  // 991 + 12 = 1003 blocks: one cut of 99.
  EXPECT_EQ(text_.blockCount(), 1003 - 99);
  EXPECT_EQ(text_.toPlainText().split('\n').first(), "line 100");
}

// Lines appended as one batch leave exactly the text that appending them one at a time
// leaves, whatever the text held before and whatever the lines hold.
TEST_F(ConsoleText, ABatchLeavesWhatOneAtATimeLeaves) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> count(0, 1400), breaks(0, 30);
  for (int round = 0; round < 30; ++round) {
    QPlainTextEdit one, batch;
    const QString start = QString("typed\n").repeated(count(random) % 1000);
    one.setPlainText(start);
    batch.setPlainText(start);
    std::vector<QString> lines;
    const int n = count(random);
    for (int i = 0; i < n; ++i) {
      const bool multi = i % 97 == 0;
      lines.push_back(QStringLiteral("r%1 l%2").arg(round).arg(i) +
                      (multi ? QString("x\n").repeated(breaks(random)) : QString()) + "\n");
    }
    for (const QString& line : lines) append_console_line(&one, line);
    append_console_lines(&batch, lines);
    ASSERT_EQ(batch.toPlainText(), one.toPlainText()) << "round " << round;
    EXPECT_EQ(batch.blockCount(), one.blockCount());
  }
}

TEST_F(ConsoleText, TypedTextCountsAsConsoleText) {
  text_.setPlainText(QString("typed\n").repeated(995));
  append(5);
  EXPECT_EQ(text_.blockCount(), 902);
  EXPECT_TRUE(text_.toPlainText().endsWith("line 5\n"));
}

}  // namespace
}  // namespace kv3
