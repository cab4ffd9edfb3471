#pragma once
// The fixed-pitch face of the data consoles and the Help and EULA windows, chosen so that
// it does not hang on which fonts a machine happens to have. GUI thread only.

#include <QFont>
#include <QString>

namespace kv3 {

// `family` at `points` when this machine has that very family. Otherwise the system's fixed
// font (style hint Monospace) at `points`; and when that still comes out proportional (some
// font sets map "monospace" to a sans face), the first installed fixed-pitch family.
QFont fixed_pitch_font(const QString& family, int points);

}  // namespace kv3
