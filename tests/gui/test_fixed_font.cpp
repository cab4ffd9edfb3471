// The consoles' and text windows' face: the wanted family when the machine has it, and a
// fixed-pitch face whatever fonts are installed when it has not. The build also runs this
// file under a font configuration that maps "monospace" to a sans face, as some font sets do.

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include "dialog_test_support.h"
#include "gui/consoles/fixed_font.h"

namespace kv3 {
namespace {

bool machine_has_a_fixed_pitch_face() {
  for (const QString& family : QFontDatabase::families()) {
    if (QFontDatabase::isFixedPitch(family)) return true;
  }
  return false;
}

TEST(FixedFont, AFamilyThisMachineLacksFallsBackToAFixedPitchFace) {
  if (!machine_has_a_fixed_pitch_face()) GTEST_SKIP() << "no fixed-pitch font installed";
  for (const int points : {9, 10}) {
    const QFont font = fixed_pitch_font(QStringLiteral("Kv3 No Such Family"), points);
    EXPECT_EQ(font.pointSize(), points);
    EXPECT_TRUE(QFontInfo(font).fixedPitch()) << QFontInfo(font).family().toStdString();
  }
}

TEST(FixedFont, AnInstalledFamilyIsTakenAsItIs) {
  QString installed;
  for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
    if (QFontDatabase::isFixedPitch(family)) {
      installed = family;
      break;
    }
  }
  if (installed.isEmpty()) GTEST_SKIP() << "no fixed-pitch font installed";
  const QFont font = fixed_pitch_font(installed, 9);
  EXPECT_EQ(QFontInfo(font).family(), installed);
  EXPECT_EQ(font.pointSize(), 9);
}

}  // namespace
}  // namespace kv3
