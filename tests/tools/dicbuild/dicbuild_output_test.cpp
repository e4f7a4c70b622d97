// What dicbuild writes, on the sample dictionary of data/: the term rows as
// the term list gives them, a file that repeats byte for byte, and a word
// table that agrees with the words of the articles as the article view
// shows them, counted here by brute force.
#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dbl_click_rich_edit.h"
#include "app/formatter.h"
#include "app/test_application.h"
#include "dictionary/accent_fold.h"
#include "dictionary/article_tally.h"
#include "dictionary/article_words.h"
#include "engine/core/code_page.h"
#include "engine/core/collation.h"
#include "test_util.h"
#include "tools/dicbuild_sources.h"
#include "tools/dictionary_reader.h"
#include "tools/tool_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(TERMAVEG_TEST_DATA_DIR).parent_path().parent_path() / "data";
// What the build makes for the program.
const fs::path kBuiltDatabase = fs::path(TERMAVEG_BINARY_DIR) / "app" / "db.abs";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A TSV file of data/: header first, CR LF line ends, TAB separated.
std::vector<std::vector<std::string>> ReadTsv(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(ReadText(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

struct TSampleTerm {
  int32_t id;
  int32_t main;
  std::string term;
  std::string rtf;
};

std::vector<TSampleTerm> SampleTerms() {
  std::vector<TSampleTerm> terms;
  const auto rows = ReadTsv(kData / "terms.tsv");
  for (size_t i = 1; i < rows.size(); ++i)
    terms.push_back({std::stoi(rows[i][0]), std::stoi(rows[i][1]), rows[i][2], ReadText(kData / rows[i][3])});
  return terms;
}

// --- the brute force: the words of the view's text, found here with the
// view's own word under the caret (WordSpanAt) and Qt's letters.

bool IsEdgePunctuation(QChar c) { return QStringView(u"\u00AB\u00BB\"?/\u2026\u2013\u2014-+=*%<>").contains(c); }

std::vector<std::string> ViewWords(const QString& text) {
  std::vector<std::string> words;
  for (const QString& line : text.split(QStringLiteral("\r\n"))) {
    for (int pos = 0; pos < line.size(); ++pos) {
      const TWordSpan span = WordSpanAt(line, pos);
      if (span.length == 0 || span.start != pos) continue;
      QString word = line.mid(span.start, span.length);
      while (!word.isEmpty() && IsEdgePunctuation(word.front())) word.remove(0, 1);
      while (!word.isEmpty() && IsEdgePunctuation(word.back())) word.chop(1);
      if (std::any_of(word.begin(), word.end(), [](QChar c) { return c.isLetterOrNumber(); }))
        words.push_back(WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(word.utf16()),
                                                       static_cast<size_t>(word.size()))));
      pos += span.length - 1;
    }
  }
  return words;
}

using TCounts = std::map<int32_t, int32_t>;  // article -> occurrences

class SampleDictionaryBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApplication();
    terms_ = new std::vector<TSampleTerm>(SampleTerms());
    contents_ = new TContents(TDictionaryFile(kBuiltDatabase.string()).ReadAll());
    // word -> article -> occurrences, by brute force over the view's text.
    words_ = new std::map<std::string, TCounts>;
    TDblClickRichEdit view;
    for (const TSampleTerm& t : *terms_) {
      view.LoadRichText(QByteArray(t.rtf.data(), static_cast<qsizetype>(t.rtf.size())));
      for (const std::string& word : ViewWords(view.Text())) ++(*words_)[word][t.id];
    }
  }
  static void TearDownTestSuite() {
    delete terms_;
    delete contents_;
    delete words_;
  }

  static std::vector<TSampleTerm>* terms_;
  static TContents* contents_;
  static std::map<std::string, TCounts>* words_;
};

std::vector<TSampleTerm>* SampleDictionaryBuild::terms_ = nullptr;
TContents* SampleDictionaryBuild::contents_ = nullptr;
std::map<std::string, TCounts>* SampleDictionaryBuild::words_ = nullptr;

TEST_F(SampleDictionaryBuild, TheBuildsFileIsSoundAndRepeatsByteForByte) {
  TRun check = Program("absinfo", "--check " + kBuiltDatabase.string());
  EXPECT_EQ(check.status, 0) << check.output;
  TTempDir dir;
  TRun again = Program("dicbuild", (kData / "terms.tsv").string() + " " + dir.File("db.abs"));
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find(std::to_string(terms_->size()) + " terms, " + std::to_string(terms_->size()) +
                              " articles"),
            std::string::npos)
      << again.output;
  EXPECT_TRUE(ReadText(dir.File("db.abs")) == ReadText(kBuiltDatabase)) << "two builds of data/ differ";
}

