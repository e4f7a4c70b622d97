/*
 * Feeds RTF, plain text and broken bytes to ReadRtf and compares the document it fills with an
 * expected description in one string. The fixture keeps a single QTextDocument for all the reads
 * of a test, so each read must also clear away what the one before it left. The result carries two
 * flags: rtf says whether the input was taken for RTF, damaged whether something was malformed or
 * cut off by a limit. Tables of small documents come first, then damaged and oversized ones, and
 * last mutated and random bytes, where returning at all is most of what is checked.
 */
#include "app/platform/rtf_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <random>
#include <string>

#include "document_picture.h"
#include "test_application.h"

namespace {

using document_picture::Describe;

// The expected text is in the notation of Describe: [format|text] for a run with character
// formatting, {format} before a paragraph that has some, bare text for what has neither. Changing
// that notation means changing these tables.
struct TReadCase {
  const char* name;
  std::string rtf;
  std::string expected;
};

class RtfReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }

  TRtfReadResult Read(const std::string& bytes, const TRtfReadLimits& limits = {}) {
    // The length is passed along, so that zero bytes inside the input reach the reader instead of
    // ending it.
    return ReadRtf(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), document_, limits);
  }
  std::string Picture() const { return Describe(document_); }

  QTextDocument document_;
};

const TReadCase kReadCases[] = {
    {"text", R"({\rtf1\ansi\ansicpg1252\deff0 Hello world})", "Hello world"},
    {"bold run in a group", R"({\rtf1 a {\b bold} c})", "a [b|bold] c"},
    {"toggle off with zero", R"({\rtf1 \b on\b0  off})", "[b|on] off"},
    {"italic underline strike", R"({\rtf1 \i it\i0 \ul un\ulnone  no \strike st\strike0})",
     "[i|it][u|un] no [s|st]"},
    {"underline styles", R"({\rtf1 \uld d\ul0 \ulwave w})", "[u.|d][u~|w]"},
    {"super and sub", R"({\rtf1 x\super 2\nosupersub y\sub i})", "x[sup|2]y[sub|i]"},
    {"capitals", R"({\rtf1 \caps a\caps0 \scaps b})", "[caps|a][scaps|b]"},
    {"fonts and sizes",
     R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\froman Times New Roman;}}\f0\fs20 a\f1\fs28 b})",
     "[pt=10 f=Arial|a][pt=14 f=Times New Roman|b]"},
    {"default font", R"({\rtf1\deff1{\fonttbl{\f0 Arial;}{\f1 Courier New;}} x})", "[f=Courier New| x]"},
    {"font table without entry groups", R"({\rtf1{\fonttbl\f0\fnil Tahoma;\f1\fnil Verdana;}\f1 x})",
     "[f=Verdana|x]"},
    {"font name with nested destinations",
     R"({\rtf1{\fonttbl{\f0\froman{\*\panose 02020603050405020304}Times{\*\falt Tms Rmn};}}\f0 x})", "[f=Times|x]"},
    {"font table after text", R"({\rtf1 \f0 a\f1 x{\fonttbl{\f0 Arial;}}\f0 b})", "ax[f=Arial|b]"},
    {"plain resets character state", R"({\rtf1\b\i\fs30 a\plain b})", "[b i pt=15|a]b"},
    {"colours", R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue128;}\cf1 red\cf2 navy\cf0 auto \highlight1 hl})",
     "[fg=#ff0000|red][fg=#000080|navy]auto [bg=#ff0000|hl]"},
    {"colour beyond the table is automatic", R"({\rtf1{\colortbl;\red255\green0\blue0;}\cf9 x\cb7 y})", "xy"},
    {"paragraphs and alignment", R"({\rtf1\pard\qc Title\par\pard\qj body\par\pard right\qr\par})",
     "{qc}Title\n{qj}body\n{qr}right"},
    {"paragraph format at its mark", R"({\rtf1 one\qc\par two})", "{qc}one\n{qc}two"},
    {"pard resets", R"({\rtf1\qr one\par\pard two})", "{qr}one\ntwo"},
    {"empty paragraphs", R"({\rtf1 a\par\par b\par})", "a\n\nb"},
    {"indents and spacing", R"({\rtf1\li720\ri360\fi-360\sb120\sa240 x\par})", "{li=48 ri=24 fi=-24 sb=8 sa=16}x"},
    {"line spacing and tab stops", R"({\rtf1\sl360\slmult1\tx720\tqr\tx2880 a\tab b\par})",
     "{sl=150/1 tabs=48,192r,240+39}a<tab>b"},
    {"line break inside a paragraph", R"({\rtf1 a\line b})", "a<line>b"},
    {"table cells and rows", R"({\rtf1\trowd a\cell b\cell\row c})", "\n<table 1x2>\n| a | b |\nc"},
    {"backslash before a line end is a paragraph", "{\\rtf1 a\\\r\nb}", "a\nb"},
    {"source line ends are not text", "{\\rtf1 a\r\nb\nc}", "abc"},
    {"hex in Windows-1252", R"({\rtf1 caf\'e9 \'80\'92\'9c})", "café €’œ"},
    {"unicode with fallback", R"({\rtf1 caf\u233?})", "café"},
    {"unicode above 32767 is negative", R"({\rtf1 \u-3?})", "\xEF\xBF\xBD"},
    {"unicode surrogate pair", R"({\rtf1 \u-10179?\u-8704?})", "\xF0\x9F\x98\x80"},
    {"lone surrogate", R"({\rtf1 \u-10179?x})", "\xEF\xBF\xBDx"},
    {"uc2 skips two", R"({\rtf1\uc2 caf\u233xy!})", "café!"},
    {"uc0 skips nothing", R"({\rtf1\uc0 caf\u233?})", "café?"},
    {"hex fallback skipped", R"({\rtf1 caf\u233\'e9 s})", "café s"},
    {"uc scoped by group", R"({\rtf1 {\uc2 \u233ab}\u233?c})", "ééc"},
    {"fallback skip ends at a group", R"({\rtf1\uc3 \u233{x}y})", "éxy"},
    {"escaped symbols", R"({\rtf1 \{x\} \\ a\~b\-c\_d})", "{x} \\ a\u00A0b\u00ADc\u2011d"},
    {"named characters", R"({\rtf1 \emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})",
     "\u2014\u2013\u2022\u2018\u2019\u201C\u201D"},
    {"skipped destinations",
     R"({\rtf1{\*\generator Msftedit 5.41;}{\stylesheet{\s0 Normal;}}{\info{\title T}}{\*\unknown x}{\header h}visible})",
     "visible"},
    {"binary data with braces", R"({\rtf1 a{\*\blipuid\bin3 }{}}b})", "ab"},
    {"nested groups restore state", R"({\rtf1 a{\b b{\i c}d}e})", "a[b|b][b i|c][b|d]e"},
    {"field result shown, instruction skipped", R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt lien}}})", "lien"},
    {"hidden text", R"({\rtf1 a{\v hidden}b})", "ab"},
    {"parameter ends at a letter", R"({\rtf1 \fs20x})", "[pt=10|x]"},
    {"unknown control words ignored", R"({\rtf1 \foo42 a\bar b})", "ab"},
    {"text after the document ignored", R"({\rtf1 a}b)", "a"},
};

