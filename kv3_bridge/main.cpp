// Kestrova3 Bridge: bridges Expedition's TCP/UDP data to the Kestrova watch app.

#include <QApplication>

#include "files/paths.h"
#include "gui/main_window/application.h"
#include "kv3_version.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrova3 Bridge"));
  QApplication::setApplicationVersion(QString::fromLatin1(kv3::VERSION));
  // Names the installed menu entry, so desktops show its name and icon for the window.
  QApplication::setDesktopFileName(QStringLiteral("com.norrowmarine.Kestrova3Bridge"));
  // The configuration folder by the PROGRAMDATA rule, formed once for the whole run.
  return kv3::run_main_window(kv3::get_config_dir());
}
