// What word processors write beyond plain formatted text: symbol-font
// bullets, raised text, tab stops, tables, list labels, footnote marks,
// pictures, code pages, and what a reader must refuse to believe.
#include "app/platform/rtf_reader.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include <string>
#include <vector>

#include "document_picture.h"
#include "test_application.h"

namespace {

using document_picture::Describe;

// A 4 x 2 red PNG, and an 8 x 6 blue JPEG, as a writer puts them in \pict.
constexpr char kPng[] =
    "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea34000000104944415478da6338212707470cc8"
    "1c006f0a0821eea47df90000000049454e44ae426082";
// Like kPng, this is hexadecimal text, two digits to a byte, which is the form \pict data takes
// without \bin. The compiler joins the adjacent string pieces, so where they break makes no
// difference to the data.
constexpr char kJpeg[] =
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d28"
    "3a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112121815182f1a"
    "1a2f634238426363636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363"
    "636363ffc00011080006000803012200021101031101ffc4001500010100000000000000000000000000000006ffc400141001"
    "00000000000000000000000000000000ffc4001501010100000000000000000000000000000406ffc40014110100000000000000"
    "000000000000000000ffda000c03010002110311003f008d01782bffd9";

// The word processors' files kept with the tests of this folder.
QString SampleFile(const char* name) {
  // The macro has to expand to a string literal, because it is glued to the literal after it at
  // compile time. cleanPath then folds the ".." as text: a directory x/data gives
  // x/data/../app/data/, and so x/app/data/ before the file name.
  return QDir::cleanPath(QStringLiteral(TERMAVEG_TEST_DATA_DIR "/../app/data/") + QString::fromLatin1(name));
}

// The space ends the last control word of props. Without it the leading digits of the data would
// be read as that word's number: \pngblip followed by 8950 would become \pngblip8950, and the
// picture would lose its first bytes.
std::string Pict(const std::string& props, const char* data) { return "{\\pict" + props + " " + data + "}"; }

// Fixture whose helpers all work on one document: Read fills it, Picture and PlainText describe
// what it then holds. The tests call Read many times in a loop, so they rely on a read replacing
// whatever the previous one left. GoogleTest makes a new fixture for each test, so margins and
// widths set in one test do not reach the next.
class RtfWordProcessorTest : public ::testing::Test {
 protected:
  // Runs before the test's body, and so before the first read and the first layout. Qt needs a GUI
  // application object for its fonts, on which text measurements depend.
  void SetUp() override { TestApplication(); }

  // Takes bytes, not text: the size is passed explicitly, so a zero byte would not cut the input
  // short and bytes above 7f reach the reader unchanged. The content goes into document_; the
  // returned value carries the flags, rtf for whether the input was taken as RTF and damaged for
  // whether something in it had to be ignored or replaced.
  TRtfReadResult Read(const std::string& bytes) {
    return ReadRtf(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), document_);
  }
  // Gives the structure as one string. Runs stand as [format|text], paragraph properties in braces
  // before their paragraph, and a newline parts the paragraphs. Lengths are in pixels at 96 to the
  // inch, so 15 twips make one pixel: \li360 shows as li=24 and \fi-360 as fi=-24.
  std::string Picture() const { return Describe(document_); }
  // The second view of the same document, as UTF-8. Unlike Picture it carries no formatting, ends
  // lines with \r\n, and has U+FFFC where a picture stands.
  std::string PlainText() const { return DocumentText(document_).text.toStdString(); }

  // Owns the blocks, frames and layouts that the tests look at through pointers, so those pointers
  // are good until the next Read or the end of the test.
  QTextDocument document_;
};

// One document and what must come out of it. Both kCases and kTables use this type, so a field
// added here needs a default, as damaged has, or the entries of both tables must change.
struct TCase {
  // Appears in failure messages alone; it is the way to tell which entry of a loop went wrong, so
  // it should differ from its neighbours.
  const char* name;
  // A std::string and not a plain pointer, because the picture entries are put together at run
  // time from literals and Pict().
  std::string rtf;
  std::string expected;  // Describe() of the document
  // Left out by entries whose document is in order. The tests compare it in both directions, so a
  // reader that flags a harmless document fails just as one that keeps quiet about a forty-digit
  // font size does.
  bool damaged = false;
};

