// Draws every secondary window offscreen and saves each as a PNG, so they can be looked at
// beside their layouts: the Settings window, the channel editor over the default table,
// the Help and EULA windows at their default and minimum sizes, the About window with and
// without its logo, the boxes of the MagVar guard and the firewall tool, and the main window
// itself with its two consoles. Runs on a temporary configuration folder.

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "catalogue/expedition_channels.h"
#include "files/channels_file.h"
#include "files/paths.h"
#include "gui/dialogs/about_window.h"
#include "gui/dialogs/firewall_tool.h"
#include "gui/dialogs/message_boxes.h"
#include "gui/dialogs/settings_window.h"
#include "gui/dialogs/text_window.h"
#include "gui/main_window/application.h"
#include "kv3_version.h"
#include "store/data_store.h"

namespace {

QString output_folder;
int failures = 0;

void save(QWidget* window, const QString& name) {
  window->show();
  QApplication::processEvents();
  const QString path = QDir(output_folder).filePath(name + ".png");
  if (!window->grab().save(path)) {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    ++failures;
    return;
  }
  std::printf("%s (%dx%d)\n", qPrintable(path), window->width(), window->height());
}

// Draws each box as a real QMessageBox would look, and answers "no".
class GrabbingBoxes final : public kv3::MessageBoxes {
 public:
  bool show(const kv3::MessageBoxRequest& r) override {
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question};
    QMessageBox box(
        icons[static_cast<int>(r.kind)], r.title, r.text,
        r.kind == kv3::BoxKind::question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    save(&box, next_name);
    return false;
  }
  QString next_name = QStringLiteral("box");
};

void settings_and_editor(QWidget* main_window, GrabbingBoxes& boxes,
                         const std::filesystem::path& config_dir) {
  kv3::UnitSettingsValues values;
  values.use_boatlengths_var.set(true);
  kv3::ChannelCatalogue catalogue;
  const kv3::ChannelFileOps channel_files = kv3::channel_file_ops(config_dir, catalogue);
  channel_files.reload();  // places the default table, as a first start does
  kv3::ExpeditionDataStore store{catalogue};
  store.update_channel("MagVar", 12.5, kv3::MAGVAR_CHANNEL);
  store.update_channel("Depth (m)", 10.0, 17);
  {
    auto* settings =
        new kv3::SettingsWindow(main_window, values, store, QString(), channel_files);
    save(settings, "settings");
    settings->open_channel_editor();
    if (auto* editor = settings->channel_editor()) {
      save(editor, "channel_editor");
      editor->resize(520, 420);
      save(editor, "channel_editor_wide");
      editor->close();
    } else {
      ++failures;
    }
    settings->close();
  }
  kv3::UnitSettingsValues bare;
  kv3::ExpeditionDataStore empty_store{catalogue};
  auto* settings =
      new kv3::SettingsWindow(main_window, bare, empty_store, QString(), channel_files);
  save(settings, "settings_no_data");
  boxes.next_name = QStringLiteral("no_magvar_box");
  settings->findChildren<QCheckBox*>().at(1)->click();  // "Convert to True"
  settings->close();
  QApplication::processEvents();
}

void text_and_about(QWidget* main_window, GrabbingBoxes& boxes) {
  const QString icon =
      QString::fromStdString(kv3::get_resource_path("assets/icon-192.ico").string());
  boxes.next_name = QStringLiteral("help_error");
  kv3::TextWindow* help = kv3::open_help_file(main_window, icon);
  boxes.next_name = QStringLiteral("eula_error");
  kv3::TextWindow* eula = kv3::open_eula_file(main_window, icon);
  // Without the shipped files, a sample text still shows the window's layout.
  const QString sample = QStringLiteral(
      "Kestrova3 Bridge\r\n\r\nA sample text with CR LF line ends and a line long enough to "
      "show that the window wraps its lines at word boundaries rather than cutting words.\r\n");
  if (!help) help = kv3::show_text_window(main_window, "Help", sample, icon);
  if (!eula) eula = kv3::show_text_window(main_window, "End User License Agreement", sample, icon);
  save(help, "help");
  save(eula, "eula");
  // The texts wrap to the window: also at its smallest.
  help->resize(help->minimumSize());
  eula->resize(eula->minimumSize());
  save(help, "help_min");
  save(eula, "eula_min");
  help->close();
  eula->close();
  const QImage photo(
      QString::fromStdString(kv3::get_resource_path("assets/icon-512.png").string()));
  if (photo.isNull()) ++failures;
  for (const auto& [image, name] :
       {std::pair{photo, "about"}, std::pair{QImage(), "about_no_logo"}}) {
    auto* about = kv3::show_about_window(main_window, kv3::VERSION, image, icon, [] {});
    save(about, name);
    about->close();
  }
}

void firewall(QWidget* main_window, GrabbingBoxes& boxes) {
  kv3::NetworkValues network;
  network.exp_protocol_var.set("UDP");
  boxes.next_name = QStringLiteral("firewall_question");
  kv3::configure_firewall(main_window, network);
  network.api_port_var.set("50 01");
  boxes.next_name = QStringLiteral("firewall_port_error");
  kv3::configure_firewall(main_window, network);
  // The answer "yes" reaches the shell layer (which reports what this platform lacks).
  struct YesBoxes final : kv3::MessageBoxes {
    GrabbingBoxes* grab;
    bool show(const kv3::MessageBoxRequest& r) override {
      if (r.kind == kv3::BoxKind::question) return true;
      grab->next_name = QStringLiteral("firewall_result");
      return grab->show(r);
    }
  } yes;
  yes.grab = &boxes;
  kv3::set_message_boxes(&yes);
  network.api_port_var.set("5001");
  kv3::configure_firewall(main_window, network);
  kv3::set_message_boxes(&boxes);
}

// The main window as a first start shows it, its menu and its two consoles.
void shoot_main_window(const std::filesystem::path& config_dir) {
  kv3::Application gui(config_dir);
  QMainWindow* window = gui.window();
  save(window, "main_window");
  for (QAction* entry : window->findChildren<QAction*>()) {
    if (entry->text() == "Rx Expedition data" || entry->text() == "Tx KV3 Bridge Data") entry->trigger();
  }
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle().startsWith("Raw KV3")) save(widget, "tx_console");
    if (widget->isVisible() && widget->windowTitle().startsWith("Raw Data")) save(widget, "rx_console");
  }
  gui.on_close();
  QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  // An option is never taken for the folder ("--help" once became a folder of pictures).
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)
               ? 0
               : 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  output_folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(output_folder);
  QTemporaryDir config_dir;

  GrabbingBoxes boxes;
  kv3::set_message_boxes(&boxes);
  QWidget main_window;
  main_window.setWindowTitle("Kestrova3 Bridge");
  main_window.setGeometry(100, 100, 325, 445);
  main_window.show();

  settings_and_editor(&main_window, boxes, config_dir.path().toStdString());
  text_and_about(&main_window, boxes);
  firewall(&main_window, boxes);
  main_window.hide();
  shoot_main_window(std::filesystem::path(config_dir.path().toStdString()) / "main");
  kv3::set_message_boxes(nullptr);
  return failures == 0 ? 0 : 1;
}
