// dicbuild on faulty sources: every fault named with its file and line, and
// neither the output nor a temporary file left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "tools/dictionary_reader.h"
#include "tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

// An article in the form of the sample's (data/README.md), line by line:
// lines 1 to 4 the header, 5 the headword, 6 "Français", 7 the definition,
// 8 the cross-references, 9 the closing brace.
std::string Article(const std::string& headword, const std::string& seeAlso) {
  // The nine lines come from the \r\n at the end of each literal, and the line numbers in
  // kBadSources rest on that count, so a line added or removed here shifts them. seeAlso goes in
  // as raw RTF, so callers pass groups such as {\b c'hoari}. The two blanks before "n. m." are
  // part of the article's visible text: the case with another term's article expects "urzhiataer
  // hezoug  n. m.".
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036\r\n"
         "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\r\n"
         "{\\colortbl ;\\red0\\green0\\blue128;}\r\n"
         "\\viewkind4\\uc1\\pard\\sa120\\f0\\fs20\r\n"
         "{\\cf1\\fs28\\b " + headword + "}  {\\i n. m.}\\par\r\n"
         "{\\i Fran\\'e7ais : }{\\b jeu}\\par\r\n"
         "Activit\\'e9 de loisir sur un ordinateur ; l'\\'e9cran montre le jeu.\\par\r\n"
         "{\\i Voir aussi : }" + seeAlso + ".\\par\r\n"
         "}\r\n";
}

// Binary mode keeps \r\n as it is, so that byte comparisons hold. The parentheses around the first
// iterator keep the line from being parsed as a function declaration. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string kHeader = "id_term\tmain\tterm\trtf\r\n";

// Three terms that cross-reference each other, in a folder of their own.
class TSources {
 public:
  // The articles are written at once, but the term list stays in memory until Build. A case may
  // therefore still edit `terms` or change an article on disk before dicbuild sees either.
  TSources() {
    terms = {"1\t1\tc'hoari\tarticles/c-hoari.rtf", "2\t0\tc'hoari video\tarticles/c-hoari-video.rtf",
             "3\t1\turzhiataer\tarticles/urzhiataer.rtf"};
    Write("articles/c-hoari.rtf", Article("c'hoari", "{\\b c'hoari video}, {\\b urzhiataer}"));
    Write("articles/c-hoari-video.rtf", Article("c'hoari video", "{\\b c'hoari}"));
    Write("articles/urzhiataer.rtf", Article("urzhiataer", "{\\b c'hoari}"));
  }

  // Sources and output live in sibling folders, src and out, so that Leftovers looks at nothing
  // but what a build put beside its output.
  std::string Src(const std::string& name) const { return dir_.File("src/" + name); }
  // Replaces the whole file and creates the folders above it. The unnamed stream closes at the end
  // of its statement, so the content is written out before a program is started on it.
  void Write(const std::string& name, const std::string& content) const {
    fs::create_directories(fs::path(Src(name)).parent_path());
    std::ofstream(Src(name), std::ios::binary) << content;
  }
  void Replace(const std::string& name, const std::string& from, const std::string& to) const {
    std::string text = ReadText(Src(name));
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    Write(name, text);
  }
  // The term list from `terms`, unless a case wrote its own.
  void WriteTerms() const {
    // Without this return, a list that a case wrote by hand, or left out on purpose, would be
    // overwritten by the good one.
    if (!writeTerms) return;
    std::string text = kHeader;
    for (const std::string& row : terms) text += row + "\r\n";
    Write("terms.tsv", text);
  }
  std::string Out() const { return dir_.File("out/db.abs"); }
  // Writes the list afresh on each call, so changes to `terms` between two builds take effect. The
  // output folder is created first because dicbuild does not do it: a missing folder makes the run
  // fail, as AFailedWriteLeavesNothing shows.
  TRun Build() const {
    WriteTerms();
    fs::create_directories(fs::path(Out()).parent_path());
    return Program("dicbuild", Src("terms.tsv") + " " + Out() + " --no-progress");
  }
  // What the output folder holds besides the output.
  std::vector<std::string> Leftovers() const {
    // The folder must exist, or the iterator throws; Build creates it, and a test that calls
    // Program directly has to do so itself.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(Out()).parent_path()))
      if (entry.path() != Out()) names.push_back(entry.path().filename().string());
    return names;
  }

