// Reading articles into the article view: the RTF reader alone, loading into
// the view, and marking found words, on generated articles of a few to tens
// of kilobytes with the formatting a word processor writes, and on a long
// article of 200 KB with tables and lists.
#include <benchmark/benchmark.h>

#if __has_include(<QTextDocument>)

#include <QApplication>
#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QListWidget>
#include <QTextBlock>
#include <QTextDocument>

#include <string>

#include "app/dbl_click_rich_edit.h"
#include "app/formatter.h"
#include "app/platform/rtf_reader.h"

namespace {

QApplication& Application() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_rtf_reader";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// An article of about `paragraphs` * 330 bytes.
QByteArray Article(int paragraphs) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman Times New Roman;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue128;\\red128\\green0\\blue0;}\r\n{\\*\\generator Msftedit 5.41.21.2510;}"
      "\\viewkind4\\uc1\\pard\\qc\\cf1\\b\\f0\\fs28 Urzhiataer\\cf0\\b0\\fs20\\par\r\n";
  for (int i = 0; i < paragraphs; ++i) {
    rtf += "\\pard\\li360\\fi-360\\sa120 {\\b " + std::to_string(i) +
           ".}\\tab Ordinateur : appareil \\'e9lectronique qui traite l'information {\\i c'hoari} "
           "selon un programme ; la m\\u233?moire garde les {\\cf2 octets} et le processeur les "
           "\\ul calcule\\ulnone . Un octet vaut huit bits, l'octet est l'unit\\'e9 de base.\\par\r\n";
  }
  rtf += "}";
  return QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size()));
}

void BM_ReadRtf(benchmark::State& state) {
  Application();
  const QByteArray article = Article(static_cast<int>(state.range(0)));
  QTextDocument document;
  for (auto _ : state) ReadRtf(article, document);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * article.size());
  state.counters["KB"] = article.size() / 1024.0;
}
BENCHMARK(BM_ReadRtf)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// Loading into a shown view, laid out for its 502 x 397 place.
void BM_LoadIntoView(benchmark::State& state) {
  Application();
  const QByteArray article = Article(static_cast<int>(state.range(0)));
  TDblClickRichEdit view;
  view.resize(502, 397);
  view.show();
  for (auto _ : state) {
    view.LoadRichText(article);
    QCoreApplication::processEvents();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * article.size());
}
BENCHMARK(BM_LoadIntoView)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// What a click on a search result costs: load, then mark two found words.
void BM_LoadAndHighlight(benchmark::State& state) {
  Application();
  const QByteArray article = Article(static_cast<int>(state.range(0)));
  TDblClickRichEdit view;
  view.resize(502, 397);
  view.show();
  for (auto _ : state) {
    view.LoadRichText(article);
    HighlightWord(view, QStringLiteral("octet"));
    HighlightWord(view, QStringLiteral("octets"));
    QCoreApplication::processEvents();
  }
}
BENCHMARK(BM_LoadAndHighlight)->Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

// An article of about `kilobytes` KB as word processors write long ones:
// headed sections with bulleted lists (labels spelled out in a symbol font),
// numbered lists whose labels come from the list table, a three-column table
// with borders every section, superscripts and footnote marks.
QByteArray TablesAndListsArticle(int kilobytes) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\froman\\fcharset2 Symbol;}}\r\n"
      "{\\colortbl;\\red0\\green0\\blue128;\\red217\\green217\\blue217;}\r\n"
      "{\\*\\listtable{\\list{\\listlevel\\levelnfc23{\\leveltext\\'01\\u-3913 ?;}\\f1\\fi-360\\li720}\\listid1}"
      "{\\list{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}\\fi-360\\li720}\\listid2}}\r\n"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}{\\listoverride\\listid2\\ls2}}\\deftab708\\uc1\r\n";
  int section = 0;
  while (rtf.size() < static_cast<size_t>(kilobytes) * 1024) {
    const std::string n = std::to_string(++section);
    rtf += "\\pard\\sb240\\sa120\\b\\f0\\fs28\\cf1 " + n + ". Urzhiataer\\cf0\\b0\\fs20\\par\r\n"
           "\\pard\\sa120 Un ordinateur{\\super\\chftn}{\\footnote\\pard{\\super\\chftn} Machine.} traite "
           "l'information selon un programme ; la m\\u233?moire garde les {\\b octets}, 10{\\up6 3} octets valent un "
           "kilo-octet, et le processeur les calcule.\\par\r\n";
    for (int i = 0; i < 4; ++i) {
      rtf += "{\\listtext\\pard\\plain\\f1\\fs20 \\'b7\\tab}\\pard\\fi-360\\li720\\sa60\\ls1 un octet vaut huit bits, "
             "l'octet est l'unit\\'e9 de base de la m\\'e9moire.\\par\r\n";
    }
    for (int i = 0; i < 3; ++i) {
      rtf += "\\pard\\fi-360\\li720\\sa60\\ls2 {\\i c'hoari} un programme, lenn ur restr\\par\r\n";
    }
    for (int row = 0; row < 5; ++row) {
      rtf += "\\trowd\\trgaph108\\trleft-108\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
             "\\clbrdrr\\brdrs\\brdrw10" + std::string(row == 0 ? "\\clcbpat2" : "") + "\\cellx2000"
             "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10\\cellx4500"
             "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10\\cellx6000"
             "\\pard\\intbl urzhiataer\\cell ordinateur, octet\\cell " + std::to_string(row * 8) + " bits\\cell\\row\r\n";
    }
  }
  rtf += "\\pard fin.\\par}";
  return QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size()));
}