// What the reader builds, document by document; the table spans every kind
// of thing word processors were seen to write.
const TCase kCases[] = {
    // Bullets of symbol fonts become the characters they picture, in the
    // document's font (a symbol font is never asked to show them).
    {"Symbol bullet as \\'hh in a symbol charset font",
     R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fnil\fcharset2 Symbol;}}\f1\'b7\tab\f0 point})",
     "{tabs=48,96,144+41}[f=Arial|•<tab>point]"},
    {"a font named Symbol reads as one whatever its charset",
     R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset0 Symbol;}}{\f1 a\'b3}b})", "[f=Arial|α≥b]"},
    {"private-use bullet from \\u, whatever the run's font",
     R"({\rtf1{\fonttbl{\f0 Arial;}}\f0\u-3913?x\uc1\u61623 y})", "[f=Arial|•x•]"},
    {"Wingdings bullets, square, arrow and check mark",
     R"({\rtf1{\fonttbl{\f0 Arial;}{\f2\fcharset2 Wingdings;}}\f2\'a7\'d8\'fc\'76\'6c\u-3988?})",
     "[f=Arial|▪➢✔❖●●]"},
    {"a symbol that pictures nothing Unicode has", R"({\rtf1{\fonttbl{\f1\fcharset2 Wingdings;}}\f1\'28})",
     "\xEF\xBF\xBD"},

    // Raised and lowered text.
    {"up and down in half-points", R"({\rtf1 E = mc{\up6 2} et H{\dn4 2}O})", "E = mc[sup|2] et H[sub|2]O"},
    {"up0 ends it, plain and nosupersub reset it",
     R"({\rtf1\up8 a\up0 b\dn3 c\plain d\up2 e\nosupersub f})", "[sup|a]b[sub|c]d[sup|e]f"},
    {"LibreOffice's raised footnote-like mark", R"({\rtf1 note{\loch{\*\updnprop8000}\up8\loch a}.})",
     "note[sup|a]."},

    // Footnote marks: the running number in the text, the note itself hidden.
    {"footnote marks count", R"({\rtf1 a{\super\chftn}{\footnote\pard{\super\chftn} une note}b{\super\chftn}{\*\footnote\chftn x}c})",
     "a[sup|1]b[sup|2]c"},

    // Equation fields left without a result (latex2rtf's formulas) show
    // their instruction's text; a field's result, when written, is what shows.
    {"raised in an equation", R"({\rtf1 E=mc{\field{\*\fldinst{ EQ \\s\\up5({\fs16 2})}}{\fldrslt }} x})", "E=mc[sup pt=8|2] x"},
    {"a whole formula, formatted", R"({\rtf1 {\field{\*\fldinst{ EQ {\i E}=m\\s\\do5(0)}}{\fldrslt }}})", "[i|E]=m[sub|0]"},
    {"stacked above and below", R"({\rtf1 {\field{\*\fldinst EQ x\\s\\up(2,i)}{\fldrslt }}})", "x[sup|2][sub|i]"},
    {"fraction, roots, brackets, sums", R"({\rtf1 {\field{\*\fldinst EQ \\F(a,b) \\R(,x) \\r(3,y) \\b\\bc\\[(z) \\i\\su(k=1,n,k)}{\fldrslt }}})",
     "a/b √x [sup|3]√y [z] ∑[sub|k=1][sup|n]k"},
    {"escaped characters and parentheses inside", R"({\rtf1 {\field{\*\fldinst EQ \\b(a\\,b) \\f(f(x,y),2)}{\fldrslt }}})",
     "(a,b) f(x,y)/2"},
    {"a written result wins", R"({\rtf1 {\field{\*\fldinst EQ \\s\\up5(2)}{\fldrslt 2}}})", "2"},
    {"other fields without a result show nothing", R"({\rtf1 a{\field{\*\fldinst HYPERLINK "x"}{\fldrslt }}b})", "ab"},
    {"an instruction outside a field", R"({\rtf1 a{\*\fldinst EQ x}b})", "ab"},
    {"a symbol font in an equation", R"({\rtf1{\fonttbl{\f1\fcharset2 Symbol;}}{\field{\*\fldinst EQ {\f1 a}\\s\\up(2)}{\fldrslt }}})",
     "α[sup|2]"},

    // List labels that the document does not spell out.
    {"older numbering: decimal with texts before and after",
     R"({\rtf1\pard{\*\pn\pnlvlbody\pndec\pnstart3{\pntxtb (}{\pntxta )}}\fi-360\li360 un\par deux\par\pard trois})",
     "{li=24 fi=-24 tabs=24,48,96+42}(3)<tab>un\n{li=24 fi=-24 tabs=24,48,96+42}(4)<tab>deux\ntrois"},
    {"older numbering: roman, letters, start again after an interruption",
     R"({\rtf1{\pn\pnlvlbody\pnucrm}a\par b\par\pard c\par{\pn\pnlvlbody\pnlcltr}d\par e\par})",
     "{tabs=48,96,144+41}I<tab>a\n{tabs=48,96,144+41}II<tab>b\nc\n{tabs=48,96,144+41}a<tab>d\n{tabs=48,96,144+41}b<tab>e"},
    {"older numbering: a bullet in the Symbol font",
     R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}\f0{\*\pn\pnlvlblt\pnf1{\pntxtb\'b7}}\li360\fi-360 point\par})",
     "{li=24 fi=-24 tabs=24,48,96+42}[f=Arial|•<tab>point]"},
    {"an empty \\listtext gives way to the list table's label",
     R"({\rtf1{\*\listtable{\list{\listlevel\levelnfc0\levelstartat1{\leveltext\'02\'00.;}}\listid7}})"
     R"({\*\listoverridetable{\listoverride\listid7\ls1}}{\listtext\pard  	}\ls1 un\par{\listtext\pard  	}\ls1 deux\par})",
     "{tabs=48,96,144+41}1.<tab>un\n{tabs=48,96,144+41}2.<tab>deux"},
    {"list table levels: numbers of upper levels, restart below, bullets in Symbol",
     R"({\rtf1{\fonttbl{\f0 Arial;}{\f3\fcharset2 Symbol;}}{\*\listtable{\list)"
     R"({\listlevel\levelnfc0\levelstartat1{\leveltext\'02\'00.;}})"
     R"({\listlevel\levelnfc4\levelstartat1\levelfollow1{\leveltext\'04\'00.\'01);}})"
     R"({\listlevel\levelnfc23{\leveltext\'01\u-3913 ?;}\f3}\listid1}})"
     R"({\*\listoverridetable{\listoverride\listid1\ls2}}\f0)"
     R"(\ls2\ilvl0 A\par\ls2\ilvl1 B\par\ls2\ilvl1 C\par\ls2\ilvl0 D\par\ls2\ilvl1 E\par\ls2\ilvl2 F\par})",
     "{tabs=48,96,144+41}[f=Arial|1.<tab>A]\n[f=Arial|1.a) B]\n[f=Arial|1.b) C]\n"
     "{tabs=48,96,144+41}[f=Arial|2.<tab>D]\n[f=Arial|2.a) E]\n{tabs=48,96,144+41}[f=Arial|•<tab>F]"},
    {"a spelled-out label is kept and the counters still run",
     R"({\rtf1{\*\listtable{\list{\listlevel\levelnfc2\levelstartat4{\leveltext\'02\'00.;}}\listid1}})"
     R"({\*\listoverridetable{\listoverride\listid1\ls1}}{\listtext iv.\tab}\ls1 a\par\ls1 b\par})",
     "{tabs=48,96,144+41}iv.<tab>a\n{tabs=48,96,144+41}v.<tab>b"},
    {"a list override the document does not define shows no label", R"({\rtf1\ls9 a\par})", "a"},

    // Pictures: PNG and JPEG shown at their size, other kinds as placeholders.
    {"PNG sized by the goal", R"({\rtf1 a)" + Pict("\\pngblip\\picw4\\pich2\\picwgoal600\\pichgoal300", kPng) + "b}",
     "a<image 40x20>b"},
    {"JPEG in shppict, its metafile fallback skipped",
     R"({\rtf1 a{\*\shppict)" + Pict("\\jpegblip", kJpeg) + R"(}{\nonshppict{\pict\wmetafile8\picwgoal600\pichgoal300 0a0b}}b})",
     "a<image 8x6>b"},
    {"picture scaled", R"({\rtf1 )" + Pict("\\pngblip\\picscalex50\\picscaley300", kPng) + "}", "<image 2x6>"},
    {"metafile placeholder of its goal size", R"({\rtf1 )" + Pict("\\wmetafile8\\picwgoal1500\\pichgoal750", "0a0b") + "}",
     "<placeholder 100x50>"},
    {"metafile sized in hundredths of a millimetre", R"({\rtf1 )" + Pict("\\emfblip\\picw2540\\pich1270", "00") + "}",
     "<placeholder 96x48>"},
    {"picture in an object's result", R"({\rtf1 {\object\objemb{\*\objdata 0102}{\result )" +
                                          Pict("\\pngblip", kPng) + "}}}",
     "<image 4x2>"},
    {"pictures of the page furniture and shapes stay hidden",
     R"({\rtf1 a{\header )" + Pict("\\pngblip", kPng) + R"(}{\shp{\*\shpinst{\sp{\sn pib}{\sv )" +
         Pict("\\pngblip", kPng) + "}}}}b}",
     "ab"},

    // Code pages: \ansicpg and the fonts' charsets decide what \'hh reads as.
    {"Cyrillic document code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "Привет"},
    {"Central European font", R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset238 Arial CE;}}\f0 caf\'e9 \f1 po\'e8\'edta\'e8 \'b3\'f3d\'9f})",
     "[f=Arial|café ][f=Arial CE|počítač łódź]"},
    {"Cyrillic, Greek and Turkish fonts side by side",
     R"({\rtf1{\fonttbl{\f1\fcharset204 Times;}{\f2\fcharset161 Times;}{\f3\fcharset162 Times;}}\f1\'ea\'ee\'ec \f2\'e1\'e3 \f3\'f0\'fd})",
     "[f=Times|ком αγ ğı]"},
    {"a font's own code page", R"({\rtf1{\fonttbl{\f1\cpg1257 Arial;}}\f1\'e0})", "[f=Arial|ą]"},
    {"8-bit text reads in the font's code page too", "{\\rtf1\\ansicpg1251 \xcc\xe8\xf0}", "Мир"},
    {"Windows-1252 stays the default", R"({\rtf1\ansi caf\'e9 \'80\'9c})", "café €œ"},
    {"a code page ICU does not know reads as Windows-1252", R"({\rtf1\ansicpg99999 \'e9})", "é", true},
    {"Unicode text for readers with Unicode, in \\upr",
     R"({\rtf1{\upr{\fonttbl{\f0 Arial Cyr;}}{\*\ud{\fonttbl{\f0 Arial \u1050?;}}}}\f0 x})", "[f=Arial К|x]"},

    // Numbers no writer means are ignored, and the text stays in view.
    {"forty-digit font size", R"({\rtf1\fs1234567890123456789012345678901234567890 a\fs20 b})", "a[pt=10|b]", true},
    {"huge negative indent", R"({\rtf1\li-999999999999 a\par})", "a", true},
    {"indent out of range", R"({\rtf1\li720\li-40000 a\par})", "{li=48}a", true},
    {"negative indents stop at the view's edge", R"({\rtf1\li-720\fi-360 a\par\pard\li360\fi-720 b\par})",
     "a\n{li=24 fi=-24}b"},
    {"out-of-range colour, font and character", R"({\rtf1\cf99999 a\f-1 b\u70000 c})", "abc", true},
};