TEST_F(RtfReaderTest, ReadsTheTableOfDocuments) {
  for (const TReadCase& c : kReadCases) {
    const TRtfReadResult result = Read(c.rtf);
    EXPECT_TRUE(result.rtf) << c.name;
    // Unknown control words, skipped destinations and colours beyond the table are all in the
    // list, so none of them may count as damage.
    EXPECT_FALSE(result.damaged) << c.name;
    EXPECT_EQ(Picture(), c.expected) << c.name;
  }
}

TEST_F(RtfReaderTest, FontFamiliesAndCharsetsReachTheFormat) {
  Read(R"({\rtf1{\fonttbl{\f0\fmodern\fcharset0 Courier New;}{\f1\fswiss\fcharset0 Arial;}}\f0 a\f1 b})");
  const QTextBlock block = document_.begin();
  // The iterator goes over runs of equal format; the change of font is what puts a and b in
  // separate fragments.
  auto it = block.begin();
  EXPECT_EQ(it.fragment().charFormat().fontStyleHint(), QFont::TypeWriter);
  ++it;
  EXPECT_EQ(it.fragment().charFormat().fontStyleHint(), QFont::SansSerif);
}

TEST_F(RtfReaderTest, ReplacesThePreviousContent) {
  Read(R"({\rtf1\qc\b old\par old})");
  // The first document leaves centring and bold behind; neither may show in the second.
  Read(R"({\rtf1 new})");
  EXPECT_EQ(Picture(), "new");
}