TEST_F(SampleDictionaryBuild, TermRowsAreTheTermListInItsOrder) {
  ASSERT_EQ(contents_->terms.size(), terms_->size());
  for (size_t i = 0; i < terms_->size(); ++i) {
    const TTermRow& row = contents_->terms[i];
    const TSampleTerm& source = (*terms_)[i];
    SCOPED_TRACE(source.term);
    EXPECT_EQ(row.id, source.id);
    EXPECT_EQ(row.main, source.main);
    EXPECT_EQ(row.term, source.term);
    EXPECT_TRUE(row.rtf == source.rtf) << "the article does not read back as its file";
  }
  // The index finds a term by its article number.
  TDictionaryFile dic(kBuiltDatabase.string());
  TTableReader term(dic.db, *dic.session, dictionary_schema::kTermTable);
  term.UseIndex(dictionary_schema::kTermIndex);
  for (const TSampleTerm& source : {terms_->front(), (*terms_)[terms_->size() / 2], terms_->back()}) {
    ASSERT_TRUE(term.Find([&](uint8_t* key) {
      StoreLE<int32_t>(key + term.Field(dictionary_schema::tfIdTerm).BufferOffset, source.id);
      ClearNullBit(key, dictionary_schema::tfIdTerm);
    })) << source.id;
    EXPECT_EQ(term.Text(dictionary_schema::tfTerm), source.term);
  }
}

// data/fts.tsv comes from the readable source through the Python generator:
// a second, independent count of the same words.
TEST_F(SampleDictionaryBuild, TheWordTableIsTheOneOfDataFtsTsv) {
  const auto rows = ReadTsv(kData / "fts.tsv");
  ASSERT_EQ(rows.size(), contents_->words.size() + 1);
  for (size_t i = 1; i < rows.size(); ++i) {
    const TWordRow& row = contents_->words[i - 1];
    EXPECT_EQ((std::vector<std::string>{row.token, row.tokenna, row.ids, row.occurs}), rows[i])
        << "fts.tsv line " << i + 1;
  }
}

TEST_F(SampleDictionaryBuild, WordRowsCountTheWordsOfTheViewsText) {
  std::map<std::string, TCounts> listed;
  for (const TWordRow& row : contents_->words) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(row.tokenna, FoldedWord(row.token));
    EXPECT_LE(row.ids.size(), 250u);
    EXPECT_LE(row.occurs.size(), 250u);
    const std::vector<int32_t> ids = Numbers(row.ids), counts = Numbers(row.occurs);
    ASSERT_EQ(ids.size(), counts.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_TRUE(listed[row.token].emplace(ids[i], counts[i]).second) << "article " << ids[i] << " twice";
      if (i > 0) {
        EXPECT_LT(ids[i - 1], ids[i]) << "articles out of order";
      }
    }
  }
  EXPECT_EQ(listed.size(), words_->size());
  for (const auto& [word, counts] : *words_) EXPECT_EQ(listed[word], counts) << word;
}

// What the search does with the word table (rows whose folded word equals
// the folded search word, their counts added up per article, the articles
// ranked) gives, for every word of the sample, the articles and ranking a
// brute-force count of the folded words of the articles gives.
TEST_F(SampleDictionaryBuild, ASearchForEveryWordFindsWhatTheArticlesHold) {
  std::map<std::string, TCounts> byFolded;  // folded word -> article -> occurrences
  for (const auto& [word, counts] : *words_)
    for (const auto& [article, n] : counts) byFolded[FoldedWord(word)][article] += n;
  for (const auto& [folded, counts] : byFolded) {
    SCOPED_TRACE(folded);
    TArticleTally tally;
    int rowsRead = 0;
    for (const TWordRow& row : contents_->words) {
      if (row.tokenna != folded) continue;
      AddOccurrences(tally, row.ids, row.occurs);
      ++rowsRead;
    }
    // The search reads at most 100 rows of one search.
    EXPECT_LE(rowsRead, 100);
    std::vector<std::pair<int32_t, int32_t>> expected(counts.begin(), counts.end());  // article, count
    std::stable_sort(expected.begin(), expected.end(), [](auto a, auto b) { return a.second > b.second; });
    std::vector<std::pair<int32_t, int32_t>> found;
    for (const TTallyItem& item : RankArticles(tally)) found.emplace_back(std::stoi(item.Number), item.Total);
    EXPECT_EQ(found, expected);
  }
}

// The search compares folded words in the engine (= and LIKE under the
// collation), the brute force compares bytes: they agree only when no two
// different folded words of the articles compare equal in the engine.
TEST_F(SampleDictionaryBuild, FoldedWordsCompareInTheEngineAsTheirBytesDo) {
  std::set<std::string> folded;
  for (const TWordRow& row : contents_->words) folded.insert(row.tokenna);
  for (const char* locale : {"", "fr_FR", "br_FR"}) {
    SCOPED_TRACE(locale);
    TABSCollation collation(locale);
    std::vector<std::string> sorted(folded.begin(), folded.end());
    std::sort(sorted.begin(), sorted.end(),
              [&](const std::string& a, const std::string& b) { return collation.CompareAnsi(a, b, false) < 0; });
    for (size_t i = 1; i < sorted.size(); ++i)
      EXPECT_NE(collation.CompareAnsi(sorted[i - 1], sorted[i], false), 0) << sorted[i - 1] << " = " << sorted[i];
    // LIKE compares character by character: no two characters a word can
    // hold may match each other.
    for (int a = 0x20; a < 256; ++a)
      for (int b = a + 1; b < 256; ++b) {
        const std::string pair{static_cast<char>(a), static_cast<char>(b)};
        if (FindForbiddenCharacter(pair) != std::string::npos) continue;
        EXPECT_FALSE(collation.AnsiCharsEqual(static_cast<uint8_t>(a), static_cast<uint8_t>(b), false))
            << std::hex << a << " " << b;
      }
  }
}

}  // namespace