// Runs the whole of kCases through one document. The checks are EXPECT, not ASSERT, so a failing
// entry is reported and the entries after it still run.
TEST_F(RtfWordProcessorTest, ReadsWhatWordProcessorsWrite) {
  for (const TCase& c : kCases) {
    const TRtfReadResult result = Read(c.rtf);
    // This holds for the damaged entries too: a number that is ignored does not turn the input
    // into plain text.
    EXPECT_TRUE(result.rtf) << c.name;
    EXPECT_EQ(result.damaged, c.damaged) << c.name;
    // The complete description is compared, so an extra tab stop, run or paragraph fails as well
    // as a lost one. Sizes can be worked out by hand: \picw2540 in hundredths of a millimetre is
    // 25.4 mm, one inch, hence 96 pixels, and \picscalex50\picscaley300 turn a 4x2 picture into
    // 2x6.
    EXPECT_EQ(Picture(), c.expected) << c.name;
  }
}

// Tables become QTextTable with the cells in order; the plain text gives a
// row's cells separated by tabs and nothing after its last cell.
const TCase kTables[] = {
    {"rows with their own definitions", R"({\rtf1\trowd\cellx1000\cellx2000\intbl a\cell b\cell\row)"
                                        R"(\trowd\cellx1000\cellx2000\intbl c\cell d\cell\row\pard after})",
     "\n<table 2x2>\n| a | b |\n| c | d |\nafter"},
    {"Word 2000's row definition after the cells",
     R"({\rtf1 before\par\pard\intbl{a\cell b\cell}{\trowd\cellx1440\cellx2880\row}\pard after})",
     "before\n<table 1x2>\n| a | b |\nafter"},
    {"paragraphs inside a cell", R"({\rtf1 x\par\trowd\cellx1000\cellx2000\intbl one\par two\cell three\cell\row\pard y})",
     "x\n<table 1x2>\n| one / two | three |\ny"},
    {"a row without its \\row ends with the document", R"({\rtf1 x\par\trowd\cellx1000\intbl a\cell b})",
     "x\n<table 1x2>\n| a | b |\n"},
    {"rows that divide the table differently share its columns",
     R"({\rtf1 x\par\trowd\cellx1000\cellx3000\intbl a\cell b\cell\row\trowd\cellx2000\cellx3000\intbl c\cell d\cell\row\pard y})",
     "x\n<table 2x3>\n| a | b (1x2) |\n| c (1x2) | d |\ny"},
    {"merged cells", R"({\rtf1 x\par\trowd\clmgf\cellx1000\clmrg\cellx2000\cellx3000\intbl a\cell\cell b\cell\row)"
                     R"(\trowd\clvmgf\cellx1000\cellx2000\cellx3000\intbl c\cell d\cell e\cell\row)"
                     R"(\trowd\clvmrg\cellx1000\cellx2000\cellx3000\intbl\cell f\cell g\cell\row\pard y})",
     "x\n<table 3x3>\n| a (1x2) | b |\n| c (2x1) | d | e |\n| f | g |\ny"},
    {"a shorter row's last cell reaches the table's end",
     R"({\rtf1 x\par\trowd\cellx1000\cellx2000\intbl a\cell b\cell\row\trowd\cellx1000\cellx2000\cellx3000\intbl c\cell d\cell e\cell\row\pard y})",
     "x\n<table 2x3>\n| a | b (1x2) |\n| c | d | e |\ny"},
    {"a row starting further right: its first cell reaches the table's start",
     R"({\rtf1 x\par\trowd\trleft1000\cellx2000\cellx3000\intbl a\cell b\cell\row\trowd\cellx1000\cellx2000\cellx3000\intbl c\cell d\cell e\cell\row\pard y})",
     "x\n<table 2x3>\n| a (1x2) | b |\n| c | d | e |\ny"},
    {"a cell merged down keeps its columns beside a shorter row",
     R"({\rtf1 x\par\trowd\clvmgf\cellx1000\cellx2000\cellx3000\intbl a\cell b\cell c\cell\row\trowd\clvmrg\cellx1000\cellx2000\intbl\cell d\cell\row\pard y})",
     "x\n<table 2x3>\n| a (2x1) | b | c |\n| d (1x2) |\ny"},
    {"cell edges past the page, as LibreOffice writes them", R"({\rtf1 x\par\trowd\cellx45790\cellx65534\intbl a\cell b\cell\row\pard y})",
     "x\n<table 1x2>\n| a | b |\ny"},
    {"a cell edge beyond any page", R"({\rtf1 x\par\trowd\cellx1000\cellx99999\intbl a\cell b\cell\row\pard y})",
     "x\n<table 1x2>\n| a | b |\ny", true},
    {"a gap beside a cell merged down joins the cell above it",
     R"({\rtf1 x\par\trowd\cellx1000\clvmgf\cellx2000\cellx3000\intbl a\cell b\cell c\cell\row\trowd\cellx1000\clvmrg\cellx2000\intbl d\cell\cell\row\pard y})",
     "x\n<table 2x3>\n| a | b (2x1) | c (2x1) |\n| d |\ny"},
    {"an empty cell beyond the row's definition is none (LibreOffice, after a nested table)",
     R"({\rtf1 x\par\trowd\cellx1000\cellx2000\intbl a\cell b\cell\cell\row\trowd\cellx1000\cellx2000\intbl c\cell d\cell\row\pard y})",
     "x\n<table 2x2>\n| a | b |\n| c | d |\ny"},
    {"a cell without \\cellx", R"({\rtf1 x\par\trowd\cellx1000\intbl a\cell b\cell\row\pard y})",
     "x\n<table 1x2>\n| a | b |\ny"},
    {"a table nested in a cell is shown flat",
     R"({\rtf1 x\par\trowd\cellx3000\intbl a\par\itap2 b\nestcell c\nestcell{\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow})"
     R"({\nonesttables\par}d\nestcell e\nestcell{\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow}\itap1\cell\row\pard y})",
     "x\n<table 1x1>\n| a / {tabs=48,96,144+41}b<tab>c<line>d<tab>e |\ny"},
};