TEST_F(RtfReaderTest, NotRtfIsPlainText) {
  // Input that does not start as RTF is read as Windows-1252, where E9 is é and 80 is €. CR LF, LF
  // and CR each end a line, and control characters other than the tab are dropped. The last case
  // gives its length, 6, because a plain literal would stop at the zero byte.
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"Hello\r\nworld\nthird\rfourth", "Hello\nworld\nthird\nfourth"},
      {"caf\xe9 \x80", "café €"},
      {"{\\rt", "{\\rt"},
      {"", ""},
      {std::string("a\0b\x01\tc", 6), "ab<tab>c"},
  };
  for (const auto& c : cases) {
    const TRtfReadResult result = Read(c.bytes);
    EXPECT_FALSE(result.rtf) << c.bytes;
    EXPECT_EQ(Picture(), c.expected) << c.bytes;
  }
}

TEST_F(RtfReaderTest, DamagedDocumentsShowWhatCouldBeRead) {
  // What precedes the damage is kept. In the bad hex case only the escape itself is lost and zz
  // stays as text; \bin99 announces 99 bytes where two follow, and the picture swallows them.
  const struct {
    const char* name;
    std::string rtf;
    std::string expected;
  } cases[] = {
      {"missing closing brace", R"({\rtf1 a{\b b)", "a[b|b]"},
      {"truncated hex", R"({\rtf1 caf\'e)", "caf"},
      {"bad hex", R"({\rtf1 caf\'zz})", "cafzz"},
      {"truncated control", R"({\rtf1 a\)", "a"},
      {"truncated font table", R"({\rtf1 {\fonttbl{\f0 Ari)", ""},
      {"truncated binary", R"({\rtf1 a{\pict\bin99 xy)", "a"},
  };
  for (const auto& c : cases) {
    const TRtfReadResult result = Read(c.rtf);
    EXPECT_TRUE(result.rtf) << c.name;
    EXPECT_TRUE(result.damaged) << c.name;
    EXPECT_EQ(Picture(), c.expected) << c.name;
  }
}

TEST_F(RtfReaderTest, DeepNestingIsBounded) {
  const std::string deep = std::string("{\\rtf1 a") + std::string(100000, '{') + "x" + std::string(100000, '}') + "b}";
  TRtfReadResult result = Read(deep);
  EXPECT_TRUE(result.damaged);
  // The x inside the groups beyond the limit is lost, but their braces are still paired off.
  // Otherwise the b would be taken for text inside them, or for text after the end of the
  // document.
  EXPECT_EQ(Picture(), "ab");

  // Within the limit nothing is lost.
  const std::string nested = std::string("{\\rtf1 a") + std::string(200, '{') + "\\b x" + std::string(200, '}') + "b}";
  result = Read(nested);
  EXPECT_FALSE(result.damaged);
  // The bold set in the innermost group ends with it, so 200 levels of state were saved and
  // restored correctly.
  EXPECT_EQ(Picture(), "a[b|x]b");
}

TEST_F(RtfReaderTest, HugeNumbersAndWordsAreBounded) {
  const std::string rtf = std::string("{\\rtf1\\fs99999999999999999999999 a\\li-99999999999999 b") +
                          "\\u99999999999 c\\uc-5 \\u233 d\\f-7 \\cf2147483648 e\\" + std::string(100000, 'z') +
                          "1 f\\sl" + std::string(5000, '9') + " g}";
  // Each number beyond reason drops its control word: no size, indent, line
  // spacing, character, fallback count, font or colour comes of them.
  const TRtfReadResult result = Read(rtf);
  EXPECT_TRUE(result.damaged);
  EXPECT_EQ(Picture(), "abcéefg");
}

TEST_F(RtfReaderTest, TablesAndSizeAreBounded) {
  std::string fonts = "{\\rtf1{\\fonttbl";
  // More entries than the font table takes: the surplus marks the document as damaged, but the
  // fonts already read still serve the text.
  for (int i = 0; i < 5000; ++i) fonts += "{\\f" + std::to_string(i) + " F;}";
  fonts += "}x}";
  TRtfReadResult result = Read(fonts);
  EXPECT_TRUE(result.damaged);
  EXPECT_EQ(Picture(), "[f=F|x]");

  TRtfReadLimits limits;
  // The opening "{\rtf1 " takes 7 of the 12 bytes, which leaves 5 for the text: abcde.
  limits.maxBytes = 12;
  result = Read(R"({\rtf1 abcdefghij})", limits);
  EXPECT_TRUE(result.damaged);
  EXPECT_EQ(Picture(), "abcde");
}

