// The synthetic dictionary generator, run as a program, and the database it
// writes read back through the engine as the dictionary program reads it.
#include <cstring>
#include <map>
#include <set>

#include "dictionary/accent_fold.h"
#include "dictionary/article_words.h"
#include "test_util.h"
#include "tools/dictionary_reader.h"
#include "tools/dictionary_writer.h"
#include "tools/synthetic_articles.h"
#include "tools/tool_run.h"
#include "tools/word_index.h"

namespace {

using namespace dictionary_schema;

class AbsgenTest : public ::testing::Test {
 protected:
  // Generates a file and expects it written and sound.
  std::string Generate(const std::string& arguments, const std::string& name = "dic.abs") {
    std::string file = dir.File(name);
    TRun run = Program("absgen", file + " " + arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    TRun check = Program("absinfo", "--check " + file);
    EXPECT_EQ(check.status, 0) << check.output;
    return file;
  }
  TTempDir dir;
};

TEST_F(AbsgenTest, TermsHoldTheGeneratedArticlesAndAreFoundByTheirIndex) {
  constexpr int32_t kArticles = 60;
  std::string file = Generate("--articles " + std::to_string(kArticles) + " --seed 7");
  TDictionaryFile dic(file);
  TContents c = dic.ReadAll();
  ASSERT_EQ(c.terms.size(), static_cast<size_t>(kArticles));
  TSyntheticDictionary expected(kArticles, 7);
  std::set<std::string> names;
  int large = 0;
  for (int32_t i = 0; i < kArticles; ++i) {
    const TTermRow& row = c.terms[static_cast<size_t>(i)];
    ASSERT_EQ(row.id, i + 1) << "rows are not in the order they were added";
    TSyntheticArticle article = expected.Article(row.id);
    EXPECT_EQ(row.term, article.Term);
    EXPECT_EQ(row.main, article.Main);
    EXPECT_TRUE(row.main == 0 || row.main == 1);
    EXPECT_EQ(row.rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u) << row.id;
    EXPECT_TRUE(row.rtf == ArticleRtf(article.Paragraphs)) << "article " << row.id << " did not read back";
    EXPECT_EQ(row.large, TSyntheticDictionary::IsLong(row.id)) << "article " << row.id << ", " << row.rtf.size()
                                                               << " bytes of RTF";
    large += row.large;
    names.insert(row.term);
  }
  EXPECT_EQ(names.size(), c.terms.size()) << "terms are not unique";
  EXPECT_GT(large, 0);

  TTableReader term(dic.db, *dic.session, kTermTable);
  EXPECT_EQ(term.Field(tfTerm).Size, kTermSize);
  EXPECT_EQ(term.Field(tfRtf).BlobCompressionAlgorithm, kCompressionZlib);
  EXPECT_EQ(term.Field(tfRtf).BlobCompressionMode, kRtfCompressionLevel);
  EXPECT_EQ(term.Field(tfRtf).BlobBlockSize, kRtfBlockSize);
  term.UseIndex(kTermIndex);
  for (int32_t id : {1, 31, kArticles}) {
    ASSERT_TRUE(term.Find([&](uint8_t* key) {
      StoreLE<int32_t>(key + term.Field(tfIdTerm).BufferOffset, id);
      ClearNullBit(key, tfIdTerm);
    })) << id;
    EXPECT_EQ(term.Int(tfIdTerm), id);
    EXPECT_EQ(term.Text(tfTerm), expected.Term(id));
  }
  EXPECT_FALSE(term.Find([&](uint8_t* key) {
    StoreLE<int32_t>(key + term.Field(tfIdTerm).BufferOffset, kArticles + 1);
    ClearNullBit(key, tfIdTerm);
  }));
}

TEST_F(AbsgenTest, WordRowsListTheArticlesTheirWordsOccurIn) {
  // 150 articles: the lists of the commonest words outgrow one row.
  constexpr int32_t kArticles = 150;
  std::string file = Generate("--articles " + std::to_string(kArticles));
  TDictionaryFile dic(file);
  TContents c = dic.ReadAll();
  ASSERT_FALSE(c.words.empty());

  // token -> article -> occurrences, over all of the token's rows.
  std::map<std::string, std::map<int32_t, int32_t>> listed;
  std::map<std::string, int> rowsOfToken;
  for (const TWordRow& row : c.words) {
    SCOPED_TRACE(row.token);
    EXPECT_EQ(row.tokenna, FoldedWord(row.token));
    EXPECT_LE(row.ids.size(), kMaxOccurrenceListLength);
    EXPECT_LE(row.occurs.size(), kMaxOccurrenceListLength);
    std::vector<int32_t> ids = Numbers(row.ids), counts = Numbers(row.occurs);
    ASSERT_FALSE(ids.empty());
    ASSERT_EQ(ids.size(), counts.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_TRUE(ids[i] >= 1 && ids[i] <= kArticles) << ids[i];
      EXPECT_GE(counts[i], 1);
      EXPECT_TRUE(listed[row.token].emplace(ids[i], counts[i]).second) << "article " << ids[i] << " listed twice";
    }
    ++rowsOfToken[row.token];
  }
  // Every article has a French equivalent: its label lists every article,
  // over several rows.
  const std::string francais = "Fran\xE7" "ais";
  ASSERT_EQ(listed[francais].size(), static_cast<size_t>(kArticles));
  EXPECT_GT(rowsOfToken[francais], 1);

  // The words of every headword point back at their article.
  for (const TTermRow& t : c.terms)
    for (const std::string& word : ArticleWords(t.term))
      EXPECT_TRUE(listed[word].count(t.id)) << word << " does not list article " << t.id;

  // The index on tokenna finds the folded form (ç keeps its cedilla) and
  // tells case apart.
  TTableReader fts(dic.db, *dic.session, kFtsTable);
  const TABSIndexDef* index = fts.Index(kTokenIndex);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->ColumnCount(), 1);
  EXPECT_EQ(index->Column(0).Name, "tokenna");
  EXPECT_FALSE(index->Column(0).CaseInsensitive);
  fts.UseIndex(kTokenIndex);
  auto findFolded = [&](const std::string& folded) {
    return fts.Find([&](uint8_t* key) {
      std::memcpy(key + fts.Field(ffTokenNA).BufferOffset, folded.c_str(), folded.size() + 1);
      ClearNullBit(key, ffTokenNA);
    });
  };
  ASSERT_TRUE(findFolded("fran\xE7" "ais"));
  EXPECT_EQ(fts.Text(ffToken), francais);
  EXPECT_FALSE(findFolded(francais)) << "the index ignores case";
  EXPECT_FALSE(findFolded("francais"));
}

TEST_F(AbsgenTest, TheSameSeedGivesTheSameRows) {
  TContents first = TDictionaryFile(Generate("--articles 20 --seed 3", "a.abs")).ReadAll();
  TContents again = TDictionaryFile(Generate("--articles 20 --seed 3 --blob-alg 1", "b.abs")).ReadAll();
  TContents other = TDictionaryFile(Generate("--articles 20 --seed 4", "c.abs")).ReadAll();
  EXPECT_TRUE(first.terms == again.terms);
  EXPECT_TRUE(first.words == again.words);
  EXPECT_FALSE(first.terms == other.terms);
  // What the commits wait for changes nothing of what they write.
  for (const char* sync : {"off", "normal", "full"}) {
    TContents synced =
        TDictionaryFile(Generate("--articles 20 --seed 3 --sync " + std::string(sync), std::string(sync) + ".abs"))
            .ReadAll();
    EXPECT_TRUE(first.terms == synced.terms) << sync;
    EXPECT_TRUE(first.words == synced.words) << sync;
  }
}

class AbsgenCompressionTest : public AbsgenTest, public ::testing::WithParamInterface<int> {};

TEST_P(AbsgenCompressionTest, ArticlesReadBackWithEveryCode) {
  constexpr int32_t kArticles = 24;
  std::string file = Generate("--articles 24 --seed 5 --blob-alg " + std::to_string(GetParam()));
  TDictionaryFile dic(file);
  TContents c = dic.ReadAll();
  ASSERT_EQ(c.terms.size(), static_cast<size_t>(kArticles));
  TSyntheticDictionary expected(kArticles, 5);
  for (const TTermRow& row : c.terms) {
    EXPECT_TRUE(row.rtf == ArticleRtf(expected.Article(row.id).Paragraphs)) << "article " << row.id;
    EXPECT_EQ(row.large, TSyntheticDictionary::IsLong(row.id)) << "article " << row.id;
  }
  TTableReader term(dic.db, *dic.session, kTermTable);
  EXPECT_EQ(term.Field(tfRtf).BlobCompressionAlgorithm, GetParam());
  EXPECT_EQ(term.Field(tfRtf).BlobCompressionMode, GetParam() == 0 ? 0 : kRtfCompressionLevel);
}

INSTANTIATE_TEST_SUITE_P(EveryCode, AbsgenCompressionTest, ::testing::Values(0, 1, 2, 3));

TEST_F(AbsgenTest, PageSizeAndAnEmptyDictionary) {
  std::string file = Generate("--articles 0 --page-size 8192");
  TDictionaryFile dic(file);
  EXPECT_EQ(dic.db.PageSize(), 8192);
  TContents c = dic.ReadAll();
  EXPECT_TRUE(c.terms.empty());
  EXPECT_TRUE(c.words.empty());
}

TEST_F(AbsgenTest, AFailedWriteExitsWithOne) {
  TRun tooSmall = Program("absgen", dir.File("small.abs") + " --articles 3 --page-size 512");
  EXPECT_EQ(tooSmall.status, 1) << tooSmall.output;
  EXPECT_NE(tooSmall.output.find("Record is too large"), std::string::npos) << tooSmall.output;
  EXPECT_FALSE(std::filesystem::exists(dir.File("small.abs"))) << "a file without its tables was left";
  TRun noDirectory = Program("absgen", dir.File("missing/dic.abs") + " --articles 3");
  EXPECT_EQ(noDirectory.status, 1) << noDirectory.output;
}

TEST_F(AbsgenTest, UsageErrorsExitWithTwo) {
  // The arguments, and what the first line of the error must say (the valid
  // values with an invalid one).
  const std::pair<const char*, const char*> cases[] = {
      {"", "no output file given"},
      {"x.abs", "--articles is required"},
      {"--articles 3", "no output file given"},
      {"x.abs --articles", "--articles needs a number"},
      {"x.abs --articles -1", "invalid value for --articles: -1 (0 to 10000000)"},
      {"x.abs --articles 3x", "invalid value for --articles: 3x (0 to 10000000)"},
      {"x.abs --articles=3x", "invalid value for --articles: 3x (0 to 10000000)"},
      {"x.abs --articles 3 --seed", "--seed needs a number"},
      {"x.abs --articles 3 --blob-alg 4", "invalid value for --blob-alg: 4 (0 none, 1 zlib, 2 bzip2, 3 PPMd)"},
      {"x.abs --articles 3 --seed -1", "invalid value for --seed: -1 (0 to 4294967295)"},
      {"x.abs --articles 3 --page-size 100", "invalid value for --page-size: 100 (512 to 65535)"},
      {"x.abs y.abs --articles 3", "more than one output file given"},
      {"x.abs --bogus 1", "unknown option --bogus"},
      {"x.abs --articles 3 --sync", "--sync needs off, normal or full"},
      {"x.abs --articles 3 --sync never", "invalid value for --sync: never (off, normal or full)"},
  };
  for (const auto& [args, message] : cases) {
    TRun run = Program("absgen", args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.output.rfind(std::string("absgen: ") + message + "\n", 0), 0u) << args << "\n" << run.output;
  }
  TRun help = Program("absgen", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--blob-alg"), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("--sync MODE"), std::string::npos) << help.output;
}

}  // namespace
