/*
 * Picks a font in three steps and checks each one against what Qt really resolves, since Qt
 * silently puts another family in place of one that is missing.
 */
#include "gui/consoles/fixed_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>

namespace kv3 {
namespace {

bool is_family(const QFont& font, const QString& family) {
  return QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0;
}

}  // namespace

QFont fixed_pitch_font(const QString& family, int points) {
  QFont wanted(family, points);
  if (is_family(wanted, family)) return wanted;

  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  fixed.setPointSize(points);
  if (QFontInfo(fixed).fixedPitch()) return fixed;

  // Latin families only, each checked twice: the family in the database, then the font as resolved
  // at this size.
  for (const QString& candidate : QFontDatabase::families(QFontDatabase::Latin)) {
    if (!QFontDatabase::isFixedPitch(candidate)) continue;
    QFont font(candidate, points);
    font.setStyleHint(QFont::Monospace);
    if (QFontInfo(font).fixedPitch()) return font;
  }
  return fixed;  // no fixed-pitch face at all: the system's choice
}

}  // namespace kv3
