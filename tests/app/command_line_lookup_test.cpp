// The command-line look-ups, run as a user runs them: the program itself,
// with no display, on the sample dictionary and on a dictionary that dicbuild
// made of synthetic articles.  What they print is checked against the data
// module the window uses (same terms, same ranking) and against the article
// view's plain text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "app/platform/ansi_text.h"
#include "app/platform/rtf_reader.h"
#include "dictionary/data_module.h"
#include "test_application.h"

namespace {

// Starts termaveg as a child process and compares its exit code and both output streams with
// answers worked out in this process. The expected lists come from TDM, which fills a
// TListedItems, and the expected article texts from the RTF files, so neither ranking nor article
// text is copied into the tests. Most tests read the sample database; the synthetic suite builds
// one of its own before its first test and shares it. Results are turned into QString or TListed
// before they are compared, so order and accents count.
const QString kProgram = QStringLiteral(TERMAVEG_BINARY_DIR "/app/termaveg");
const QString kSampleDatabase = QStringLiteral(TERMAVEG_BINARY_DIR "/app/db.abs");
const QString kSampleArticles = QDir::cleanPath(QStringLiteral(TERMAVEG_TEST_DATA_DIR "/../../data/articles"));

struct TRun {
  // Stays -1, with both texts empty, when the program did not start, ran out of time or crashed.
  int exitCode = -1;
  QString out;
  QString err;
};

// The program with `arguments`, without a display of any kind.
TRun RunProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // These would otherwise be inherited from whoever runs the tests, and a desktop session or a
  // preset Qt platform could hide a look-up that needs a display. The rest of the environment is
  // kept.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
  process.setProcessEnvironment(environment);
  process.setProgram(program);
  process.setArguments(arguments);
  process.start();
  TRun run;
  // The limit is 60 seconds. A program still running then is killed when the QProcess is destroyed
  // on return.
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = process.exitCode();
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

TRun Termaveg(const QStringList& arguments) { return RunProgram(kProgram, arguments); }

// A parse error is recorded but does not stop the test: the object is then empty, and the caller's
// checks on its values run against missing entries.
QJsonObject JsonOf(const TRun& run) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << run.out.toStdString();
  return document.object();
}

// Gives an empty text when the file cannot be opened, so a caller must check for that before
// comparing.
QString Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? RtfPlainText(file.readAll()) : QString();
}

// The terms the data module lists, with the occurrences of a search.
struct TListed {
  QString term;
  // Stays 0 for terms of the index, which come through Add and have no count.
  int32_t occurrences;
  // Lets whole vectors be compared, so a difference in order fails just as a wrong term or count
  // does.
  bool operator==(const TListed&) const = default;
};
// Takes the place of the window's list: TDM calls it for each term, and it keeps them in the order
// they arrive. There is nothing to repaint, so the update brackets are empty, and the references
// to the terms are dropped because only text and counts are compared.
class TListedItems final : public TTermItems {
 public:
  void Clear() override { items.clear(); }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void Add(const std::string& term, TermRef) override { items.push_back({AnsiToQString(term), 0}); }
  void AddFound(const std::string& term, TermRef, int32_t occurrences) override {
    items.push_back({AnsiToQString(term), occurrences});
  }
  std::vector<TListed> items;
};

// What the window's search pane lists for `word`, in its order.
std::vector<TListed> WindowSearch(const QString& database, const QString& word) {
  const QFileInfo file(database);
  // TDM takes the folder and the file name apart, both in the encoding the system uses for file
  // names.
  TDM dm(QFile::encodeName(file.absolutePath()).toStdString(), QFile::encodeName(file.fileName()).toStdString());
  TFoundTokens tokens;
  std::string error;
  TListedItems items;
  int32_t count = 0;
  // The word goes in as TDM's own 8-bit text and the terms come back the same way; TListedItems
  // converts them. Only the list is used for the comparison.
  dm.SearchArticles(QStringToAnsi(word), tokens, error, items, count);
  return items.items;
}

