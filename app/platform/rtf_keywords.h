// The control words the RTF reader acts on.  Every other control word is
// ignored, as RTF asks of a reader that does not know it.
#pragma once

#include <cstdint>
#include <string_view>

namespace rtf_detail {

enum class TKeyword : uint16_t {
  Unknown,
  // header, tables of the document and destinations
  AnsiCodePage, Mac, Pc, Pca, Deff, PaperWidth, MarginLeft, MarginRight, FontTable, ColorTable, SkippedDestination, Transparent, UnicodePair,
  UnicodeUnit,
  // font table
  FontFamilyNil, FontFamilyRoman, FontFamilySwiss, FontFamilyModern, FontFamilyScript, FontFamilyDecor,
  FontFamilyTech, FontCharset, FontCodePage,
  // colour table
  Red, Green, Blue,
  // character formatting
  Plain, Bold, Italic, Underline, UnderlineDotted, UnderlineDashed, UnderlineWave, UnderlineNone, Strike,
  Super, Sub, NoSuperSub, Up, Down, Caps, SmallCaps, Hidden, Font, FontSize, ForeColor, BackColor,
  // paragraphs
  Par, Pard, Line, Tab, AlignLeft, AlignRight, AlignCenter, AlignJustify, LeftIndent, RightIndent,
  FirstIndent, SpaceBefore, SpaceAfter, LineSpacing, LineMultiple, TabRight, TabCenter, TabDecimal,
  TabPosition, BarTab, DefaultTab, ParagraphShading,
  // tables
  InTable, NestingLevel, RowDefaults, Row, Cell, NestedCell, NestedRow, NestedTableProps, CellRight, RowLeft,
  RowGap, RowAlignLeft, RowAlignCenter, RowAlignRight, RowPaddingLeft, RowPaddingRight, CellPaddingLeft,
  CellPaddingRight, CellBorderTop, CellBorderLeft, CellBorderBottom, CellBorderRight, RowBorderTop,
  RowBorderLeft, RowBorderBottom, RowBorderRight, RowBorderInner, RowBorderInnerVertical, ParagraphBorder,
  BorderSingle, BorderThick, BorderDouble, BorderDotted, BorderDashed, BorderNone, BorderWidth, BorderColor,
  CellShading, CellMergeFirst, CellMerge, CellVerticalMergeFirst, CellVerticalMerge, CellAlignTop,
  CellAlignCenter, CellAlignBottom,
  // lists
  ListTable, List, ListId, ListLevel, LevelNumberFormat, LevelStartAt, LevelFollow, LevelText,
  ListOverrideTable, ListOverride, OverrideLevel, OverrideStartAt, ListOverrideNumber, ListLevelNumber,
  ListText, Numbering, NumberingLevel, NumberingBullet, NumberingBody, NumberingContinue, NumberingDecimal,
  NumberingUpperRoman, NumberingLowerRoman, NumberingUpperLetter, NumberingLowerLetter, NumberingStart,
  NumberingFont, NumberingTextBefore, NumberingTextAfter,
  // footnotes, fields and pictures
  FootnoteMark, Field, FieldInstruction, Picture, PictureKindPng, PictureKindJpeg, PictureKindMetafile, PictureKindBitmap,
  PictureWidth, PictureHeight, PictureGoalWidth, PictureGoalHeight, PictureScaleX, PictureScaleY,
  // characters
  Unicode, UnicodeSkip, Binary, EmDash, EnDash, Bullet, LeftQuote, RightQuote, LeftDoubleQuote,
  RightDoubleQuote, EmSpace, EnSpace, QuarterEmSpace, ZeroWidthJoiner, ZeroWidthNonJoiner, LeftToRightMark,
  RightToLeftMark,
};

TKeyword FindKeyword(std::string_view name);

// Destinations the reader reads even when they follow \* (the others are skipped).
bool IsReadDestination(TKeyword keyword);

}  // namespace rtf_detail