// The columns of a table come from the cell edges of all its rows together. Rows with edges at
// 1000, 3000 and at 2000, 3000 give edges 1000, 2000, 3000 and so three columns: b runs from 1000
// to 3000 and spans two of them, and c, from 0 to 2000, does too.
TEST_F(RtfWordProcessorTest, TablesBecomeTables) {
  for (const TCase& c : kTables) {
    const TRtfReadResult result = Read(c.rtf);
    // Edges up to 65534 have to pass as ordinary, since LibreOffice writes them; 99999 sets the
    // flag, yet its table is still built with both cells.
    EXPECT_EQ(result.damaged, c.damaged) << c.name;
    // A span is written rows by columns, so "a (1x2)" is one row high and two columns wide, and
    // the cells it covers are not listed again. Qt keeps a paragraph before and after a table,
    // which is why a document that opens with a table has an empty first line here and one that
    // ends with a table a newline at the end.
    EXPECT_EQ(Picture(), c.expected) << c.name;
  }
}

// A row's cells in the plain text: tab-separated, nothing after the last one,
// however the rows divide the table.
TEST_F(RtfWordProcessorTest, TheTextOfARowEndsAtItsLastCell) {
  // The entries set apart two kinds of empty place. A cell the document wrote empty keeps its tab,
  // as in "c\t"; a grid column the row has no cell for, or one covered by a cell merged down from
  // above, adds none, so the last row of the merged examples reads just "d".
  const struct {
    const char* rtf;
    // Begins with "x\r\n" throughout because the documents open with a paragraph x, which keeps
    // the empty paragraph before a table out of the comparison.
    const char* text;
  } cases[] = {
      {R"({\rtf1 x\par\trowd\cellx1000\cellx2000\intbl a\cell b\cell\row\trowd\cellx1000\cellx2000\intbl c\cell\cell\row\pard y})",
       "x\r\na\tb\r\nc\t\r\ny"},  // an empty cell the document wrote keeps its tab
      {R"({\rtf1 x\par\trowd\cellx1000\cellx2000\intbl a\cell b\cell\row\trowd\cellx1000\cellx2000\cellx3000\intbl c\cell d\cell e\cell\row\pard y})",
       "x\r\na\tb\r\nc\td\te\r\ny"},
      {R"({\rtf1 x\par\trowd\trleft1000\cellx2000\intbl a\cell\row\trowd\cellx1000\cellx2000\cellx3000\intbl c\cell d\cell e\cell\row\pard y})",
       "x\r\na\r\nc\td\te\r\ny"},
      {R"({\rtf1 x\par\trowd\clvmgf\cellx1000\cellx2000\cellx3000\intbl a\cell b\cell c\cell\row\trowd\clvmrg\cellx1000\cellx2000\intbl\cell d\cell\row\pard y})",
       "x\r\na\tb\tc\r\nd\r\ny"},
      {R"({\rtf1 x\par\trowd\cellx1000\clvmgf\cellx2000\cellx3000\intbl a\cell b\cell c\cell\row\trowd\cellx1000\clvmrg\cellx2000\intbl d\cell\cell\row\pard y})",
       "x\r\na\tb\tc\r\nd\r\ny"},
  };
  for (const auto& c : cases) {
    // The flags are dropped here, since the text is what matters; the RTF itself serves as the
    // name of the entry in a failure message.
    Read(c.rtf);
    EXPECT_EQ(PlainText(), c.text) << c.rtf;
  }
}

