/*
 * Translates RTF control words into the reader's keyword values and tells which of those values
 * open a destination worth reading. One hash table, built on the first lookup and unchanged
 * afterwards, holds both the words with a meaning of their own and the destinations whose text is
 * left out. A lookup therefore has three kinds of answer: a specific keyword, SkippedDestination,
 * or Unknown for a word the table does not hold. The destination test works on the resulting
 * keyword, not on the word, so words that share a keyword also share its answer.
 */
#include "app/platform/rtf_keywords.h"

#include <unordered_map>

namespace rtf_detail {

namespace {

// Returns a reference to a table that lives until the program ends, so callers may hold on to it.
// The keys are views and own no text; they stay valid because each points into a string literal. A
// key made from a temporary string would dangle.
const std::unordered_map<std::string_view, TKeyword>& Keywords() {
  using K = TKeyword;
  // The lambda runs once, on the first call. The language makes other threads that arrive
  // meanwhile wait for it, so lookups need no lock of their own.
  static const std::unordered_map<std::string_view, TKeyword> table = [] {
    std::unordered_map<std::string_view, TKeyword> t = {
        // header and destinations
        {"ansicpg", K::AnsiCodePage}, {"mac", K::Mac}, {"pc", K::Pc}, {"pca", K::Pca}, {"deff", K::Deff},
        {"paperw", K::PaperWidth}, {"margl", K::MarginLeft}, {"margr", K::MarginRight},
        {"fonttbl", K::FontTable}, {"colortbl", K::ColorTable}, {"upr", K::UnicodePair}, {"ud", K::UnicodeUnit},
        {"shppict", K::Transparent}, {"object", K::Transparent}, {"result", K::Transparent},
        // font table
        {"fnil", K::FontFamilyNil}, {"froman", K::FontFamilyRoman}, {"fswiss", K::FontFamilySwiss},
        {"fmodern", K::FontFamilyModern}, {"fscript", K::FontFamilyScript}, {"fdecor", K::FontFamilyDecor},
        {"ftech", K::FontFamilyTech}, {"fbidi", K::FontFamilyNil}, {"fcharset", K::FontCharset},
        {"cpg", K::FontCodePage},
        // colour table
        {"red", K::Red}, {"green", K::Green}, {"blue", K::Blue},
        // character formatting
        {"plain", K::Plain}, {"b", K::Bold}, {"i", K::Italic},
        {"ul", K::Underline}, {"ulw", K::Underline}, {"uldb", K::Underline}, {"ulth", K::Underline},
        {"uld", K::UnderlineDotted}, {"ulthd", K::UnderlineDotted},
        {"uldash", K::UnderlineDashed}, {"uldashd", K::UnderlineDashed}, {"uldashdd", K::UnderlineDashed},
        {"ulldash", K::UnderlineDashed}, {"ulthdash", K::UnderlineDashed}, {"ulthdashd", K::UnderlineDashed},
        {"ulthdashdd", K::UnderlineDashed}, {"ulthldash", K::UnderlineDashed},
        {"ulwave", K::UnderlineWave}, {"ulhwave", K::UnderlineWave}, {"ululdbwave", K::UnderlineWave},
        {"ulnone", K::UnderlineNone}, {"strike", K::Strike}, {"striked", K::Strike},
        {"super", K::Super}, {"sub", K::Sub}, {"nosupersub", K::NoSuperSub}, {"up", K::Up}, {"dn", K::Down},
        {"caps", K::Caps}, {"scaps", K::SmallCaps}, {"v", K::Hidden},
        {"f", K::Font}, {"fs", K::FontSize}, {"cf", K::ForeColor},
        {"cb", K::BackColor}, {"highlight", K::BackColor}, {"chcbpat", K::BackColor},
        // paragraphs
        {"par", K::Par}, {"page", K::Par}, {"sect", K::Par}, {"pard", K::Pard}, {"line", K::Line},
        {"tab", K::Tab},
        {"ql", K::AlignLeft}, {"qr", K::AlignRight}, {"qc", K::AlignCenter}, {"qj", K::AlignJustify},
        {"qd", K::AlignJustify},
        {"li", K::LeftIndent}, {"lin", K::LeftIndent}, {"ri", K::RightIndent}, {"rin", K::RightIndent},
        {"fi", K::FirstIndent}, {"sb", K::SpaceBefore}, {"sa", K::SpaceAfter},
        {"sl", K::LineSpacing}, {"slmult", K::LineMultiple},
        {"tqr", K::TabRight}, {"tqc", K::TabCenter}, {"tqdec", K::TabDecimal},
        {"tx", K::TabPosition}, {"tb", K::BarTab}, {"deftab", K::DefaultTab}, {"cbpat", K::ParagraphShading},
        // tables
        {"intbl", K::InTable}, {"itap", K::NestingLevel}, {"trowd", K::RowDefaults}, {"row", K::Row},
        {"cell", K::Cell}, {"nestcell", K::NestedCell}, {"nestrow", K::NestedRow},
        {"nesttableprops", K::NestedTableProps}, {"cellx", K::CellRight}, {"trleft", K::RowLeft},
        {"trgaph", K::RowGap}, {"trql", K::RowAlignLeft}, {"trqc", K::RowAlignCenter}, {"trqr", K::RowAlignRight},
        {"trpaddl", K::RowPaddingLeft}, {"trpaddr", K::RowPaddingRight},
        {"clpadl", K::CellPaddingLeft}, {"clpadr", K::CellPaddingRight},
        {"clbrdrt", K::CellBorderTop}, {"clbrdrl", K::CellBorderLeft}, {"clbrdrb", K::CellBorderBottom},
        {"clbrdrr", K::CellBorderRight}, {"trbrdrt", K::RowBorderTop}, {"trbrdrl", K::RowBorderLeft},
        {"trbrdrb", K::RowBorderBottom}, {"trbrdrr", K::RowBorderRight}, {"trbrdrh", K::RowBorderInner},
        {"trbrdrv", K::RowBorderInnerVertical},
        {"brdrt", K::ParagraphBorder}, {"brdrl", K::ParagraphBorder}, {"brdrb", K::ParagraphBorder},
        {"brdrr", K::ParagraphBorder}, {"brdrbtw", K::ParagraphBorder}, {"brdrbar", K::ParagraphBorder},
        {"box", K::ParagraphBorder},
        {"brdrs", K::BorderSingle}, {"brdrhair", K::BorderSingle}, {"brdrsh", K::BorderSingle},
        {"brdrth", K::BorderThick}, {"brdrdb", K::BorderDouble}, {"brdrtriple", K::BorderDouble},
        {"brdrdot", K::BorderDotted}, {"brdrdash", K::BorderDashed}, {"brdrdashsm", K::BorderDashed},
        {"brdrdashd", K::BorderDashed}, {"brdrdashdd", K::BorderDashed},
        {"brdrnone", K::BorderNone}, {"brdrnil", K::BorderNone}, {"brdrtbl", K::BorderNone},
        {"brdrw", K::BorderWidth}, {"brdrcf", K::BorderColor}, {"clcbpat", K::CellShading},
        {"clmgf", K::CellMergeFirst}, {"clmrg", K::CellMerge}, {"clvmgf", K::CellVerticalMergeFirst},
        {"clvmrg", K::CellVerticalMerge}, {"clvertalt", K::CellAlignTop}, {"clvertalc", K::CellAlignCenter},
        {"clvertalb", K::CellAlignBottom},
        // lists
        {"listtable", K::ListTable}, {"list", K::List}, {"listid", K::ListId}, {"listlevel", K::ListLevel},
        {"levelnfc", K::LevelNumberFormat}, {"levelnfcn", K::LevelNumberFormat},
        {"levelstartat", K::LevelStartAt}, {"levelfollow", K::LevelFollow}, {"leveltext", K::LevelText},
        {"listoverridetable", K::ListOverrideTable}, {"listoverride", K::ListOverride},
        {"lfolevel", K::OverrideLevel}, {"listoverridestartat", K::OverrideStartAt},
        {"ls", K::ListOverrideNumber}, {"ilvl", K::ListLevelNumber},
        {"listtext", K::ListText}, {"pntext", K::ListText}, {"pn", K::Numbering},
        {"pnlvl", K::NumberingLevel}, {"pnlvlblt", K::NumberingBullet}, {"pnlvlbody", K::NumberingBody},
        {"pnlvlcont", K::NumberingContinue}, {"pndec", K::NumberingDecimal}, {"pncard", K::NumberingDecimal},
        {"pnord", K::NumberingDecimal}, {"pnordt", K::NumberingDecimal}, {"pncardt", K::NumberingDecimal},
        {"pnucrm", K::NumberingUpperRoman}, {"pnlcrm", K::NumberingLowerRoman},
        {"pnucltr", K::NumberingUpperLetter}, {"pnlcltr", K::NumberingLowerLetter},
        {"pnstart", K::NumberingStart}, {"pnf", K::NumberingFont},
        {"pntxtb", K::NumberingTextBefore}, {"pntxta", K::NumberingTextAfter},
        // footnotes, fields and pictures
        {"chftn", K::FootnoteMark}, {"field", K::Field}, {"fldinst", K::FieldInstruction}, {"pict", K::Picture},
        {"pngblip", K::PictureKindPng}, {"jpegblip", K::PictureKindJpeg},
        {"emfblip", K::PictureKindMetafile}, {"wmetafile", K::PictureKindMetafile},
        {"pmmetafile", K::PictureKindMetafile}, {"macpict", K::PictureKindMetafile},
        {"dibitmap", K::PictureKindBitmap}, {"wbitmap", K::PictureKindBitmap},
        {"picw", K::PictureWidth}, {"pich", K::PictureHeight}, {"picwgoal", K::PictureGoalWidth},
        {"pichgoal", K::PictureGoalHeight}, {"picscalex", K::PictureScaleX}, {"picscaley", K::PictureScaleY},
        // characters
        {"u", K::Unicode}, {"uc", K::UnicodeSkip}, {"bin", K::Binary},
        {"emdash", K::EmDash}, {"endash", K::EnDash}, {"bullet", K::Bullet},
        {"lquote", K::LeftQuote}, {"rquote", K::RightQuote},
        {"ldblquote", K::LeftDoubleQuote}, {"rdblquote", K::RightDoubleQuote},
        {"emspace", K::EmSpace}, {"enspace", K::EnSpace}, {"qmspace", K::QuarterEmSpace},
        {"zwj", K::ZeroWidthJoiner}, {"zwnj", K::ZeroWidthNonJoiner},
        {"ltrmark", K::LeftToRightMark}, {"rtlmark", K::RightToLeftMark},
    };
    // Destinations whose text is not part of the article: document
    // information, styles, embedded object data, page furniture, notes,
    // index entries, revision tables, the fallback picture and text for
    // readers without newer features.
    static constexpr std::string_view kSkipped[] = {
        "stylesheet", "info", "objdata", "objclass", "objname", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor",
        "atndate", "atnref", "atntime", "atrfstart", "atrfend", "xe", "tc", "txe", "rxe",
        "template", "revtbl", "pnseclvl", "themedata", "colorschememapping", "datastore", "latentstyles",
        "xmlnstbl", "filetbl", "rsidtbl", "mmathPr", "generator", "userprops", "docvar", "ftnsep", "ftnsepc",
        "ftncn", "aftnsep", "aftnsepc", "aftncn", "falt", "panose", "nonshppict", "shp", "shpinst", "sp", "sn",
        "sv", "pgdsctbl", "fchars", "lchars", "bkmkstart", "bkmkend", "comment", "private", "levelnumbers",
        "listname", "nonesttables", "picprop", "blipuid", "listpicture", "pgptbl", "protusertbl", "wgrffmtfilter",
    };
    // These go in after the words above, and emplace leaves an existing entry alone: a word in
    // both lists would keep its specific keyword. Since they all share one value, a caller can no
    // longer tell \header from \stylesheet by the keyword. To start reading one of them, take it
    // out of kSkipped and give it a row in the table.
    for (std::string_view name : kSkipped) t.emplace(name, K::SkippedDestination);
    return t;
  }();
  return table;
}

}  // namespace

// The name must come without its backslash and number, as the keys hold neither: \fs24 is found as
// "fs", while "fs24" gives Unknown. Case counts too, so "mmathPr" is found and "mmathpr" is not.
// An empty name also gives Unknown. The view is used only during the call, so it may point into a
// buffer that is reused afterwards.
TKeyword FindKeyword(std::string_view name) {
  const auto& table = Keywords();
  auto it = table.find(name);
  // Unknown and SkippedDestination are different answers: the first says only that the word has no
  // entry, the second that it is known and its text is to be left out.
  return it == table.end() ? TKeyword::Unknown : it->second;
}

// Tells by the keyword alone, without any state. False does not mean that a keyword is unknown or
// skipped: FontTable, ColorTable and Field have rows in the table and still give false here. Some
// of the destinations listed, such as \fldinst and \shppict, are commonly written behind \*, the
// RTF mark that lets a reader pass over a destination it does not know.
bool IsReadDestination(TKeyword keyword) {
  switch (keyword) {
    // Covers \shppict, \object and \result at once, since the table gives all three this keyword.
    case TKeyword::Transparent:
    case TKeyword::UnicodeUnit:
    case TKeyword::ListTable:
    case TKeyword::ListOverrideTable:
    case TKeyword::Numbering:
    case TKeyword::NestedTableProps:
    case TKeyword::Picture:
    case TKeyword::FieldInstruction:
      return true;
    // A keyword added to the enumeration lands here without a compiler warning, so a new
    // destination that should count as read must be listed above as well.
    default:
      return false;
  }
}

}  // namespace rtf_detail
