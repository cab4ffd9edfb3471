// Help and EULA text windows: reading the file (missing, not UTF-8, line ends), the error
// boxes, and the window itself.

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "files/paths.h"
#include "gui/dialogs/resource_text.h"
#include "gui/dialogs/text_window.h"
#include "support/temp_dir.h"

namespace kv3 {
namespace {

using test::MessageBoxRecorder;

// Checks how a text file is read for display and how the result reaches the operator as a window
// or an error box. The ResourceText tests write raw bytes to a temporary folder and look at the
// reader's result, which holds either the text or an error. The TextWindowTest tests go through
// the functions that open windows, with a recorder taking the message boxes, so a failed open
// shows as a null pointer and a recorded box. read_ok gives an empty string after a failure, but
// its EXPECT has then already failed the test, so a truly empty file is not confused with an
// error.
QString read_ok(const std::filesystem::path& path) {
  const ResourceTextResult result = read_text_for_display(path);
  EXPECT_TRUE(std::holds_alternative<QString>(result));
  return std::holds_alternative<QString>(result) ? std::get<QString>(result) : QString();
}

TEST(ResourceText, EveryKindOfLineEndBecomesOneBreak) {
  test::TempDir dir;
  const auto path = dir.path() / "Help.txt";
  // The pair "\r\n" has to count as one break: "four\r\n\r\nsix" gives one empty line between the
  // words, where counting each character would give three.
  test::write_text_file(path, "one\r\ntwo\rthree\nfour\r\n\r\nsix");
  EXPECT_EQ(read_ok(path), "one\ntwo\nthree\nfour\n\nsix");
}

TEST(ResourceText, Utf8TextAndAByteOrderMark) {
  test::TempDir dir;
  const auto path = dir.path() / "EULA.txt";
  test::write_text_file(path, "\xEF\xBB\xBF" "© Norrow Marine ⛵ – 10°");
  EXPECT_EQ(read_ok(path), QString::fromUtf8("© Norrow Marine ⛵ – 10°"));
  // An empty file is a success with empty text, not an error.
  test::write_text_file(path, "");
  EXPECT_EQ(read_ok(path), "");
}

TEST(ResourceText, BytesThatAreNotUtf8AreAnError) {
  test::TempDir dir;
  const auto path = dir.path() / "Help.txt";
  struct Case {
    std::string bytes;
    QString message;
  };
  // The position is the zero-based offset of the first byte of the bad sequence, not of the byte
  // where decoding gave up. In the last case bytes 0 to 2 form a whole character and the cut-off
  // one starts at 3. C0 AF (an overlong form) and ED A0 80 (a surrogate) have the right bit
  // patterns, yet UTF-8 forbids them.
  for (const Case& c : std::vector<Case>{
           {"abc\xFF", "the text is not valid UTF-8 (byte 0xFF at position 3)"},
           {"\xC3", "the text is not valid UTF-8 (byte 0xC3 at position 0)"},
           {"ok \xC0\xAF", "the text is not valid UTF-8 (byte 0xC0 at position 3)"},
           {"\xED\xA0\x80", "the text is not valid UTF-8 (byte 0xED at position 0)"},
           {"\xE2\x9B\xB5\xE2\x9B", "the text is not valid UTF-8 (byte 0xE2 at position 3)"}}) {
    test::write_text_file(path, c.bytes);
    const ResourceTextResult result = read_text_for_display(path);
    ASSERT_TRUE(std::holds_alternative<ResourceTextError>(result));
    // The file exists, so the error must not be flagged as missing: that flag separates "not
    // found" from "could not read".
    EXPECT_FALSE(std::get<ResourceTextError>(result).missing);
    EXPECT_EQ(std::get<ResourceTextError>(result).message, c.message);
  }
}

TEST(ResourceText, MissingFileAndFolder) {
  test::TempDir dir;
  const ResourceTextResult missing = read_text_for_display(dir.path() / "Help.txt");
  ASSERT_TRUE(std::holds_alternative<ResourceTextError>(missing));
  EXPECT_TRUE(std::get<ResourceTextError>(missing).missing);
  // A folder exists at its path but cannot be read as text, so it is an error without the missing
  // flag.
  const ResourceTextResult folder = read_text_for_display(dir.path());
  ASSERT_TRUE(std::holds_alternative<ResourceTextError>(folder));
  EXPECT_FALSE(std::get<ResourceTextError>(folder).missing);
}

// Members are destroyed in reverse order, so main_window_ goes first and takes any text window
// still open with it, while the recorder and the folder still exist.
class TextWindowTest : public ::testing::Test {
 protected:
  // Returns null when the bytes cannot be decoded. The caller does not own the window: it deletes
  // itself when closed, which is why the tests hold it in a QPointer.
  TextWindow* show_help(const std::string& bytes) {
    test::write_text_file(dir_.path() / "Help.txt", bytes);
    return show_text_file(&main_window_, dir_.path() / "Help.txt", "Help.txt", "Help", "Help",
                          QString());
  }

