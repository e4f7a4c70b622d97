// Synthetic dictionary articles, for databases of any size.
//
// A synthetic dictionary has the shape of the sample dictionary (data/): Breton
// computing terms, each with a short French article drawn from the sample's
// vocabulary (accented French letters, the Breton ñ, ù and c'h, ç and œ,
// guillemets, apostrophes), laid out like the sample's articles: the
// headword and its grammar, "Français : " and the equivalent, the
// definitions, examples, a remark and cross-references.  Two shapes
// (TSyntheticShape): the varied one, whose every eighth article has hundreds
// of senses, and the sample's own, for benchmarks that must see what a large
// real dictionary holds.
//
// Articles are made from the seed and their id alone: the same seed and
// article count give the same dictionary, in whatever order it is asked.
// Texts are Windows-1252; the RTF is 7-bit ASCII with \'hh escapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TArticleRun {
  std::string Text;
  bool Bold = false;
  bool Italic = false;
  bool Heading = false;  // the headword: navy, 14 pt
};
using TArticleParagraph = std::vector<TArticleRun>;

// The article as an RTF document, in the form of the sample's articles: one
// font (Arial), one colour (navy), 10 pt text, 6 pt after each paragraph,
// one \par per paragraph.
std::string ArticleRtf(const std::vector<TArticleParagraph>& paragraphs);
// The article's text as the article view shows it: the paragraphs' texts,
// each ended by CR LF.  The word index is made from it.
std::string ArticlePlainText(const std::vector<TArticleParagraph>& paragraphs);

struct TSyntheticShape {
  // Every eighth article (ids 5, 13, 21, ...) has hundreds of numbered
  // senses, so that its RTF stays above 4 KB even compressed and is stored
  // as a large BLOB.
  bool LongArticles = true;
  // The proportions of the sample dictionary (data/): one definition (two
  // senses in one article of thirty), an example in one article of four, a
  // remark in one of four.  Part of the nouns, adjectives and Breton words
  // are then coined from syllables, drawn with Zipf's law from a
  // vocabulary that grows with the dictionary (about four coined words per
  // article), so that, as in a real dictionary, most words are rare and the
  // word table grows with the article count.
  bool SampleProportions = false;

  // The varied shape (absgen's): long articles, no coined words.
  static TSyntheticShape Varied() { return {}; }
  // The sample's shape: short articles only, coined words.
  static TSyntheticShape LikeTheSample() { return {false, true}; }
};

struct TSyntheticArticle {
  int32_t Id = 0;
  std::string Term;
  int32_t Main = 0;  // 1 for a main entry, 0 for a secondary one
  std::vector<TArticleParagraph> Paragraphs;
};

class TSyntheticDictionary {
 public:
  TSyntheticDictionary(int32_t articleCount, uint32_t seed, TSyntheticShape shape = TSyntheticShape::Varied());

  int32_t ArticleCount() const { return article_count_; }
  // Article `id`, 1 to ArticleCount; terms are unique.
  TSyntheticArticle Article(int32_t id) const;
  std::string Term(int32_t id) const;
  // Whether article `id` is one of the long ones of the varied shape.
  static bool IsLong(int32_t id) { return id % 8 == 5; }
  bool IsLongArticle(int32_t id) const { return shape_.LongArticles && IsLong(id); }

 private:
  // A term is a noun, a verb, a noun with a qualifier or two nouns; `first`
  // and `second` index the vocabulary lists of its kind.
  struct TTermShape {
    uint8_t kind;
    uint16_t first;
    uint16_t second;
  };
  TTermShape ShapeOf(int32_t id) const;

  int32_t article_count_;
  uint32_t seed_;
  TSyntheticShape shape_;
  // Coined words are drawn from 2^coined_bits_ - 1 of them.
  uint32_t coined_bits_;
  std::vector<TTermShape> shapes_;  // every possible term, in a seeded order
};
