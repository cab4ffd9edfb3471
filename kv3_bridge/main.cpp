// Kestrova3 Bridge: bridges Expedition's TCP/UDP data to the Kestrova watch app.

#include <QApplication>

#include "gui/expedition_server_gui.h"

namespace kv3 {
// The program's version, shown by the About window.
inline constexpr const char* VERSION = "1.9.1";
}  // namespace kv3

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrova3 Bridge"));
  QApplication::setApplicationVersion(QString::fromLatin1(kv3::VERSION));
  return kv3::run_main_window();
}