// Keeps the order in which LoadTermIndex hands the terms over; the tests below expect the program
// to list them in that same order.
std::vector<QString> WindowIndex(const QString& database) {
  const QFileInfo file(database);
  TDM dm(QFile::encodeName(file.absolutePath()).toStdString(), QFile::encodeName(file.fileName()).toStdString());
  std::string error;
  TListedItems items;
  dm.LoadTermIndex(items, error);
  std::vector<QString> terms;
  for (const TListed& item : items.items) terms.push_back(item.term);
  return terms;
}

// TERM<TAB>OCCURRENCES lines, as the search prints them.
std::vector<TListed> SearchLines(const QString& out) {
  std::vector<TListed> listed;
  for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // The last tab is the separator, so "c'hoari video<TAB>3" splits into the term with its blank
    // and the number 3. A count that is no number becomes 0.
    const qsizetype tab = line.lastIndexOf(QLatin1Char('\t'));
    listed.push_back({line.left(tab), line.mid(tab + 1).toInt()});
  }
  return listed;
}

class CommandLineLookupTest : public ::testing::Test {
 protected:
  // No test uses it by name: initialising it calls TestApplication() before each test body runs.
  QCoreApplication& application_ = TestApplication();
};

TEST_F(CommandLineLookupTest, LooksTermsUpAsTheIndexDoes) {
  const QString chMain = QStringLiteral("c'hoari (entrée principale)\n");
  // An equal term wins over longer ones: "c'hoari" prints its article although it also begins
  // "c'hoari video". Without an equal term, a beginning shared by several terms gives a numbered
  // list ("c'ho"), while one that fits a single term prints that article ("ALC'HWEZ U"). No match
  // at all gives exit code 1.
  const struct Case {
    const char* term;
    int exitCode;
    QString out;  // the whole output, or its first line when an article is printed
    const char* article;  // the article file printed after the first line
  } cases[] = {
      {"c'hoari", 0, chMain, "c-hoari.rtf"},
      {"C'HOARI", 0, chMain, "c-hoari.rtf"},  // ignoring case
      {"c'hoari video", 0, QStringLiteral("c'hoari video (entrée secondaire)\n"), "c-hoari-video.rtf"},
      {"c'ho", 0, QStringLiteral("1. c'hoari\n2. c'hoari video\n"), nullptr},  // the terms it begins
      {"ALC'HWEZ U", 0, QStringLiteral("alc'hwez USB (entrée secondaire)\n"), "alc-hwez-usb.rtf"},
      {"adluskañ", 0, QStringLiteral("adluskañ (entrée secondaire)\n"), "adluskan.rtf"},
      {"anv", 0, QStringLiteral("anv (entrée principale)\n"), "anv.rtf"},  // equal before beginning
      {"zzz", 1, QString(), nullptr},
      {"c'hoarix", 1, QString(), nullptr},
      {"l'octet", 1, QString(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const TRun run = Termaveg({QStringLiteral("--lookup"), QString::fromUtf8(c.term), QStringLiteral("--db"), kSampleDatabase});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    if (c.article) {
      QString article = Contents(kSampleArticles + QLatin1Char('/') + QLatin1String(c.article));
      // An unreadable article file would otherwise turn up below as a puzzling difference in the
      // output.
      ASSERT_FALSE(article.isEmpty());
      // The program ends its lines with a bare line feed, so the expected text must do so too.
      article.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
      EXPECT_EQ(run.out.toStdString(), (c.out + article + QLatin1Char('\n')).toStdString());
      EXPECT_EQ(run.err, QString());
    } else {
      EXPECT_EQ(run.out.toStdString(), c.out.toStdString());
    }
    if (c.exitCode == 1) {
      // The message repeats the term as it was typed, and goes to standard error while standard
      // output stays empty.
      EXPECT_EQ(run.err.toStdString(), "\"" + std::string(c.term) + "\" ne figure pas dans l'index.\n");
    }
  }
}

TEST_F(CommandLineLookupTest, SearchesRankAsTheWindowDoes) {
  // The star is tried at the beginning, at the end, in the middle and alone, and ÉCRAN tries an
  // accented capital.
  for (const char* word : {"*tion", "c'hoari", "c'h*", "ordinateur", "octet", "*", "programm*", "ÉCRAN", "a*e*"}) {
    SCOPED_TRACE(word);
    const QString text = QString::fromUtf8(word);
    const TRun run = Termaveg({QStringLiteral("--search"), text, QStringLiteral("--db"), kSampleDatabase});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::vector<TListed> window = WindowSearch(kSampleDatabase, text);
    // Two empty lists would be equal as well, so each word must find something for the comparison
    // to mean anything.
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(SearchLines(run.out), window);
    // The counts must never rise from one line to the next. This checks the ranking itself, not
    // just that both sides agree.
    for (size_t i = 1; i < window.size(); ++i) EXPECT_GE(window[i - 1].occurrences, window[i].occurrences);
    // The summary goes to standard error, which leaves only TERM<TAB>OCCURRENCES lines for
    // SearchLines to parse.
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Le nombre de mots trouvés répondant à ce critère s'élève à ")))
        << run.err.toStdString();
  }
  // More than 100 matching words: only the first 100 are read, as in the window.
  const TRun all = Termaveg({QStringLiteral("--search"), QStringLiteral("*"), QStringLiteral("--db"), kSampleDatabase});
  EXPECT_TRUE(all.err.endsWith(QStringLiteral(". Seuls les 100 premiers ont été retenus.\n"))) << all.err.toStdString();

  // Nothing found; the apostrophe ends a word outside c'h, so the word
  // table holds "l" and "octet" but never "l'octet", as the window finds.
  for (const char* word : {"xyzzy*", "l'octet"}) {
    SCOPED_TRACE(word);
    const QString text = QString::fromUtf8(word);
    const TRun none = Termaveg({QStringLiteral("--search"), text, QStringLiteral("--db"), kSampleDatabase});
    // Asks the data module as well, so the expectation of no result does not rest on the program
    // alone.
    EXPECT_TRUE(WindowSearch(kSampleDatabase, text).empty());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, QString());
    EXPECT_EQ(none.err.toStdString(), "\"" + std::string(word) + "\" n'a pas été trouvé dans le dictionnaire.\n");
  }
}

TEST_F(CommandLineLookupTest, JsonHoldsWhatTheTextShows) {
  const TRun article = Termaveg({QStringLiteral("--lookup"), QStringLiteral("c'hoari"), QStringLiteral("--json"),
                                 QStringLiteral("--db"), kSampleDatabase});
  ASSERT_EQ(article.exitCode, 0);
  const QJsonObject lookup = JsonOf(article);
  EXPECT_EQ(lookup["lookup"].toString(), QStringLiteral("c'hoari"));
  // Only the equal term counts as a match; "c'hoari video", which it also begins, is left out.
  ASSERT_EQ(lookup["matches"].toArray().size(), 1);
  const QJsonObject shown = lookup["article"].toObject();
  EXPECT_EQ(shown["term"].toString(), QStringLiteral("c'hoari"));
  EXPECT_EQ(shown["id_term"].toInt(), 31);
  EXPECT_TRUE(shown["main"].toBool());
  const TRun plain = Termaveg({QStringLiteral("--lookup"), QStringLiteral("c'hoari"), QStringLiteral("--db"), kSampleDatabase});
  // Heading, JSON text and one line feed must rebuild the plain output exactly, so the two forms
  // cannot drift apart.
  EXPECT_EQ(QStringLiteral("c'hoari (entrée principale)\n") + shown["text"].toString() + QLatin1Char('\n'), plain.out);

  const TRun list = Termaveg({QStringLiteral("--lookup"), QStringLiteral("chomlec'h"), QStringLiteral("--json"),
                              QStringLiteral("--db"), kSampleDatabase});
  const QJsonObject single = JsonOf(list);  // chomlec'h itself, before the terms it begins
  EXPECT_TRUE(single.contains("article"));
  EXPECT_EQ(single["matches"].toArray().size(), 1);
  const QJsonObject prefix = JsonOf(Termaveg({QStringLiteral("--lookup"), QStringLiteral("chomlec"),
                                              QStringLiteral("--json"), QStringLiteral("--db"), kSampleDatabase}));
  // "chomlec" equals no term and begins three, so there are matches to choose from but no single
  // article to show.
  EXPECT_FALSE(prefix.contains("article"));
  QStringList terms;
  for (const QJsonValue& match : prefix["matches"].toArray()) terms << match["term"].toString();
  EXPECT_EQ(terms, QStringList({QStringLiteral("chomlec'h"), QStringLiteral("chomlec'h IP"), QStringLiteral("chomlec'h postel")}));

  const TRun searched = Termaveg({QStringLiteral("--search"), QStringLiteral("*tion"), QStringLiteral("--json"),
                                  QStringLiteral("--db"), kSampleDatabase});
  ASSERT_EQ(searched.exitCode, 0);
  const QJsonObject search = JsonOf(searched);
  std::vector<TListed> listed;
  for (const QJsonValue& item : search["articles"].toArray())
    listed.push_back({item["term"].toString(), item["occurrences"].toInt()});
  // The JSON array must keep the rank order too, since the vectors are compared element by
  // element.
  EXPECT_EQ(listed, WindowSearch(kSampleDatabase, QStringLiteral("*tion")));
  const int matchCount = search["match_count"].toInt();
  EXPECT_GT(matchCount, 0);
  // match_count is the full number of matching words, while rows_read and tokens stop at 100: 250
  // matches would give 100 for both, 40 matches would give 40.
  EXPECT_EQ(search["rows_read"].toInt(), std::min(matchCount, 100));
  EXPECT_EQ(search["tokens"].toArray().size(), std::min(matchCount, 100));
  // The tokens are the words that were found, not the pattern, so each must end as "*tion" asks.
  for (const QJsonValue& token : search["tokens"].toArray()) EXPECT_TRUE(token.toString().endsWith("tion"));
}

TEST_F(CommandLineLookupTest, ExitStatusesAndMessages) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString text = directory.filePath(QStringLiteral("text.abs"));
  {
    // The inner block closes the file, and so writes it out, before any child process reads it.
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a database\n");
  }
  // Only a path: the file is never created.
  const QString missing = directory.filePath(QStringLiteral("missing.abs"));
  const QString missingText = QStringLiteral("Le fichier\n    \"") + missing +
                              QStringLiteral("\"\ndes données du dictionnaire est manquant.\n");
  const QString defective = QStringLiteral("Erreur d'initialisation de l'application.\nLe fichier\n    \"") + text +
                            QStringLiteral("\"\ndes données du dictionnaire est défectueux.\n");
  // A folder given as the database exists, so it is reported as defective and not as missing.
  const QString folderDefective = QStringLiteral("Erreur d'initialisation de l'application.\nLe fichier\n    \"") +
                                  directory.path() + QStringLiteral("\"\ndes données du dictionnaire est défectueux.\n");
  const struct Case {
    QStringList arguments;
    int exitCode;
    QString err;  // empty: only its first line is checked
    // When set, standard error need only begin with this text and err is not looked at. When null,
    // err must match completely, so the last two cases require an empty standard error.
    const char* errStart;
  } cases[] = {
      {{"--lookup", "anv", "--db", missing}, 2, missingText, nullptr},
      {{"--search", "anv", "--db", missing}, 2, missingText, nullptr},
      {{"--lookup", "anv", "--db", text}, 2, defective, nullptr},
      {{"--lookup", "anv", "--db", directory.path()}, 2, folderDefective, nullptr},
      {{"--search", "a b", "--db", kSampleDatabase}, 2,
       QStringLiteral("Veuillez entrer une expression ne comportant aucun espace.\n"), nullptr},
      {{"--search", "  ", "--db", kSampleDatabase}, 2,
       QStringLiteral("Veuillez entrer une expression ne comportant aucun espace.\n"), nullptr},
      {{"--lookup"}, 2, {}, "termaveg: --lookup needs a value\n"},
      {{"--lookup", ""}, 2, {}, "termaveg: --lookup needs a term\n"},
      {{"--lookup", "anv", "--search", "anv"}, 2, {}, "termaveg: give one of --lookup, --search and --terms\n"},
      {{"--lookup", "anv", "--frobnicate"}, 2, {}, "termaveg: unknown argument --frobnicate\n"},
      {{"--lookup", "anv", "--db"}, 2, {}, "termaveg: --db needs a value\n"},
      {{"--lookup", "anv", "--db", kSampleDatabase, "--db", kSampleDatabase}, 2, {}, "termaveg: --db is given twice\n"},
      {{"--terms", "a", "--json"}, 2, {}, "termaveg: --terms has no --json form\n"},
      {{"--lookup=anv", "--db=" + kSampleDatabase}, 0, QString(), nullptr},
      {{"--help"}, 0, QString(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const TRun run = Termaveg(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.errStart)
      EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.errStart))) << run.err.toStdString();
    else
      EXPECT_EQ(run.err.toStdString(), c.err.toStdString());
    // A refused command line or an unusable database must leave standard output empty; whatever
    // there is to say goes to standard error.
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out, QString());
    }
  }
  EXPECT_TRUE(Termaveg({QStringLiteral("--help")}).out.contains(QStringLiteral("--lookup TERM")));
}