  test::TempDir dir_;
  MessageBoxRecorder boxes_;
  QWidget main_window_;
};

TEST_F(TextWindowTest, ShowsTheFileReadOnlyAndWrapped) {
  QPointer<TextWindow> window = show_help("Line one\r\nLine two\r\n");
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(boxes_.boxes.empty());
  EXPECT_EQ(window->windowTitle(), "Help");
  EXPECT_EQ(window->size(), QSize(600, 500));
  EXPECT_EQ(window->minimumSize(), QSize(400, 300));
  EXPECT_EQ(window->windowModality(), Qt::NonModal);
  QPlainTextEdit* text = window->text_area();
  EXPECT_EQ(text->toPlainText(), "Line one\nLine two\n");
  EXPECT_FALSE(text->toPlainText().contains('\r'));
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(text->font().pointSize(), 10);
  // QFontInfo describes the font the system really matched, where QFont would only repeat what was
  // asked for.
  EXPECT_TRUE(QFontInfo(text->font()).fixedPitch());
  EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  QTest::keyClicks(text, "typed");
  EXPECT_EQ(text->toPlainText(), "Line one\nLine two\n");  // typing changes nothing

  window->findChild<QPushButton*>()->click();
  // The QPointer turns null once the window is destroyed; qWaitFor runs the event loop meanwhile,
  // so a deferred deletion can take place.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, 1000));
}

TEST_F(TextWindowTest, EveryCallOpensAnotherWindowThatGoesWithTheMainWindow) {
  QPointer<TextWindow> first = show_help("a");
  QPointer<TextWindow> second = show_help("a");
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  EXPECT_NE(first.data(), second.data());
  // Not child windows of the main window (so not kept above it), yet destroyed with it.
  EXPECT_EQ(first->parentWidget(), nullptr);
  // A window without a parent would otherwise count for Qt's quit on last window closed, and an
  // open help text could keep the program running after the main window is gone.
  EXPECT_FALSE(first->testAttribute(Qt::WA_QuitOnClose));
  {
    auto* other_main = new QWidget;
    QPointer<TextWindow> third = show_text_file(other_main, dir_.path() / "Help.txt",
                                                "Help.txt", "Help", "Help", QString());
    delete other_main;
    // No events run between the delete and this check, so the text window has to be destroyed
    // directly with its main window; a deferred deletion would fail here.
    EXPECT_TRUE(third.isNull());
  }
  first->close();
  second->close();
}

TEST_F(TextWindowTest, MissingFilesHaveTheirOwnTexts) {
  // The resource folder of the tests has neither file under these names.
  EXPECT_EQ(show_text_file(&main_window_, dir_.path() / "Help.txt", "Help.txt", "Help", "Help",
                           QString()),
            nullptr);
  EXPECT_EQ(show_text_file(&main_window_, dir_.path() / "EULA.txt", "EULA.txt",
                           "End User License Agreement", "EULA", QString()),
            nullptr);
  // The checks below index both boxes, so the count has to stop the test if it is wrong.
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  for (const auto& box : boxes_.boxes) {
    EXPECT_EQ(box.kind, BoxKind::error);
    EXPECT_EQ(box.parent, &main_window_);
    EXPECT_EQ(box.title, "Error");
  }
  EXPECT_EQ(boxes_.boxes[0].text, "Help.txt file not found.");
  EXPECT_EQ(boxes_.boxes[1].text, "EULA.txt file not found.");
}

TEST_F(TextWindowTest, UndecodableFilesGiveTheReadError) {
  EXPECT_EQ(show_help("Hi \xFF there"), nullptr);
  test::write_text_file(dir_.path() / "EULA.txt", "\xFE");
  EXPECT_EQ(show_text_file(&main_window_, dir_.path() / "EULA.txt", "EULA.txt",
                           "End User License Agreement", "EULA", QString()),
            nullptr);
  ASSERT_EQ(boxes_.boxes.size(), 2u);
  EXPECT_EQ(boxes_.boxes[0].title, "Error");
  // The box joins the short name ("Help", "EULA") with the reader's own message, whereas the
  // not-found text uses the file name. "Hi " takes bytes 0 to 2, hence position 3.
  EXPECT_EQ(boxes_.boxes[0].text,
            "Could not read Help file: the text is not valid UTF-8 (byte 0xFF at position 3)");
  EXPECT_EQ(boxes_.boxes[1].text,
            "Could not read EULA file: the text is not valid UTF-8 (byte 0xFE at position 0)");
}

TEST_F(TextWindowTest, TheShippedFilesOpenUnderTheirTitles) {
  // Help.txt and EULA.txt of the resource folder, when the build has copied them there.
  QPointer<TextWindow> help = open_help_file(&main_window_, QString());
  QPointer<TextWindow> eula = open_eula_file(&main_window_, QString());
  // A file that is not there is accepted, but no other box is: a shipped file with invalid UTF-8
  // would give a read error and fail here.
  for (const auto& box : boxes_.boxes) {
    EXPECT_TRUE(box.text == "Help.txt file not found." || box.text == "EULA.txt file not found.")
        << box.text.toStdString();
  }
  if (help) {
    EXPECT_EQ(help->windowTitle(), "Help");
  }
  if (eula) {
    EXPECT_EQ(eula->windowTitle(), "End User License Agreement");
  }
  if (help) help->close();
  if (eula) eula->close();
}

// The shipped texts hold one line per paragraph, so the window's word wrap lays them out;
// a heading's underline stays one row even at the window's minimum size.
TEST_F(TextWindowTest, TheShippedTextsLetTheWindowWrapThem) {
  for (const char* file : {"Help.txt", "EULA.txt"}) {
    SCOPED_TRACE(file);
    const auto path = get_resource_path(file);
    const ResourceTextResult text = read_text_for_display(path);
    // GTEST_SKIP returns from the whole test, not just from this pass of the loop.
    if (!std::holds_alternative<QString>(text)) GTEST_SKIP() << "not copied beside the tests";
    const QStringList lines = std::get<QString>(text).split(QLatin1Char('\n'));
    // Starts at 1 because each line is compared with the one before. Counted from one, lines[i -
    // 1] is line i, the number the message gives.
    for (int i = 1; i < lines.size(); ++i) {
      const QString next = lines[i].trimmed();
      // A line that goes on in the next one, in lower case, was broken by hand.
      EXPECT_FALSE(!lines[i - 1].trimmed().isEmpty() && !next.isEmpty() && next[0].isLower())
          << "line " << i << ": " << lines[i - 1].toStdString();
    }

    QPointer<TextWindow> window =
        show_text_window(&main_window_, QString::fromUtf8(file), std::get<QString>(text), QString());
    window->resize(window->minimumSize());
    // The viewport has its real width only after the window is shown and laid out, so measuring
    // earlier could use a stale size.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();
    QPlainTextEdit* area = window->text_area();
    // The viewport already leaves out the scroll bar; the document margin is taken off on both
    // sides. A viewport of 380 with a margin of 4 leaves 372.
    const qreal room = area->viewport()->width() - 2 * area->document()->documentMargin();
    // Matches a line made wholly of "=" or wholly of "-"; a mix or an empty line does not match.
    static const QRegularExpression underline(QStringLiteral("^(=+|-+)$"));
    for (const QString& line : lines) {
      if (!underline.match(line).hasMatch()) continue;
      EXPECT_LE(QFontMetricsF(area->font()).horizontalAdvance(line), room)
          << line.size() << " characters";
    }
    window->close();
  }
}

}  // namespace
}  // namespace kv3
