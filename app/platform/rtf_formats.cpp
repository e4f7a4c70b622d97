/*
 * Turns character and paragraph properties into Qt formats, reusing earlier results. A request
 * first drops formats made against older document tables, then searches the kept ones for equal
 * properties and builds a new format only when none matches. Building resolves font and colour
 * numbers through the tables and converts RTF's twips and half points into the view's units. A
 * paragraph that holds a tab also gets stops worked out from its clamped indents and the default
 * tab distance.
 */
#include "app/platform/rtf_formats.h"

#include <QStringList>

#include <algorithm>

namespace rtf_detail {

namespace {

// Each list stops growing at this size and nothing is evicted: a further format is built anew on
// every call.
constexpr size_t kCacheSize = 32;

}  // namespace

// Properties refer to fonts and colours by number, so equal properties can mean another font or
// colour once the tables change.
void TFormats::DropStale() {
  if (tables_.Version() == tablesVersion_) return;
  tablesVersion_ = tables_.Version();
  charFormats_.clear();
  blockFormats_.clear();
}

// Tab stops are part of block formats, so those are dropped while character formats stay. The
// distance must be above zero, since TabStops divides by it.
void TFormats::SetDefaultTab(int twips) {
  defaultTab_ = twips;
  blockFormats_.clear();
}

QTextCharFormat TFormats::CharFormat(const TCharProps& props) {
  DropStale();
  for (const auto& [cached, format] : charFormats_) {
    if (cached == props) return format;
  }
  QTextCharFormat format = BuildCharFormat(props);
  if (charFormats_.size() < kCacheSize) charFormats_.emplace_back(props, format);
  return format;
}

QTextBlockFormat TFormats::BlockFormat(const TParaProps& para, bool hasTabs) {
  DropStale();
  // The same paragraph properties give one format with tab stops and one without, so the flag
  // belongs to the key.
  for (const TBlockEntry& cached : blockFormats_) {
    if (cached.hasTabs == hasTabs && cached.para == para) return cached.format;
  }
  QTextBlockFormat format = BuildBlockFormat(para, hasTabs);
  if (blockFormats_.size() < kCacheSize) blockFormats_.push_back({para, hasTabs, format});
  return format;
}

QTextCharFormat TFormats::BuildCharFormat(const TCharProps& props) const {
  QTextCharFormat format;
  // A symbol font's characters were replaced by Unicode ones, which the
  // document's own font shows.
  const TFontEntry* font = tables_.FontEntry(props.font);
  if (font && tables_.IsSymbolFont(*font)) font = tables_.FontEntry(-1);
  // If the fallback is a symbol font as well, no family is set at all.
  if (font && tables_.IsSymbolFont(*font)) font = nullptr;
  if (font && !font->name.isEmpty()) {
    format.setFontFamilies(QStringList{font->name});
    format.setFontStyleHint(font->hint);
  }
  // Half points keep odd sizes exact: 21 becomes 10.5 points.
  format.setFontPointSize(props.halfPoints / 2.0);
  format.setFontWeight(props.bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(props.italic);
  switch (props.underline) {
    case TUnderline::None:
      break;
    case TUnderline::Single:
      format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
      break;
    case TUnderline::Dotted:
      format.setUnderlineStyle(QTextCharFormat::DotLine);
      break;
    case TUnderline::Dashed:
      format.setUnderlineStyle(QTextCharFormat::DashUnderline);
      break;
    case TUnderline::Wave:
      format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
      break;
  }
  format.setFontStrikeOut(props.strike);
  if (props.vertical == TVertical::Super) format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  if (props.vertical == TVertical::Sub) format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  if (props.caps == TCaps::All) format.setFontCapitalization(QFont::AllUppercase);
  if (props.caps == TCaps::Small) format.setFontCapitalization(QFont::SmallCaps);
  if (const QColor* color = tables_.Color(props.foreColor)) format.setForeground(*color);
  if (const QColor* color = tables_.Color(props.backColor)) format.setBackground(*color);
  return format;
}

QTextBlockFormat TFormats::BuildBlockFormat(const TParaProps& para, bool hasTabs) const {
  QTextBlockFormat format;
  format.setAlignment(para.alignment);
  // Neither the paragraph nor its first line may start left of the view.
  const int left = std::max(para.leftIndent, 0);
  // With a left indent of 360 and a first indent of -720, first becomes -360 and the line starts
  // at 0.
  const int first = std::max(para.firstIndent, -left);
  format.setLeftMargin(TwipsToPixels(left));
  format.setRightMargin(TwipsToPixels(std::max(para.rightIndent, 0)));
  format.setTextIndent(TwipsToPixels(first));
  format.setTopMargin(TwipsToPixels(para.spaceBefore));
  format.setBottomMargin(TwipsToPixels(para.spaceAfter));
  // A multiple counts in 240ths of a line, so 360 gives 150 percent. Otherwise a positive value is
  // a least height, a negative one an exact height, and zero leaves the height unset.
  if (para.lineSpacing > 0 && para.lineMultiple) {
    format.setLineHeight(para.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
  } else if (para.lineSpacing > 0) {
    format.setLineHeight(TwipsToPixels(para.lineSpacing), QTextBlockFormat::MinimumHeight);
  } else if (para.lineSpacing < 0) {
    format.setLineHeight(TwipsToPixels(-para.lineSpacing), QTextBlockFormat::FixedHeight);
  }
  if (const QColor* color = tables_.Color(para.backColor)) format.setBackground(*color);
  if (hasTabs) format.setTabPositions(TabStops(para, left, first));
  return format;
}

// RTF measures tab stops from the paragraph's left edge (the text's left
// margin); the view measures them from where each line starts.  The stops
// are given relative to the first line, where tabs stand: the paragraph's
// own stops, the stop a hanging indent makes at the left indent, then the
// default stops every \deftab after them.
QList<QTextOption::Tab> TFormats::TabStops(const TParaProps& para, int left, int first) const {
  std::vector<TTabStop> stops = para.tabs;
  // With left 720 and first -360 the line starts at 360, so this stop lies 360 along it.
  if (first < 0) stops.push_back({left, QTextOption::LeftTab});
  // Ascending order is needed twice: back() must be the farthest stop, and the last loop drops a
  // stop that is not beyond the one before.
  std::stable_sort(stops.begin(), stops.end(), [](const TTabStop& a, const TTabStop& b) { return a.twips < b.twips; });
  const int lineStart = left + first;
  const int last = std::max(lineStart, stops.empty() ? 0 : stops.back().twips);
  const int limit = static_cast<int>(stops.size()) + maxTabStops_;
  // Starts at the first multiple past last: with stops 720 apart, 720 gives 1440. The limit counts
  // default stops on top of the paragraph's own.
  for (int next = (last / defaultTab_ + 1) * defaultTab_; next <= kMaxTwips && static_cast<int>(stops.size()) < limit;
       next += defaultTab_) {
    stops.push_back({next, QTextOption::LeftTab});
  }
  QList<QTextOption::Tab> tabs;
  int previous = 0;
  for (const TTabStop& stop : stops) {
    const int relative = stop.twips - lineStart;
    if (relative <= previous) continue;  // behind the line's start, or the same stop twice
    previous = relative;
    // A decimal tab lines text up at a comma; other types carry no delimiter.
    tabs.append(QTextOption::Tab(TwipsToPixels(relative), stop.type,
                                 stop.type == QTextOption::DelimiterTab ? QChar(u',') : QChar()));
  }
  return tabs;
}

}  // namespace rtf_detail