// Colour numbers count from the table's first entry, which is empty and stands for the automatic
// colour: \brdrcf1 is therefore red and \clcbpat2 blue. The cell properties written before
// \cellx1332 belong to the first cell, and the second is there to show that they end with it.
TEST_F(RtfWordProcessorTest, TableGeometryBordersAndShading) {
  Read(R"({\rtf1{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}x\par)"
       R"(\trowd\trgaph108\trleft-108\clbrdrt\brdrs\brdrw30\brdrcf1\clbrdrl\brdrdb\clbrdrb\brdrdot\clbrdrr\brdrnone)"
       R"(\clcbpat2\clvertalc\cellx1332\cellx4332\intbl a\cell b\cell\row\pard y})");
  // Block 0 is the paragraph x, so block 1 is the first cell's paragraph and the frame around it
  // is the table. Had no table been made, frameAt would give the root frame and the cast null,
  // which the ASSERT below catches before the pointer is used.
  QTextTable* table = qobject_cast<QTextTable*>(document_.frameAt(document_.findBlockByNumber(1).position()));
  ASSERT_NE(table, nullptr);
  const QTextTableFormat format = table->format();
  // Must stop the test when it fails, because the next two lines index the list.
  ASSERT_EQ(format.columnWidthConstraints().size(), 2);
  // The row starts at \trleft-108 and not at 0, so the first width is 1332 + 108 twips, over 15 to
  // the pixel.
  EXPECT_DOUBLE_EQ(format.columnWidthConstraints()[0].rawValue(), 96.0);  // 1440 twips
  // From edge 1332 to edge 4332 is 3000 twips, and 3000 / 15 = 200.
  EXPECT_DOUBLE_EQ(format.columnWidthConstraints()[1].rawValue(), 200.0);
  // With collapsed borders, neighbouring cells share one line instead of drawing two side by side.
  EXPECT_TRUE(format.borderCollapse());

  const QTextTableCellFormat first = table->cellAt(0, 0).format().toTableCellFormat();
  // \brdrw30 is a width in twips: 30 / 15 = 2 pixels.
  EXPECT_DOUBLE_EQ(first.topBorder(), 2.0);
  EXPECT_EQ(first.topBorderStyle(), QTextFrameFormat::BorderStyle_Solid);
  EXPECT_EQ(first.topBorderBrush().color(), QColor(255, 0, 0));
  // The border words apply to the side named last, so \brdrdb after \clbrdrl must change the left
  // side and leave the solid top as it was.
  EXPECT_EQ(first.leftBorderStyle(), QTextFrameFormat::BorderStyle_Double);
  EXPECT_EQ(first.bottomBorderStyle(), QTextFrameFormat::BorderStyle_Dotted);
  // The document writes \brdrnone for this side, whereas the second cell below names no borders at
  // all; both have to come out as no border.
  EXPECT_EQ(first.rightBorderStyle(), QTextFrameFormat::BorderStyle_None);
  EXPECT_EQ(first.background().color(), QColor(0, 0, 255));
  EXPECT_EQ(first.verticalAlignment(), QTextCharFormat::AlignMiddle);
  // The gap is given for the row but ends up as padding of the cell: 108 / 15 = 7.2 pixels.
  EXPECT_DOUBLE_EQ(first.leftPadding(), 7.2);  // \trgaph108

  // This cell has nothing but its edge, so a border or a background found here would have leaked
  // over from the first cell.
  const QTextTableCellFormat second = table->cellAt(0, 1).format().toTableCellFormat();
  EXPECT_EQ(second.topBorderStyle(), QTextFrameFormat::BorderStyle_None);
  EXPECT_EQ(second.background().style(), Qt::NoBrush);
}

