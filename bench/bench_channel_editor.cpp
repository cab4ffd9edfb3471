// The channel editor with the whole default table: opening it (every widget is made at
// once), one wheel notch with the repaint it causes, and a resize that relays the grid.
// Offscreen, on a temporary configuration folder seeded from the shipped table.

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include "files/channels_file.h"
#include "gui/dialogs/channel_editor_window.h"

namespace {

void roll(QWidget* over, int delta) {
  QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(over, &event);
}

// This run's configuration folder and catalogue (the benchmarks never save).
struct EditorFiles {
  std::filesystem::path config_dir;
  kv3::ChannelCatalogue catalogue;
};
EditorFiles& editor_files() {
  static EditorFiles files;
  return files;
}
kv3::ChannelFileOps editor_ops() {
  return kv3::channel_file_ops(editor_files().config_dir, editor_files().catalogue);
}

void BM_OpenDefaultTable(benchmark::State& state) {
  QWidget settings;
  settings.show();
  int rows = 0;
  for (auto _ : state) {
    auto* editor = kv3::ChannelEditorWindow::open(&settings, QString(), editor_ops());
    QApplication::processEvents();  // the first layout and paint
    rows = editor->shown_row_count();
    delete editor;
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_OpenDefaultTable)->Unit(benchmark::kMillisecond);

void BM_WheelNotchWithRepaint(benchmark::State& state) {
  QWidget settings;
  settings.show();
  auto* editor = kv3::ChannelEditorWindow::open(&settings, QString(), editor_ops());
  QScrollBar* bar = editor->canvas()->verticalScrollBar();
  int delta = -120;
  for (auto _ : state) {
    if (bar->value() == bar->maximum()) delta = 120;
    if (bar->value() == bar->minimum()) delta = -120;
    roll(editor, delta);
    benchmark::DoNotOptimize(editor->grab());
  }
  delete editor;
}
BENCHMARK(BM_WheelNotchWithRepaint)->Unit(benchmark::kMillisecond);

void BM_ResizeRelaysTheGrid(benchmark::State& state) {
  QWidget settings;
  settings.show();
  auto* editor = kv3::ChannelEditorWindow::open(&settings, QString(), editor_ops());
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    editor->resize(wide ? 600 : 350, wide ? 500 : 300);
    QApplication::processEvents();
    benchmark::DoNotOptimize(editor->grab());
  }
  delete editor;
}
BENCHMARK(BM_ResizeRelaysTheGrid)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir config_dir;
  editor_files().config_dir = config_dir.path().toStdString();
  editor_ops().reload();  // places the shipped table, as a first start does
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
