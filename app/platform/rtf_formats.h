// Qt formats of the RTF reader's character and paragraph properties, built
// against the document's tables and kept while they stay the same: runs and
// paragraphs repeat a handful of formats, and handing the document the same
// shared format object spares it building and hashing one for every run.
#pragma once

#include <QList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextOption>

#include <cstdint>
#include <utility>
#include <vector>

#include "app/platform/rtf_document_tables.h"
#include "app/platform/rtf_properties.h"

namespace rtf_detail {

class TFormats {
 public:
  TFormats(TDocumentTables& tables, int maxTabStops) : tables_(tables), maxTabStops_(maxTabStops) {}

  QTextCharFormat CharFormat(const TCharProps& props);
  // A paragraph's format; its tab stops only when it holds a tab.
  QTextBlockFormat BlockFormat(const TParaProps& para, bool hasTabs);

  // \deftab: the distance of the default tab stops, twips.
  void SetDefaultTab(int twips);

 private:
  QTextCharFormat BuildCharFormat(const TCharProps& props) const;
  QTextBlockFormat BuildBlockFormat(const TParaProps& para, bool hasTabs) const;
  QList<QTextOption::Tab> TabStops(const TParaProps& para, int left, int first) const;
  void DropStale();

  struct TBlockEntry {
    TParaProps para;
    bool hasTabs;
    QTextBlockFormat format;
  };

  TDocumentTables& tables_;
  int maxTabStops_;
  int defaultTab_ = kDefaultTabTwips;
  uint64_t tablesVersion_ = 0;
  std::vector<std::pair<TCharProps, QTextCharFormat>> charFormats_;
  std::vector<TBlockEntry> blockFormats_;
};

}  // namespace rtf_detail