  // Rows without their line ends, with the cells separated by tabs. WriteTerms adds the header and
  // the \r\n.
  std::vector<std::string> terms;
  bool writeTerms = true;

 private:
  TTempDir dir_;
};

// The baseline for the cases below: the unspoiled sources build without a fault, so a fault
// reported there comes from what the case changed.
TEST(DicbuildSources, TheSmallSourcesBuild) {
  TSources sources;
  TRun run = sources.Build();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("3 terms, 3 articles"), std::string::npos) << run.output;
  EXPECT_TRUE(sources.Leftovers().empty());
  TRun check = Program("absinfo", "--check " + sources.Out());
  EXPECT_EQ(check.status, 0) << check.output;
}

// `spoil` gets fresh, valid sources and runs before the build. `file` and `line` make up the start
// of the expected output line, and `message` needs to be only a part of the rest, so a case can
// leave out the wording it does not care about.
struct TBadSource {
  const char* what;
  std::function<void(TSources&)> spoil;
  const char* file;  // relative to the sources
  int line;          // 0: the file as a whole
  const char* message;
};

// Line 7 of every article.
const std::string kDefinition = "Activit\\'e9 de loisir sur un ordinateur ; l'\\'e9cran montre le jeu.";

// Each case must yield exactly one fault, because the test looks for "1 fault in the sources".
// Some rows also name an article that does not exist, such as articles/kod.rtf; the bad row still
// has to count once, without a second report for its file.
const TBadSource kBadSources[] = {
    // The term list.
    {"no term list", [](TSources& t) { t.writeTerms = false; }, "terms.tsv", 0, "no such file"},
    {"header",
     [](TSources& t) {
       // The list consists of the wrong header alone, with no rows that could add faults. Clearing
       // writeTerms keeps Build from putting the good list back.
       t.Write("terms.tsv", "id\tmain\tterm\trtf\r\n");
       t.writeTerms = false;
     },
     "terms.tsv", 1, "the first line must be the header id_term<TAB>main<TAB>term<TAB>rtf"},
    {"cells", [](TSources& t) { t.terms.push_back("4\t0\tkod"); }, "terms.tsv", 5,
     "expected 4 cells separated by tabs (id_term, main, term, rtf), found 3"},
    {"empty line", [](TSources& t) { t.terms.insert(t.terms.begin() + 1, ""); }, "terms.tsv", 3, "empty line"},
    {"id not a number", [](TSources& t) { t.terms[2] = "3a\t1\turzhiataer\tarticles/urzhiataer.rtf"; },
     "terms.tsv", 4, "id_term \"3a\" is not a number from 0 to 2147483647"},
    {"id beyond 31 bits", [](TSources& t) { t.terms[2] = "2147483648\t1\turzhiataer\tarticles/urzhiataer.rtf"; },
     "terms.tsv", 4, "id_term \"2147483648\" is not a number from 0 to 2147483647"},
    {"duplicate id", [](TSources& t) { t.terms[2] = "1\t1\turzhiataer\tarticles/urzhiataer.rtf"; }, "terms.tsv",
     4, "duplicate id_term 1 (first on line 2)"},
    {"duplicate term", [](TSources& t) { t.terms.push_back("4\t1\turzhiataer\tarticles/urzhiataer.rtf"); },
     "terms.tsv", 5, "duplicate term \"urzhiataer\" (first on line 4)"},
    {"main", [](TSources& t) { t.terms[0] = "1\toui\tc'hoari\tarticles/c-hoari.rtf"; }, "terms.tsv", 2,
     "main \"oui\" is not 0 or 1"},
    {"empty term", [](TSources& t) { t.terms.push_back("4\t1\t\tarticles/urzhiataer.rtf"); }, "terms.tsv", 5,
     "empty term"},
    {"long term", [](TSources& t) { t.terms.push_back("4\t1\t" + std::string(121, 'x') + "\tarticles/x.rtf"); },
     "terms.tsv", 5, "is longer than 120 characters"},
    {"blank around a term", [](TSources& t) { t.terms.push_back("4\t1\tkod \tarticles/kod.rtf"); }, "terms.tsv", 5,
     "blanks around the term \"kod \""},
    {"control character in a term", [](TSources& t) { t.terms.push_back("4\t1\tk\x01od\tarticles/kod.rtf"); },
     "terms.tsv", 5, "control character 0x01"},
    {"byte outside Windows-1252 in a term", [](TSources& t) { t.terms.push_back("4\t1\tk\x81od\tarticles/kod.rtf"); },
     "terms.tsv", 5, "byte 0x81 is outside Windows-1252"},
    {"term list in UTF-8", [](TSources& t) { t.terms.push_back("4\t1\tenrolla\xC3\xB1\tarticles/enrollan.rtf"); },
     "terms.tsv", 5, "the term list is UTF-8; it must be Windows-1252"},
    {"absolute article path", [](TSources& t) { t.terms[2] = "3\t1\turzhiataer\t/etc/passwd"; }, "terms.tsv", 4,
     "article path /etc/passwd is absolute"},
    {"article path leaving the folder",
     [](TSources& t) { t.terms[2] = "3\t1\turzhiataer\tarticles/../../urzhiataer.rtf"; }, "terms.tsv", 4,
     "article path articles/../../urzhiataer.rtf leaves the term list's folder (..)"},
    // Reading the articles.
    {"missing article", [](TSources& t) { fs::remove(t.Src("articles/urzhiataer.rtf")); }, "terms.tsv", 4,
     "article articles/urzhiataer.rtf: no such file"},
    {"article that is a folder",
     [](TSources& t) {
       // The file has to go first, since a directory cannot be created under a name that a regular
       // file holds.
       fs::remove(t.Src("articles/urzhiataer.rtf"));
       fs::create_directory(t.Src("articles/urzhiataer.rtf"));
     },
     "terms.tsv", 4, "article articles/urzhiataer.rtf: not a regular file"},
    {"article beyond what the view reads",
     [](TSources& t) { t.Write("articles/urzhiataer.rtf", "{\\rtf1 " + std::string(16 * 1024 * 1024, 'x') + "}"); },
     "terms.tsv", 4, "article articles/urzhiataer.rtf: larger than the 16 MiB the article view reads"},
    // RTF that the view cannot read whole.
    {"not RTF", [](TSources& t) { t.Write("articles/urzhiataer.rtf", "urzhiataer  n. m.\r\n"); },
     "articles/urzhiataer.rtf", 1, "not an RTF document: it must begin with {\\rtf"},
    {"empty article", [](TSources& t) { t.Write("articles/urzhiataer.rtf", ""); }, "articles/urzhiataer.rtf", 1,
     "not an RTF document"},
    {"document never closed", [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "\\par\r\n}\r\n", "\\par\r\n"); },
     "articles/urzhiataer.rtf", 1, "the group opened here is never closed (the file ends inside it)"},
    {"file ending in a control word", [](TSources& t) { t.Write("articles/urzhiataer.rtf", "{\\rtf1 x\\"); },
     "articles/urzhiataer.rtf", 1, "the file ends inside a control word"},
    {"bad hexadecimal escape", [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "Activit\\'e9", "Activit\\'g9"); },
     "articles/urzhiataer.rtf", 7, "\\' must be followed by two hexadecimal digits"},
    {"text after the document",
     [](TSources& t) { t.Write("articles/urzhiataer.rtf", Article("urzhiataer", "{\\b c'hoari}") + "fin\r\n"); },
     "articles/urzhiataer.rtf", 10, "text after the end of the document, which the article view does not show"},
    {"groups nested beyond the view's depth",
     [](TSources& t) {
       t.Replace("articles/urzhiataer.rtf", kDefinition, std::string(300, '{') + kDefinition + std::string(300, '}'));
     },
     "articles/urzhiataer.rtf", 7, "the article view cannot read the RTF from here on"},
    // Text the dictionary cannot hold.
    {"character outside Windows-1252",
     [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "loisir", "loisir \\u20013?"); },
     "articles/urzhiataer.rtf", 7, "character U+4E2D is outside Windows-1252"},
    {"control character in the text",
     [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "{\\b jeu}", "{\\b j\\'7feu}"); },
     "articles/urzhiataer.rtf", 6, "control character 0x7F in the text"},
    {"byte outside Windows-1252 in the text",
     [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "{\\b jeu}", "{\\b j\\'81eu}"); },
     "articles/urzhiataer.rtf", 6, "byte 0x81 is outside Windows-1252 in the text"},
    {"optional hyphen", [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "ordinateur", "ordi\\-nateur"); },
     "articles/urzhiataer.rtf", 7, "an optional hyphen (0xAD)"},
    {"word longer than the word table holds",
     [](TSources& t) { t.Replace("articles/urzhiataer.rtf", "loisir", "loisir " + std::string(61, 'w')); },
     "articles/urzhiataer.rtf", 7, "is longer than the 60 characters the word table holds"},
    // Terms the article names.
    {"article of another term",
     [](TSources& t) { t.Write("articles/urzhiataer.rtf", Article("urzhiataer hezoug", "{\\b c'hoari}")); },
     "articles/urzhiataer.rtf", 5,
     "the article begins with \"urzhiataer hezoug  n. m.\", not with its term \"urzhiataer\""},
    {"cross-reference to no term",
     [](TSources& t) { t.Write("articles/urzhiataer.rtf", Article("urzhiataer", "{\\b c'hoari}, {\\b meziant}")); },
     "articles/urzhiataer.rtf", 8, "cross-reference to \"meziant\", which is no term of the list"},
};

