// The sources of a synthetic dictionary: written the same for the same
// seed, and built by dicbuild into the rows the generator's own text gives
// (the article view's text of each article is the generator's plain text).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_util.h"
#include "tools/dictionary_reader.h"
#include "tools/synthetic_articles.h"
#include "tools/tool_run.h"
#include "tools/word_index.h"

namespace fs = std::filesystem;

namespace {

// Runs dicbuild_synthetic and dicbuild as programs and checks the files they write. One test
// compares whole folder trees made from equal and from different seeds. The other builds a
// database, reads it back with TDictionaryFile and compares it with rows computed in the test
// process by TSyntheticDictionary and TWordIndex. Both sides must use the same article count and
// seed, or the comparison means nothing.
constexpr int32_t kArticles = 300;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Every file of a folder tree with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  // Keys are paths relative to the folder, so trees in different places can compare equal. Empty
  // folders leave no trace.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadText(entry.path());
  return files;
}

TEST(DicbuildSynthetic, TheSameSeedWritesTheSameSources) {
  TTempDir dir;
  for (const char* name : {"a", "b"})
    ASSERT_EQ(Program("dicbuild_synthetic", dir.File(name) + " --articles 40 --seed 9").status, 0);
  ASSERT_EQ(Program("dicbuild_synthetic", dir.File("c") + " --articles 40 --seed 10").status, 0);
  const auto a = Tree(dir.File("a"));
  EXPECT_EQ(a.size(), 41u);  // terms.tsv and the articles
  // Comparing inside EXPECT_TRUE keeps a failure from printing both trees in full.
  EXPECT_TRUE(a == Tree(dir.File("b")));
  EXPECT_FALSE(a == Tree(dir.File("c")));
  // The article count has no default: leaving it out is a usage error, just as 0 is.
  EXPECT_EQ(Program("dicbuild_synthetic", dir.File("d")).status, 2);
  EXPECT_EQ(Program("dicbuild_synthetic", dir.File("d") + " --articles 0").status, 2);
}

TEST(DicbuildSynthetic, DicbuildBuildsTheGeneratorsRows) {
  TTempDir dir;
  TRun sources = Program("dicbuild_synthetic", dir.File("src") + " --articles " + std::to_string(kArticles) + " --seed 3");
  ASSERT_EQ(sources.status, 0) << sources.output;
  TRun build = Program("dicbuild", dir.File("src") + " " + dir.File("db.abs"));
  ASSERT_EQ(build.status, 0) << build.output;
  const TContents contents = TDictionaryFile(dir.File("db.abs")).ReadAll();

  // The count and the seed 3 repeat the command line above; change them together.
  TSyntheticDictionary dictionary(kArticles, 3, TSyntheticShape::LikeTheSample());
  TWordIndex words;
  ASSERT_EQ(contents.terms.size(), static_cast<size_t>(kArticles));
  // Ids start at 1 and rows are expected in id order, so id 1 is terms[0].
  for (int32_t id = 1; id <= kArticles; ++id) {
    const TSyntheticArticle article = dictionary.Article(id);
    const TTermRow& row = contents.terms[static_cast<size_t>(id - 1)];
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.term, article.Term);
    EXPECT_EQ(row.main, article.Main);
    EXPECT_TRUE(row.rtf == ArticleRtf(article.Paragraphs)) << id;
    words.AddArticle(id, ArticlePlainText(article.Paragraphs));
  }
  // Rows are taken once all articles are in. They are compared by position, so the order of the
  // word table is tested too.
  const std::vector<TFtsRow> expected = words.Rows();
  ASSERT_EQ(contents.words.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TWordRow& row = contents.words[i];
    EXPECT_EQ((std::vector<std::string>{row.token, row.tokenna, row.ids, row.occurs}),
              (std::vector<std::string>{expected[i].Token, expected[i].TokenNA, expected[i].IdArticles,
                                        expected[i].Occurs}))
        << "row " << i;
  }
}

}  // namespace