// The database beside the program is the default: a copy of the program in a
// folder of its own finds its own db.abs, and none when there is none.
TEST_F(CommandLineLookupTest, TheDefaultDatabaseIsTheOneBesideTheProgram) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString program = directory.filePath(QStringLiteral("termaveg"));
  ASSERT_TRUE(QFile::link(kProgram, program));  // the program's folder is the link's target's
  // No --db is given, and the link's folder holds nothing but the link, so the answer cannot come
  // from a database there.
  const TRun beside = RunProgram(program, {QStringLiteral("--lookup"), QStringLiteral("anv")});
  EXPECT_EQ(beside.exitCode, 0) << beside.err.toStdString();
  EXPECT_TRUE(beside.out.startsWith(QStringLiteral("anv (entrée principale)\n")));
}

// Builds its database once for the whole suite, because that takes two tool runs; the tests only
// read it and so can share it. The members are static since SetUpTestSuite runs without a fixture
// object.
class SyntheticDictionaryTest : public CommandLineLookupTest {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder lives until TearDownTestSuite deletes it; the
    // QTemporaryDir destructor removes the files.
    directory_ = new QTemporaryDir;
    ASSERT_TRUE(directory_->isValid());
    const QString sources = directory_->filePath(QStringLiteral("src"));
    database_ = directory_->filePath(QStringLiteral("synthetic.abs"));
    // The order matters: this tool writes the article sources that dicbuild then reads. The number
    // of articles, 200, is also the least index size the first test accepts.
    const TRun made = RunProgram(QStringLiteral(TERMAVEG_BINARY_DIR "/tools/dicbuild_synthetic"),
                          {sources, QStringLiteral("--articles"), QStringLiteral("200"), QStringLiteral("--seed"), QStringLiteral("25")});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const TRun built = RunProgram(QStringLiteral(TERMAVEG_BINARY_DIR "/tools/dicbuild"), {sources, database_, QStringLiteral("--no-progress")});
    ASSERT_EQ(built.exitCode, 0) << built.err.toStdString() << built.out.toStdString();
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  static QTemporaryDir* directory_;
  static QString database_;
};
QTemporaryDir* SyntheticDictionaryTest::directory_ = nullptr;
QString SyntheticDictionaryTest::database_;