// Whether a line of the output starts with `where` and says `message`.
bool Reports(const std::string& output, const std::string& where, const std::string& message) {
  // Place and message must be on the same line. rfind with position 0 tests the start of the line
  // and nothing further on, and the message is looked for after `where`, so words in the path
  // cannot pass for it.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(where, 0) == 0 && line.find(message, where.size()) != std::string::npos) return true;
  return false;
}

class DicbuildBadSource : public ::testing::TestWithParam<TBadSource> {};

TEST_P(DicbuildBadSource, IsNamedWithItsFileAndLineAndNothingIsWritten) {
  const TBadSource& c = GetParam();
  TSources sources;
  // This must come before Build, which writes the term list from whatever `terms` and `writeTerms`
  // hold by then.
  c.spoil(sources);
  TRun run = sources.Build();
  EXPECT_EQ(run.status, 1) << run.output;
  const std::string where = sources.Src(c.file) + (c.line > 0 ? ":" + std::to_string(c.line) : "") + ": ";
  EXPECT_TRUE(Reports(run.output, where, c.message))
      << "expected \"" << where << "... " << c.message << "\" in:\n" << run.output;
  // The singular is part of the check: follow-on messages from the same fault would make it "2
  // faults" and fail the case.
  EXPECT_NE(run.output.find("dicbuild: 1 fault in the sources"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(sources.Out()));
  EXPECT_TRUE(sources.Leftovers().empty());
}

// GoogleTest takes no blanks or punctuation in test names, so "id not a number" becomes
// "idnotanumber". The names must also be unique, so two descriptions may not differ in punctuation
// or blanks alone. The cast is needed because isalnum is undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<TBadSource>& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DicbuildBadSource, ::testing::ValuesIn(kBadSources), CaseName);

// One run reports every fault, in the order of the sources, and a failed
// build leaves the dictionary built before as it was.
TEST(DicbuildSources, OneRunReportsEveryFaultAndKeepsTheOlderOutput) {
  // The first build must succeed, since its bytes are what the failed second one has to leave in
  // place.
  TSources sources;
  ASSERT_EQ(sources.Build().status, 0);
  const std::string before = ReadText(sources.Out());
  // The term itself stays in the list, so the cross-references to it in the other articles still
  // resolve and add no faults to the three expected.
  sources.terms[0] = "1\t1\tc'hoari\tarticles/missing.rtf";
  sources.Replace("articles/urzhiataer.rtf", "loisir", "loisir \\u20013?");
  sources.terms.push_back("x\t1\tkod\tarticles/kod.rtf");
  TRun run = sources.Build();
  EXPECT_EQ(run.status, 1);
  const size_t missing = run.output.find(sources.Src("terms.tsv") + ":2: article articles/missing.rtf: no such file");
  const size_t id = run.output.find(sources.Src("terms.tsv") + ":5: id_term \"x\"");
  const size_t character = run.output.find(sources.Src("articles/urzhiataer.rtf") + ":7: character U+4E2D");
  EXPECT_NE(missing, std::string::npos) << run.output;
  EXPECT_NE(character, std::string::npos) << run.output;
  EXPECT_LT(id, missing) << "the term list's own faults come first:\n" << run.output;
  EXPECT_LT(missing, character) << run.output;
  EXPECT_NE(run.output.find("dicbuild: 3 faults in the sources"), std::string::npos) << run.output;
  EXPECT_EQ(ReadText(sources.Out()), before);
  EXPECT_TRUE(sources.Leftovers().empty());
}

// Failures of writing (not of the sources) leave nothing either.
TEST(DicbuildSources, AFailedWriteLeavesNothing) {
  TSources sources;
  sources.WriteTerms();
  fs::create_directories(fs::path(sources.Out()).parent_path());
  // Program is called directly because Build passes fixed options. A page size of 512 gets past
  // the command line, as the status 1 shows; a size of 100 is a usage error with status 2.
  TRun tooSmall = Program("dicbuild", sources.Src("terms.tsv") + " " + sources.Out() + " --page-size 512");
  EXPECT_EQ(tooSmall.status, 1) << tooSmall.output;
  EXPECT_FALSE(fs::exists(sources.Out()));
  EXPECT_TRUE(sources.Leftovers().empty());
  TRun noFolder = Program("dicbuild", sources.Src("terms.tsv") + " " + sources.Src("missing/db.abs"));
  EXPECT_EQ(noFolder.status, 1) << noFolder.output;
  EXPECT_NE(noFolder.output.find("No such file or directory"), std::string::npos) << noFolder.output;
}

// What the data module's own tests build: an empty dictionary, and main
// flags beyond 0 and 1 kept as given (the program reads only the lowest bit).
TEST(DicbuildSources, AnEmptyListAndMainFlagsAsGiven) {
  TSources empty;
  // The list is then the header alone. The article files are still in the folder, but with no row
  // naming them they must give neither terms nor words.
  empty.terms.clear();
  ASSERT_EQ(empty.Build().status, 0);
  const TContents none = TDictionaryFile(empty.Out()).ReadAll();
  EXPECT_TRUE(none.terms.empty());
  EXPECT_TRUE(none.words.empty());

  TSources flags;
  flags.terms[0] = "1\t3\tc'hoari\tarticles/c-hoari.rtf";
  flags.terms[2] = "3\t2\turzhiataer\tarticles/urzhiataer.rtf";
  ASSERT_EQ(flags.Build().status, 0);
  const TContents contents = TDictionaryFile(flags.Out()).ReadAll();
  // Stops here on a wrong count, since the lines below index the rows. They also rely on the rows
  // being stored in the order of the list.
  ASSERT_EQ(contents.terms.size(), 3u);
  EXPECT_EQ(contents.terms[0].main, 3);
  EXPECT_EQ(contents.terms[1].main, 0);
  EXPECT_EQ(contents.terms[2].main, 2);
}

TEST(DicbuildSources, ArticlesReadBackWithEveryCompressionCode) {
  TSources sources;
  sources.WriteTerms();
  fs::create_directories(fs::path(sources.Out()).parent_path());
  // Each pass builds over the file of the pass before. Codes 0 to 3 are the accepted ones;
  // UsageErrorsExitWithTwo shows 4 refused.
  for (int code = 0; code <= 3; ++code) {
    SCOPED_TRACE(code);
    TRun run = Program("dicbuild", sources.Src("terms.tsv") + " " + sources.Out() + " --blob-alg " + std::to_string(code));
    ASSERT_EQ(run.status, 0) << run.output;
    TDictionaryFile dic(sources.Out());
    const TContents contents = dic.ReadAll();
    ASSERT_EQ(contents.terms.size(), 3u);
    for (const TTermRow& row : contents.terms)
      EXPECT_EQ(row.rtf, ReadText(sources.Src("articles/" + std::string(row.id == 1   ? "c-hoari.rtf"
                                                                         : row.id == 2 ? "c-hoari-video.rtf"
                                                                                       : "urzhiataer.rtf"))));
    // The text reads back the same under each code, so the loop above would not notice an ignored
    // --blob-alg. The field definition stored in the file does show which code was used. The
    // reader is declared after `dic` and so is destroyed before the database it borrows.
    TTableReader term(dic.db, *dic.session, dictionary_schema::kTermTable);
    EXPECT_EQ(term.Field(dictionary_schema::tfRtf).BlobCompressionAlgorithm, code);
  }
}

// Status 2 is for the command line, 1 for faults in the sources and failed writes. The file names
// here do not exist in the test, so a 2 also means that the arguments were refused before a
// missing source could be reported.
TEST(DicbuildSources, UsageErrorsExitWithTwo) {
  for (const char* args : {"", "terms.tsv", "a b c", "a b --blob-alg", "a b --blob-alg 4", "a b --page-size 100",
                           "a b --bogus"})
    EXPECT_EQ(Program("dicbuild", args).status, 2) << args;
  TRun help = Program("dicbuild", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--blob-alg"), std::string::npos) << help.output;
}

}  // namespace
