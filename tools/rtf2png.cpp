// rtf2png: shows an article as the dictionary's article view shows it.
//
//   rtf2png IN.rtf OUT.png [--width N]
//   rtf2png --plain IN.rtf
//
// The first form renders the file through the article view
// (TDblClickRichEdit), off screen, into a PNG image N pixels wide (the view's
// width in the window, 502, by default) and as tall as the content.  The
// second prints the view's plain text (Text(), lines ended by CR LF) to
// standard output in UTF-8.  A file that is not RTF is shown as plain text,
// as the view shows it; a damaged file is shown as far as it could be read,
// with a note on standard error.
//
// Without a display of its own choosing (QT_QPA_PLATFORM) the program uses
// Qt's off-screen platform, so it runs without a window system.
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTextDocument>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dbl_click_rich_edit.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr int kDefaultWidth = 502;  // the article view's width in the main window
constexpr int kMinWidth = 16;
constexpr int kMaxWidth = 10000;
constexpr int kMaxHeight = 32000;  // taller content is cut (and said so)

const char kUsage[] =
    "Usage:\n"
    "  rtf2png IN.rtf OUT.png [--width N]\n"
    "  rtf2png --plain IN.rtf\n"
    "Renders the article IN.rtf as the dictionary's article view shows it into the PNG image\n"
    "OUT.png, N pixels wide (default 502) and as tall as the content; with --plain, prints the\n"
    "view's plain text (lines ended by CR LF) to standard output instead.\n"
    "Exit status: 0 success, 1 IN could not be read or OUT not written, 2 usage error.\n";

struct TArguments {
  bool plain = false;
  bool help = false;
  int width = kDefaultWidth;
  std::string input;
  std::string output;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "rtf2png: %s\n%s", message.c_str(), kUsage);
  return kExitUsage;
}

// Answers an empty string, or what is wrong with the command line.
std::string Parse(int argc, char** argv, TArguments& arguments) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      arguments.help = true;
    } else if (argument == "--plain") {
      arguments.plain = true;
    } else if (argument == "--width") {
      if (i + 1 >= argc) return "--width needs a number";
      char* end = nullptr;
      errno = 0;
      const long width = std::strtol(argv[++i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || width < kMinWidth || width > kMaxWidth) {
        return "--width must be a number from " + std::to_string(kMinWidth) + " to " + std::to_string(kMaxWidth);
      }
      arguments.width = static_cast<int>(width);
    } else if (argument.size() > 1 && argument[0] == '-') {
      return "unknown option " + argument;
    } else {
      files.push_back(argument);
    }
  }
  if (arguments.help) return {};
  if (arguments.plain) {
    if (files.size() != 1) return "--plain takes one file";
    arguments.input = files[0];
    return {};
  }
  if (files.size() != 2) return "give the RTF file and the PNG file";
  arguments.input = files[0];
  arguments.output = files[1];
  return {};
}

bool ReadFile(const std::string& path, QByteArray& bytes) {
  QFile file(QString::fromLocal8Bit(path.c_str()));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "rtf2png: cannot read %s: %s\n", path.c_str(), file.errorString().toLocal8Bit().constData());
    return false;
  }
  bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    std::fprintf(stderr, "rtf2png: cannot read %s: %s\n", path.c_str(), file.errorString().toLocal8Bit().constData());
    return false;
  }
  return true;
}

// The view laid out at its width and grown to the content's height.
QImage Render(TDblClickRichEdit& view, int width) {
  view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setCursorWidth(0);  // the picture of an article, not of someone reading it
  view.resize(width, 100);
  view.show();
  QCoreApplication::processEvents();
  const int frame = view.height() - view.viewport()->height();
  const int content = static_cast<int>(std::ceil(view.document()->size().height()));
  int height = content + frame;
  if (height > kMaxHeight) {
    std::fprintf(stderr, "rtf2png: the content is %d pixels tall; only the first %d are drawn\n", height, kMaxHeight);
    height = kMaxHeight;
  }
  view.resize(width, height);
  QCoreApplication::processEvents();
  return view.grab().toImage();
}

}  // namespace

int main(int argc, char** argv) {
  TArguments arguments;
  const std::string problem = Parse(argc, argv, arguments);
  if (!problem.empty()) return UsageError(problem);
  if (arguments.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);

  QByteArray bytes;
  if (!ReadFile(arguments.input, bytes)) return kExitFailed;
  TDblClickRichEdit view;
  const TRtfReadResult result = view.LoadRichText(bytes);
  if (result.damaged) {
    std::fprintf(stderr, "rtf2png: %s is damaged; it is shown as far as it could be read\n", arguments.input.c_str());
  }

  if (arguments.plain) {
    const QByteArray text = view.Text().toUtf8();
    if (std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout) != static_cast<size_t>(text.size()) ||
        std::fflush(stdout) != 0) {
      std::fprintf(stderr, "rtf2png: cannot write the plain text\n");
      return kExitFailed;
    }
    return kExitOk;
  }

  const QImage image = Render(view, arguments.width);
  if (image.isNull() || !image.save(QString::fromLocal8Bit(arguments.output.c_str()), "PNG")) {
    std::fprintf(stderr, "rtf2png: cannot write %s\n", arguments.output.c_str());
    return kExitFailed;
  }
  return kExitOk;
}
