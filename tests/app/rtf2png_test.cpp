// The rtf2png tool, run as a user runs it: the image of an article and its
// plain text, and its exit status when something is wrong.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include "app/dbl_click_rich_edit.h"
#include "test_application.h"

namespace {

// The exit code stays -1 when the tool does not start, crashes or runs out of time. No case
// expects -1, so each of these fails the test.
struct TRun {
  int exitCode = -1;
  QByteArray output;
};

TRun RunTool(const QStringList& arguments) {
  QProcess process;
  process.setProgram(QStringLiteral(TERMAVEG_BINARY_DIR "/tools/rtf2png"));
  process.setArguments(arguments);
  process.start();
  TRun run;
  // On a timeout the QProcess destructor kills the tool, so it does not outlive the call.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = process.exitCode();
  // Standard error is left out, so the output can be compared with the text of an article byte for
  // byte.
  run.output = process.readAllStandardOutput();
  return run;
}

// Some of the sample dictionary's articles and the word processors' files.
QStringList SampleArticles() {
  QStringList files;
  const QDir articles(QDir::cleanPath(QStringLiteral(TERMAVEG_TEST_DATA_DIR "/../../data/articles")));
  const QStringList names = articles.entryList({QStringLiteral("*.rtf")}, QDir::Files, QDir::Name);
  // Every 60th article in name order (0, 60, 120 and so on) keeps the run short and the choice the
  // same each time.
  for (qsizetype i = 0; i < names.size(); i += 60) files << articles.filePath(names[i]);
  const QDir samples(QDir::cleanPath(QStringLiteral(TERMAVEG_TEST_DATA_DIR "/../app/data")));
  for (const QString& name : samples.entryList({QStringLiteral("*.rtf")}, QDir::Files, QDir::Name)) {
    files << samples.filePath(name);
  }
  return files;
}

// A file that cannot be opened reads as empty.
QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class Rtf2PngTest : public ::testing::Test {
 protected:
  // Set up before any test body runs, since the test of the plain text makes a widget in this
  // process.
  QApplication& application_ = TestApplication();
  QTemporaryDir directory_;
};

TEST_F(Rtf2PngTest, RendersArticlesAndPrintsTheirText) {
  ASSERT_TRUE(directory_.isValid());
  const QStringList files = SampleArticles();
  // Without a minimum, a missing data directory would leave the loop nothing to check and the test
  // would pass.
  ASSERT_GE(files.size(), 6);
  for (const QString& file : files) {
    const std::string name = QFileInfo(file).fileName().toStdString();
    const QString png = directory_.filePath(QStringLiteral("out.png"));
    // The same name serves for each article; an image left by the previous one would hide a run
    // that wrote nothing.
    QFile::remove(png);
    EXPECT_EQ(RunTool({file, png, QStringLiteral("--width"), QStringLiteral("400")}).exitCode, 0) << name;
    const QImage image(png);
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.width(), 400) << name;
    // Not blank: text is drawn in colours other than the background.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 8) << name;

    TDblClickRichEdit view;
    view.LoadRichText(Contents(file));
    // The tool's text is compared with what the edit control gives for the same bytes, so the two
    // cannot drift apart.
    const TRun plain = RunTool({QStringLiteral("--plain"), file});
    EXPECT_EQ(plain.exitCode, 0) << name;
    EXPECT_EQ(QString::fromUtf8(plain.output), view.Text()) << name;
    // As tall as the content: every line is drawn, and the smallest text of
    // these articles (10 points, raised marks aside) takes 15 pixels a line.
    EXPECT_GE(image.height(), 15 * view.LineCount()) << name;
  }
}

TEST_F(Rtf2PngTest, ExitStatusSaysWhatWentWrong) {
  ASSERT_TRUE(directory_.isValid());
  const QString article = SampleArticles().front();
  const QString png = directory_.filePath(QStringLiteral("x.png"));
  // The table fixes the meaning of the statuses: 2 for arguments that are not accepted, 1 for a
  // file that cannot be read or written, 0 for success.
  const struct {
    const char* name;
    QStringList arguments;
    int exitCode;
  } cases[] = {
      {"no arguments", {}, 2},
      {"one file", {article}, 2},
      {"unknown option", {article, png, QStringLiteral("--height")}, 2},
      {"width out of range", {article, png, QStringLiteral("--width"), QStringLiteral("3")}, 2},
      {"width not a number", {article, png, QStringLiteral("--width"), QStringLiteral("wide")}, 2},
      {"plain with two files", {QStringLiteral("--plain"), article, png}, 2},
      {"missing input", {directory_.filePath(QStringLiteral("none.rtf")), png}, 1},
      {"missing input, plain", {QStringLiteral("--plain"), directory_.filePath(QStringLiteral("none.rtf"))}, 1},
      {"output that cannot be written", {article, directory_.filePath(QStringLiteral("no/such/dir.png"))}, 1},
      {"help", {QStringLiteral("--help")}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RunTool(c.arguments).exitCode, c.exitCode) << c.name;
  // Several refused runs name this path with a readable article, so the arguments must be checked
  // before anything is written.
  EXPECT_FALSE(QFile::exists(png));
}

}  // namespace