// The articles of the sample dictionary, as the builder writes them.
TEST_F(RtfReaderTest, ReadsTheSampleArticles) {
  const QDir articles(QDir::cleanPath(QStringLiteral(TERMAVEG_TEST_DATA_DIR "/../../data/articles")));
  const QStringList names = articles.entryList({QStringLiteral("*.rtf")}, QDir::Files);
  ASSERT_FALSE(names.isEmpty()) << "no sample articles in " << articles.path().toStdString();
  for (const QString& name : names) {
    QFile file(articles.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    const TRtfReadResult result = ReadRtf(file.readAll(), document_);
    EXPECT_TRUE(result.rtf && !result.damaged) << name.toStdString();
    const QString text = document_.toPlainText();
    // A backslash or a brace in the text would be markup that slipped through as content.
    EXPECT_FALSE(text.contains(u'\\') || text.contains(u'{') || text.contains(u'}')) << name.toStdString();
    // The mark that ends the last paragraph must not open another, empty one.
    EXPECT_FALSE(text.endsWith(u'\n')) << name.toStdString();
    if (name == QStringLiteral("kewerier.rtf")) {
      EXPECT_EQ(text.toStdString(),
                "kewerier  n. m., pl. kewerierioù\n"
                "Français : processeur\n"
                "Circuit qui exécute les instructions des programmes et effectue les calculs ; c'est le cœur de "
                "l'ordinateur.\n"
                "Voir aussi : urzhiataer, kartenn-vamm, memor.");
      // 61 is the length of the expected beginning in bytes; the two have to change together.
      EXPECT_EQ(Picture().substr(0, 61), "{sa=8}[b pt=14 f=Arial fg=#000080|kewerier][pt=10 f=Arial|  ]");
    }
  }
}

// A realistic article cut at every length and with bytes overwritten at every
// place: each gives a document, never a crash.
TEST_F(RtfReaderTest, MutatedArticlesNeverCrash) {
  // The three bytes after \bin3 are braces. They are data, and a reader that counted them as
  // groups would lose its place.
  const std::string article =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil Symbol;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue128;}\r\n{\\*\\generator Msftedit 5.41.21.2510;}"
      "\\viewkind4\\uc1\\pard\\qc\\cf1\\b\\f0\\fs24 Urzhiataer\\cf0\\b0\\par\r\n"
      "\\pard\\li360\\fi-360 {\\pntext\\f1\\'B7\\tab}Ordinateur : appareil \\u233?lectronique "
      "qui traite l'information.\\line {\\i c'hoari}, \\'e9tat\\par\r\n{\\*\\blipuid\\bin3 }{}}\\par}";
  // Begins with the empty string and ends with the whole article.
  for (size_t cut = 0; cut <= article.size(); ++cut) Read(article.substr(0, cut));
  // Characters that steer the reader: group braces, the start of a control word, a hex escape or
  // an ignorable destination, a letter, the sign and digit of a parameter, the space that ends a
  // word, and a zero byte.
  const char kHostile[] = {'{', '}', '\\', '\'', '*', 'u', '-', '9', ' ', '\0'};
  for (size_t at = 0; at < article.size(); ++at) {
    for (char c : kHostile) {
      std::string mutated = article;
      mutated[at] = c;
      // The result is not looked at, since a changed byte may or may not do damage; the read only
      // has to come back.
      Read(mutated);
    }
  }
  // Reading the intact article last, into the same document, shows that the broken ones left
  // nothing behind. B7 in the Symbol font becomes the bullet, and \li360 gives 24 pixels. Of the
  // two paragraph marks at the end, one leaves the empty last paragraph and the other adds
  // nothing.
  const TRtfReadResult result = Read(article);
  EXPECT_FALSE(result.damaged);
  EXPECT_EQ(Picture(),
            "{qc}[b f=Arial fg=#000080|Urzhiataer]\n"
            "{li=24 fi=-24 tabs=24,48,96+42}[f=Arial|•<tab>Ordinateur : appareil électronique qui traite "
            "l'information.<line>][i f=Arial|c'hoari][f=Arial|, état]\n"
            "{li=24 fi=-24}");
}

// A 4 x 2 PNG, as a writer puts it in \\pict.
constexpr char kPng[] =
    "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea34000000104944415478da633821270747"
    "0cc81c006f0a0821eea47df90000000049454e44ae426082";