// Where the text after a tab starts, in pixels from the text's left edge, at
// a known width: RTF measures stops from the paragraph's left edge.
TEST_F(RtfWordProcessorTest, TabStopsStandWhereTheDocumentPutsThem) {
  // Stops are converted at 15 twips to the pixel, so \tx2160 is 144 and the default distance of
  // 720 is 48. Indents do not shift them: \li720\tx2160 still gives 144. With \li1440\tx720 the
  // line starts at 96, the stop at 48 lies behind it, and the tab goes on to the next default
  // stop, 144.
  const struct {
    const char* name;
    const char* rtf;
    // Counts from 0 with the tab as one character: in "a<tab>b" the b is 2, and in "a<tab>b<tab>c"
    // the c is 4.
    int character;  // in the first block
    // A negative value marks the right-aligned stop, where the start of the text depends on the
    // font's widths and its end is checked instead.
    double x;
  } cases[] = {
      {"default stops every half inch", R"({\rtf1 a\tab b})", 2, 48},
      {"\\deftab sets the default distance", R"({\rtf1\deftab1440 a\tab b})", 2, 96},
      {"default stops count from the left edge, not the indent", R"({\rtf1\li360 a\tab b})", 2, 48},
      {"an explicit stop", R"({\rtf1\tx2160 a\tab b})", 2, 144},
      {"an explicit stop in an indented paragraph", R"({\rtf1\li720\tx2160 a\tab b})", 2, 144},
      {"the hanging indent is a stop", R"({\rtf1\li720\fi-360 \'95\tab text})", 2, 48},
      {"the hanging indent with stops after it", R"({\rtf1\li1440\fi-1440\tx2880 a\tab b\tab c})", 4, 192},
      {"a stop behind the line's start is passed", R"({\rtf1\li1440\tx720 a\tab b})", 2, 144},
      {"right-aligned stop", R"({\rtf1\tqr\tx2880 a\tab bb})", 2, -1},
  };
  for (const auto& c : cases) {
    Read(c.rtf);
    // QTextDocument has a margin of its own by default, which would be added to the positions
    // measured below.
    document_.setDocumentMargin(0);
    // Wide enough for the furthest stop, at 192, and the letter after it, so the texts stay on one
    // line.
    document_.setTextWidth(600);
    document_.documentLayout()->documentSize();  // lays the document out
    const QTextBlock block = document_.firstBlock();
    const QTextLayout* layout = block.layout();
    // Before the layout has run, a block has no lines, and lineForTextPosition would give an
    // invalid one; the ASSERT keeps the measurements below from resting on that.
    ASSERT_GT(layout->lineCount(), 0) << c.name;
    const QTextLine line = layout->lineForTextPosition(c.character);
    // cursorToX counts from the layout's own origin, so the layout's position is added to get a
    // place in the document.
    const double x = line.cursorToX(c.character) + layout->position().x();
    if (c.x >= 0) {
      EXPECT_NEAR(x, c.x, 0.5) << c.name;
    } else {
      // The text before a right stop ends at it.
      const double end = line.cursorToX(c.character + 2) + layout->position().x();
      // The two letters "bb" are characters 2 and 3, so the cursor at 4 stands right after them.
      // The stop \tx2880 is at 2880 / 15 = 192, whatever the font's widths are.
      EXPECT_NEAR(end, 192, 0.5) << c.name;
    }
  }
}