TEST_F(SyntheticDictionaryTest, EveryTermIsFoundAndPrefixesListTheTermsTheyBegin) {
  const std::vector<QString> index = WindowIndex(database_);
  ASSERT_GE(index.size(), 200u);
  // Each term costs two program runs, so only every 19th is tried: an index of 200 terms gives
  // positions 0, 19 and so on to 190, which is 11 terms.
  for (size_t i = 0; i < index.size(); i += 19) {
    const QString& term = index[i];
    SCOPED_TRACE(term.toStdString());
    // What the index pane selects: the term itself ignoring case, else the
    // terms that begin with it.
    QStringList equal, beginning;
    for (const QString& other : index) {
      // Compared with the capitals that are passed to --lookup below, so terms that differ only in
      // case all count as equal.
      if (other.compare(term.toUpper(), Qt::CaseInsensitive) == 0) equal << other;
      else if (other.startsWith(term, Qt::CaseInsensitive)) beginning << other;
    }
    const TRun run = Termaveg({QStringLiteral("--lookup"), term.toUpper(), QStringLiteral("--db"), database_, QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    QStringList matches;
    for (const QJsonValue& match : JsonOf(run)["matches"].toArray()) matches << match["term"].toString();
    // Terms that merely begin with the one asked for must not appear, as an equal term exists.
    EXPECT_EQ(matches, equal);

    // Two letters usually fit several terms, which tests the list and its order; a term of one
    // letter is its own prefix.
    const QString prefix = term.left(2);
    const TRun listed = Termaveg({QStringLiteral("--terms"), prefix, QStringLiteral("--db"), database_});
    QStringList expected;
    for (const QString& other : index)
      if (other.startsWith(prefix, Qt::CaseInsensitive)) expected << other;
    EXPECT_EQ(listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
  }
}

TEST_F(SyntheticDictionaryTest, SuffixAndInfixSearchesRankAsTheWindowDoes) {
  for (const char* word : {"*an", "*ez*", "*enn", "ar*"}) {
    SCOPED_TRACE(word);
    const TRun run = Termaveg({QStringLiteral("--search"), QString::fromUtf8(word), QStringLiteral("--db"), database_});
    const std::vector<TListed> window = WindowSearch(database_, QString::fromUtf8(word));
    // Unlike the sample words, these patterns need not occur in the synthetic articles. An empty
    // result is accepted if the data module finds nothing either, and the exit code must then be
    // 1.
    EXPECT_EQ(run.exitCode, window.empty() ? 1 : 0) << run.err.toStdString();
    EXPECT_EQ(SearchLines(run.out), window);
  }
}

// The shell's completion of --lookup offers the terms that begin with what
// is typed, quoted for the shell.
TEST_F(CommandLineLookupTest, TheBashCompletionOffersTerms) {
  const QString completion = QDir::cleanPath(QStringLiteral(TERMAVEG_TEST_DATA_DIR "/../../app/termaveg.bash-completion"));
  // Does by hand what bash does on Tab: loads the completion, sets the words and the index of the
  // one being typed, calls the function and prints its replies one to a line. The words are pasted
  // into the script unchanged, so the caller quotes them for bash.
  const auto complete = [&](const QString& words, int current) {
    const QString script = QStringLiteral("source '") + completion + QStringLiteral("'; COMP_WORDS=(") + words +
                           QStringLiteral("); COMP_CWORD=") + QString::number(current) +
                           QStringLiteral("; _termaveg; printf '%s\\n' \"${COMPREPLY[@]}\"");
    return RunProgram(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script}).out;
  };
  const QString program = QLatin1Char('\'') + kProgram + QLatin1Char('\'');
  const QString db = QStringLiteral("--db '") + kSampleDatabase + QLatin1Char('\'');
  // Words count from 0: program, --db, its path, --lookup, then "alc" as number 4. The replies
  // carry backslashes before the apostrophe and the blank, so each can stand on a command line as
  // one word.
  EXPECT_EQ(complete(program + QStringLiteral(" ") + db + QStringLiteral(" --lookup alc"), 4),
            QStringLiteral("alc\\'hwez\nalc\\'hwez\\ USB\n"));
  // Inside the double quotes bash keeps these backslashes, so the completion gets the word with
  // its escapes, as typed, and must undo them before looking the term up.
  EXPECT_EQ(complete(program + QStringLiteral(" ") + db + QStringLiteral(" --lookup \"c\\'hoari\\ v\""), 4),
            QStringLiteral("c\\'hoari\\ video\n"));
  // With no --lookup before it, the word is completed as an option name, and --json is the only
  // one offered.
  EXPECT_EQ(complete(program + QStringLiteral(" --js"), 1), QStringLiteral("--json\n"));
}

}  // namespace