// The same for an article with a table, a list table, pictures and an equation.
TEST_F(RtfReaderTest, MutatedTablesAndPicturesNeverCrash) {
  // Covers merged cells in both directions, a nested row, list labels, a picture in two versions,
  // a footnote and an equation. The label character -3913 is F0B7, the bullet's place in the
  // Symbol font. The four bytes after \bin4 are again braces that belong to the data.
  const std::string article =
      "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset2 Symbol;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext\\'02\\'00.;}}{\\listlevel\\levelnfc23"
      "{\\leveltext\\'01\\u-3913 ?;}\\f1}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}"
      "\\ls1 un\\par\\ls1\\ilvl1 deux\\par\\pard"
      "\\trowd\\trgaph108\\clbrdrt\\brdrs\\brdrw10\\brdrcf1\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000"
      "\\intbl a\\cell\\cell b\\cell\\row\\trowd\\clvmgf\\cellx1000\\cellx3000\\intbl c\\par d\\cell e\\nestcell"
      "{\\*\\nesttableprops\\nestrow}\\cell\\row\\pard{\\*\\shppict{\\pict\\pngblip\\picwgoal600\\pichgoal300 "
      "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea34000000104944415478da633821270747"
      "0cc81c006f0a0821eea47df90000000049454e44ae426082}}{\\nonshppict{\\pict\\wmetafile8 0a}}"
      "{\\pict\\emfblip\\bin4 }}{}}{\\super\\chftn}{\\footnote x} fin {\\field{\\*\\fldinst EQ x\\\\s\\\\up(2)}{\\fldrslt }}}";
  for (size_t cut = 0; cut <= article.size(); ++cut) Read(article.substr(0, cut));
  const char kHostile[] = {'{', '}', '\\', '9', ' '};
  for (size_t at = 0; at < article.size(); ++at) {
    for (char c : kHostile) {
      std::string mutated = article;
      mutated[at] = c;
      Read(mutated);
    }
  }
  const TRtfReadResult result = Read(article);
  EXPECT_FALSE(result.damaged);
  // The merged cells show as spans of 1x2, and the goal of 600 by 300 twips as 40 by 20 pixels.
  // The \nonshppict copy adds no second picture; the placeholder stands for the \emfblip one. The
  // equation gives an x and a raised 2.
  EXPECT_EQ(Picture(),
            "{tabs=48,96,144+41}[f=Arial|1.<tab>un]\n{tabs=48,96,144+41}[f=Arial|•<tab>deux]\n"
            "<table 2x3>\n| [f=Arial|a] (1x2) | [f=Arial|b] |\n| [f=Arial|c] / [f=Arial|d] | "
            "{tabs=48,96,144+41}[f=Arial|e] (1x2) |\n<image 40x20><placeholder 32x32>[sup f=Arial|1][f=Arial| fin x][sup f=Arial|2]");
}