// Wrapped lines of a list item line up with the text after the bullet.
TEST_F(RtfWordProcessorTest, TheTextAfterABulletLinesUpWithItsWrappedLines) {
  // The first line starts at 720 - 360 = 360 twips, 24 pixels, and the wrapped lines at 720 twips,
  // 48 pixels. The bullet and its tab have to fill exactly that difference.
  std::string rtf = R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}\f0\li720\fi-360{\pntext\f1\'b7\tab})";
  // Far more text than 300 pixels can hold on one line, so that there is a wrapped line to compare
  // with.
  for (int i = 0; i < 40; ++i) rtf += "mot ";
  rtf += "}";
  Read(rtf);
  document_.setDocumentMargin(0);
  document_.setTextWidth(300);
  document_.documentLayout()->documentSize();
  const QTextBlock block = document_.firstBlock();
  const QTextLayout* layout = block.layout();
  // One line would prove nothing here, and lineAt(1) needs a second.
  ASSERT_GT(layout->lineCount(), 1);
  // Character 0 is the bullet and 1 the tab, so 2 is the first letter of the text. Both positions
  // compared below come from the same layout, and its own position is therefore not added.
  const double afterBullet = layout->lineForTextPosition(2).cursorToX(2);
  const QTextLine second = layout->lineAt(1);
  // textStart() is an index into the whole block, not into the line, which is what cursorToX
  // expects.
  EXPECT_NEAR(afterBullet, second.cursorToX(second.textStart()), 0.5);
  // Agreement alone would also hold if both lines were off by the same amount; this ties them to
  // \li720, 720 / 15 = 48.
  EXPECT_NEAR(afterBullet, 48, 0.5);
  // The byte b7 of the Symbol font must be stored as a real bullet character, one unit long; the
  // index 2 used above depends on it.
  EXPECT_EQ(block.text().left(2), QStringLiteral("•\t"));
}

// Without an RTF header the encoding is judged from the bytes: a byte order mark settles it as
// UTF-8, otherwise text that is valid UTF-8 is read as such and anything else as Windows-1252. In
// the overlong entry c0 and af thus become two characters, U+00C0 and U+00AF, written in UTF-8 as
// c3 80 and c2 af.
TEST_F(RtfWordProcessorTest, TextWithoutHeaderIsUtf8WhenItIsUtf8) {
  const struct {
    // The mark is a literal of its own in the entries that have one, because a hexadecimal escape
    // takes in every hexadecimal digit after it: "\xBF" directly followed by abc would be read as
    // one oversized escape.
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"caf\xc3\xa9 c'hoari \xe2\x80\xa2", "café c'hoari •"},          // valid UTF-8 with multi-byte characters
      {"\xEF\xBB\xBF" "abc", "abc"},                                    // a byte order mark, dropped
      {"\xEF\xBB\xBF" "a\xe9", "a\xEF\xBF\xBD"},                        // marked: UTF-8 even when broken
      {"caf\xe9 \x80", "café €"},                                       // not UTF-8: Windows-1252
      {"\xc0\xaf overlong", "\xC3\x80\xC2\xAF overlong"},               // an overlong form is no UTF-8
      {"plain ascii", "plain ascii"},
      {"\xd0\x9c\xd0\xb8\xd1\x80\r\nline", "Мир\nline"},
  };
  for (const auto& c : cases) {
    const TRtfReadResult result = Read(c.bytes);
    // Plain text has to be reported as such even though the document is filled just as it is for
    // RTF.
    EXPECT_FALSE(result.rtf) << c.bytes;
    EXPECT_EQ(Picture(), c.expected) << c.bytes;
  }
  // A byte order mark before an RTF document does not hide it.
  const TRtfReadResult result = Read("\xEF\xBB\xBF{\\rtf1 {\\b gras}}");
  EXPECT_TRUE(result.rtf);
  // The bold run shows that the text went through the RTF reader; read as plain text, the braces
  // and control words would be visible.
  EXPECT_EQ(Picture(), "[b|gras]");
}

// Pictures beyond the decoding limit and data that do not decode still hold
// their place.
TEST_F(RtfWordProcessorTest, PicturesThatCannotBeShownKeepTheirPlace) {
  // Five bytes that are no PNG, with a goal size of 300 by 150 twips. The placeholder takes its
  // size from the goal, 300 / 15 = 20 by 150 / 15 = 10, since the data gives none.
  TRtfReadResult result = Read("{\\rtf1 a" + Pict("\\pngblip\\picwgoal300\\pichgoal150", "0102030405") + "b}");
  EXPECT_TRUE(result.damaged);
  EXPECT_EQ(Picture(), "a<placeholder 20x10>b");

  // Seventy good pictures in one document are more than the reader will decode. The checks ask for
  // at least one image and one placeholder and leave open where the change comes, so the limit may
  // move as long as it stays below seventy.
  std::string many = "{\\rtf1 ";
  for (int i = 0; i < 70; ++i) many += Pict("\\pngblip", kPng);
  many += "}";
  result = Read(many);
  EXPECT_TRUE(result.damaged);
  const std::string picture = Picture();
  EXPECT_NE(picture.find("<image 4x2>"), std::string::npos);
  // A picture past the limit still has its proper size, 4x2, although no goal is written, so the
  // text around it keeps its place.
  EXPECT_NE(picture.find("<placeholder 4x2>"), std::string::npos);

  // A picture claiming a size beyond any screen is shown scaled down.
  result = Read("{\\rtf1 " + Pict("\\wmetafile8\\picwgoal31680\\pichgoal3168", "00") + "}");
  // The goal is 31680 / 15 = 2112 pixels wide and 3168 / 15 = 211.2 high. The width is brought
  // down to 2048 and the height by the same factor, 211.2 * 2048 / 2112 = 204.8, rounded to 205.
  EXPECT_EQ(Picture(), "<placeholder 2048x205>");
}

