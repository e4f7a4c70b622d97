// Response times of the real window on a large dictionary: the main window
// with the data module over TERMAVEG_BENCH_DICTIONARY/db.abs (bash
// bench/dicbuild_large.sh --keep DIR makes 50000 articles), on Qt's
// offscreen platform.
//
//   key/down       a Down key in the index, to the next article loaded and
//                  the view painted;
//   search/<text>  Enter in the search edit, to the result list filled, the
//                  first article loaded with its found words marked, and the
//                  view painted.
//
// The handlers run synchronously on the key; the timing covers the key's
// delivery, the handler and a synchronous repaint of the view.
//
//   QT_QPA_PLATFORM=offscreen TERMAVEG_BENCH_DICTIONARY=DIR bench_window_response
//       --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/dbl_click_rich_edit.h"
#include "app/main_window.h"
#include "app/qel_rz_list_box.h"
#include "dictionary/data_module.h"

namespace {

std::string DictionaryDir() {
  const char* dir = getenv("TERMAVEG_BENCH_DICTIONARY");
  return dir ? dir : "";
}

struct TWindow {
  TWindow() : dm(DictionaryDir()), window(dm, programFolder.filePath(QStringLiteral("termaveg"))) {
    window.show();
    QApplication::processEvents();
    if (!QTest::qWaitForWindowExposed(&window)) std::fprintf(stderr, "the window was never exposed\n");
  }
  QTemporaryDir programFolder;  // where its ini.ini goes
  TDM dm;
  TfrmMain window;
};

TWindow& Window() {
  static TWindow* window = new TWindow;
  return *window;
}

void BM_KeyDownInTheIndex(benchmark::State& state) {
  TfrmMain& w = Window().window;
  w.RzPageControl1->setCurrentIndex(0);
  w.lstTerm->setFocus();
  w.lstTerm->SetItemIndex(0);
  QApplication::processEvents();
  const int count = w.lstTerm->Count();
  for (auto _ : state) {
    if (w.lstTerm->ItemIndex() >= count - 1) {
      state.PauseTiming();
      w.lstTerm->SetItemIndex(0);
      state.ResumeTiming();
    }
    QTest::keyClick(w.lstTerm, Qt::Key_Down);
    w.re->viewport()->repaint();
  }
  state.counters["terms"] = count;
}

const char* const kSearches[] = {"urzhia*", "*tion", "*a*e*"};

void BM_EnterInTheSearch(benchmark::State& state) {
  TfrmMain& w = Window().window;
  const QString text = QString::fromLatin1(kSearches[state.range(0)]);
  state.SetLabel(text.toStdString());
  w.RzPageControl1->setCurrentIndex(1);
  w.txtToken->setFocus();
  for (auto _ : state) {
    state.PauseTiming();
    w.txtToken->setText(text);
    state.ResumeTiming();
    QTest::keyClick(w.txtToken, Qt::Key_Return);
    w.re->viewport()->repaint();
  }
  state.counters["results"] = w.lstTermR->Count();
}

}  // namespace

BENCHMARK(BM_KeyDownInTheIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnterInTheSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (DictionaryDir().empty() || !std::filesystem::exists(DictionaryDir() + "/db.abs")) {
    std::fprintf(stderr,
                 "Set TERMAVEG_BENCH_DICTIONARY to a folder holding db.abs "
                 "(bash bench/dicbuild_large.sh --keep DIR makes one).\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  Window();  // the splash and its pause before the timings
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