// Reading it alone, into a document no view shows.
void BM_ReadTablesAndLists(benchmark::State& state) {
  Application();
  const QByteArray article = TablesAndListsArticle(static_cast<int>(state.range(0)));
  QTextDocument document;
  for (auto _ : state) ReadRtf(article, document);
  state.counters["KB"] = article.size() / 1024.0;
}
BENCHMARK(BM_ReadTablesAndLists)->Arg(200)->Unit(benchmark::kMillisecond);

// Loading a long article with tables and lists into the shown view, up to
// its first screen painted.  The layout of the rest goes on in the
// background, in the event loop's idle time (BM_LayOutTablesAndLists).
void BM_LoadTablesAndLists(benchmark::State& state) {
  Application();
  const QByteArray article = TablesAndListsArticle(static_cast<int>(state.range(0)));
  TDblClickRichEdit view;
  view.resize(502, 397);
  view.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    view.LoadRichText(article);
    view.viewport()->repaint();
  }
  state.counters["KB"] = article.size() / 1024.0;
}
BENCHMARK(BM_LoadTablesAndLists)->Arg(200)->Unit(benchmark::kMillisecond);

// Laying the whole article out, as the background layout does after a load.
void BM_LayOutTablesAndLists(benchmark::State& state) {
  Application();
  const QByteArray article = TablesAndListsArticle(static_cast<int>(state.range(0)));
  TDblClickRichEdit view;
  view.resize(502, 397);
  view.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    view.LoadRichText(article);
    view.viewport()->repaint();
    state.ResumeTiming();
    QTextDocument& document = *view.document();
    document.documentLayout()->blockBoundingRect(document.lastBlock());
  }
}
BENCHMARK(BM_LayOutTablesAndLists)->Arg(200)->Unit(benchmark::kMillisecond);

// Marking the found words of a search in that article, once it is loaded,
// up to the view painted again.  As in the window, the focus is on the list of
// found terms, not on the view, and the words of one search are marked in one
// bulk update (the view then lays the article out once, not once a word).
void BM_HighlightTablesAndLists(benchmark::State& state) {
  Application();
  const QByteArray article = TablesAndListsArticle(static_cast<int>(state.range(0)));
  QWidget window;
  QListWidget results(&window);
  results.setGeometry(0, 0, 190, 397);
  TDblClickRichEdit view(&window);
  view.setGeometry(196, 0, 502, 397);
  window.show();
  results.setFocus();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    state.PauseTiming();
    view.LoadRichText(article);
    view.viewport()->repaint();
    state.ResumeTiming();
    {
      TDblClickRichEdit::TUpdateScope update(view);
      HighlightWord(view, QStringLiteral("octet"));
      HighlightWord(view, QStringLiteral("octets"));
    }
    view.viewport()->repaint();
  }
}
BENCHMARK(BM_HighlightTablesAndLists)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

#else

// Built without the dictionary window (Qt): nothing to measure.
static void BM_RtfReaderUnavailable(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.SkipWithError("built without the dictionary window");
}
BENCHMARK(BM_RtfReaderUnavailable);

#endif