// The sample files made with word processors (LibreOffice from HTML and from
// its own format, AbiWord, latex2rtf, enscript, and a file written the way
// Word writes), cut down by hand to what tests a reader: their plain text,
// and the pieces of their structure a reader sees at once.
TEST_F(RtfWordProcessorTest, ReadsFilesOfWordProcessors) {
  // Each file is checked in two ways: its text in full, and its formatting by samples, so a change
  // to how some detail is described need not touch the whole expectation.
  const struct {
    const char* file;
    // Compared as a whole, including spaces before line ends and empty last lines; U+FFFC stands
    // for a picture.
    const char* text;
    // A piece may begin or end in the middle of a bracket or of a list of tab stops, because it is
    // looked for as a plain substring.
    std::vector<std::string> seen;  // pieces of Describe()
  } files[] = {
      {"libreoffice.rtf",
       "Urzhiataer1\r\nFormule : E = mc2 et H2O.\r\n•\tPremier point de la liste à puces\r\n•\tSous-point\r\n"
       " 1.\tun\r\n 2.\tdeux\r\n I.\tromain\r\nBrezhoneg\tFrançais\r\nc'hoari\tjouer\r\n"
       "Русский: компьютер. Čeština: počítač.\r\nbrezhoneg\tgalleg\t10\r\nImage : \uFFFC fin.",
       {"[b sup pt=24 f=Liberation Serif|1]", "mc][sup f=Liberation Serif|2]", "H][sub f=Liberation Serif|2]",
        "{li=94.5333 fi=-18.8667 sa=9.33333 sl=115/1 tabs=18.8667,", "<table 2x2>\n| [f=Liberation Serif|Brezhoneg] |",
        "{tabs=113.4,302.333r,", "<image 40x20>[f=Liberation Serif| fin.]"}},
      {"abiword.rtf",
       "Urzhiataer\r\nFormule : E = mc2 et H2O.\r\n•\tPremier point de la liste à puces\r\n1.\tun\r\n2.\tdeux\r\n"
       "Brezhoneg\tFrançais\r\nc'hoari\tjouer\r\n\r\nРусский: Čeština.\r\nImage : \uFFFCfin.\r\n\r\n",
       {"{li=48 fi=-28.7333 tabs=28.7333,76.7333,124.733+41}[f=Liberation Serif|1.<tab>un]", "<table 2x2>",
        "<image 53x27>"}},
      {"latex2rtf.rtf",
       "1  Urzhiataer\r\nUn ordinateur1 traite l’information. \r\n•\tPremier point \r\n"
       "•\tDeuxième point assez long pour être replié sur plusieurs lignes \r\n1.\tun \r\n\r\n"
       " Brezhoneg\tFrançais\r\n urzhiataer\tordinateur\r\n Second2 renvoi. \r\nFormule E=mc2 et x2i, a/b, √x.",
       {"[sup pt=10 f=Times New Roman|1]", "[sup pt=10 f=Times New Roman|2]", "<table 2x2>",
        "[i pt=10 f=Times New Roman|E][pt=10 f=Times New Roman|=][i pt=10 f=Times New Roman|mc][sup pt=8 f=Times New Roman|2]",
        "[i sub pt=8 f=Times New Roman|i]"}},
      {"enscript.rtf", "int main() {\r\n\treturn 0;\t// fin\r\n}\r\n", {"[b f=Courier New|int]"}},
      {"word.rtf",
       "urzhiataer\u00A0 n. m.1\r\nFrançais\tordinateur\tp. 12\r\n•\treçoit des données ;\r\n▪\tles traite ;\r\n"
       "1.\tallumer ;\r\n2.\téteindre.\r\n•\tancien style\r\nBrezhoneg\tFrançais\r\nurzhiataer\tordinateur\r\n"
       "компьютер, počítač, lien, \uFFFC.",
       {"[sup pt=10 f=Arial|1]", "{sa=8 tabs=151.2,453.6r,", "[pt=10 f=Arial Cyr|компьютер]",
        "[pt=10 f=Arial CE|počítač]", "[u pt=10 f=Arial fg=#0000ff|lien]", "<placeholder 48x24>",
        "| [b pt=10 f=Arial|Brezhoneg] | [b pt=10 f=Arial|Français] |"}},
  };
  for (const auto& f : files) {
    QFile file(SampleFile(f.file));
    // Without the file there is nothing to read, so the test ends here; the files after it are
    // then not tried.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << f.file;
    // Calls the reader directly, since readAll already gives the byte array that Read would have
    // to build from a string.
    const TRtfReadResult result = ReadRtf(file.readAll(), document_);
    EXPECT_TRUE(result.rtf && !result.damaged) << f.file;
    EXPECT_EQ(PlainText(), f.text) << f.file;
    const std::string picture = Picture();
    for (const std::string& piece : f.seen) {
      // Looks for the piece anywhere, so neither the order of the pieces nor how often they occur
      // is checked. The whole description is printed on failure, to show what stands there
      // instead.
      EXPECT_NE(picture.find(piece), std::string::npos) << f.file << ": " << piece << "\nin\n" << picture;
    }
  }
}

}  // namespace