// Tables, pictures and equations beyond every reasonable size cost time and
// memory in proportion to the input, and are cut where a limit says.
TEST_F(RtfReaderTest, HostileTablesAndPicturesAreBounded) {
  auto repeat = [](const std::string& piece, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += piece;
    return s;
  };
  // Limits below the defaults keep the inputs that pass them small.
  TRtfReadLimits limits;
  // Chosen to sit on the edge of two cases: a thousand rows of two cells make exactly 2000 and
  // pass, while three thousand rows of one cell go over and count as damage.
  limits.maxTableCells = 2000;
  // Twenty valid PNG pictures go over this limit. The thousand \wmetafile8 pictures do not count
  // as damage, so their number alone is no fault.
  limits.maxPictures = 8;
  const struct {
    const char* name;
    std::string rtf;
    bool damaged;
  } cases[] = {
      {"a row of twenty thousand cells", "{\\rtf1\\trowd\\intbl " + repeat("x\\cell ", 20000) + "\\row}", true},
      {"a thousand cell definitions", "{\\rtf1\\trowd" + repeat("\\cellx100", 1000) + "\\intbl a\\cell\\row}", true},
      {"more cells than the document may have", "{\\rtf1" + repeat("\\trowd\\cellx100\\intbl a\\cell\\row", 3000) + "}", true},
      {"a thousand rows of two cells", "{\\rtf1" + repeat("\\trowd\\cellx900\\cellx1800\\intbl a\\cell b\\cell\\row", 1000) + "}", false},
      {"cells folding onto each other", "{\\rtf1\\trowd" + repeat("\\cellx5\\cellx-5", 60) + "\\intbl" + repeat("a\\cell", 120) + "\\row}", false},
      {"vertical merges without a start", "{\\rtf1" + repeat("\\trowd\\clvmrg\\cellx100\\intbl a\\cell\\row", 300) + "}", false},
      {"a thousand broken pictures", "{\\rtf1" + repeat("{\\pict\\pngblip 89504e47}", 1000) + "}", true},
      {"more pictures than are decoded", "{\\rtf1" + repeat("{\\pict\\pngblip " + std::string(kPng) + "}", 20) + "}", true},
      {"pictures of a thousand sizes", "{\\rtf1" + [&] {
         std::string s;
         // Widths run from 1 to 1000 twips so that no two pictures ask for the same size, and
         // nothing made for one can simply be used again for the next.
         for (int i = 1; i <= 1000; ++i) s += "{\\pict\\wmetafile8\\picwgoal" + std::to_string(i) + "\\pichgoal15 00}";
         return s;
       }() + "}", false},
      {"a picture of a megabyte of hex", "{\\rtf1{\\pict\\pngblip " + std::string(1 << 20, 'f') + "}}", true},
      {"tables nested beyond the limit", "{\\rtf1\\itap99 a\\nestcell" + repeat("{\\*\\nesttableprops\\nestrow}", 1000) + "}", true},
      {"equations nested beyond the limit",
       "{\\rtf1{\\field{\\*\\fldinst EQ " + repeat("\\\\s\\\\up(", 5000) + "x" + repeat(")", 5000) + "}{\\fldrslt }}}", false},
      {"a field instruction of a megabyte", "{\\rtf1{\\field{\\*\\fldinst EQ " + std::string(1 << 20, 'x') + "}{\\fldrslt }}}", false},
      {"fields in fields", "{\\rtf1" + repeat("{\\field{\\*\\fldinst EQ \\\\f(a,b)}{\\fldrslt ", 20) + repeat("}}", 20) + "}", false},
      {"list labels of every level", "{\\rtf1{\\*\\listtable{\\list" + repeat("{\\listlevel{\\leveltext\\'09\\'00\\'01\\'02\\'03\\'04\\'05\\'06\\'07\\'08;}}", 20) +
                                    "\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}" + repeat("\\ls1\\ilvl8 x\\par", 1000) + "}", false},
  };
  for (const auto& c : cases) {
    const TRtfReadResult result = Read(c.rtf, limits);
    // Passing a limit sets damaged but must not turn the input into plain text.
    EXPECT_TRUE(result.rtf) << c.name;
    EXPECT_EQ(result.damaged, c.damaged) << c.name;
  }
  // The innermost of fields in fields shows; the others have their result.
  Read("{\\rtf1" + repeat("{\\field{\\*\\fldinst EQ \\\\f(a,b)}{\\fldrslt ", 20) + repeat("}}", 20) + "}", limits);
  EXPECT_EQ(DocumentText(document_).text, QStringLiteral("a/b"));
  // What a limit cut short is still there, as text.
  Read("{\\rtf1\\trowd\\intbl " + repeat("x\\cell ", 100) + "\\row}", limits);
  EXPECT_EQ(DocumentText(document_).text.count(u'x'), 100);
}

TEST_F(RtfReaderTest, RandomBytesNeverCrash) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // Mostly characters with a meaning in RTF; the backslash is in three times, so that control
  // words come up often.
  const std::string alphabet = "{}\\\\\\'0123456789abcdefuclrtpqbinx- ;*\r\n\t\xe9\x80";
  for (int round = 0; round < 2000; ++round) {
    // Odd rounds get a valid opening, so their bytes reach the RTF part of the reader; even rounds
    // start with whatever is drawn.
    std::string bytes = round % 2 ? "{\\rtf1 " : "";
    const int length = static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) {
      // Every third round draws from all 256 byte values, the others from the alphabet. Round 2 is
      // alphabet without an opening, round 3 raw bytes after one.
      bytes += round % 3 ? alphabet[random() % alphabet.size()] : static_cast<char>(random() & 0xFF);
    }
    const TRtfReadResult result = Read(bytes);
    // Holds for the even rounds because none of them happens to begin as RTF with this seed;
    // another seed or alphabet could change that.
    EXPECT_EQ(result.rtf, round % 2 == 1);
  }
}

}  // namespace
