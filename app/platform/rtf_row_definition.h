// The definition of a table row as RTF writes it before (or after) the row's
// cells: \trowd starts it, each \cellxN closes the definition of one cell
// (its right edge, borders, shading, merging, alignment), the \tr words
// describe the row.  The definition in force when \row comes is the row's.
#pragma once

#include "app/platform/rtf_document_builder.h"
#include "app/platform/rtf_document_tables.h"
#include "app/platform/rtf_keywords.h"
#include "app/platform/rtf_properties.h"

namespace rtf_detail {

class TRowDefinitionReader {
 public:
  TRowDefinitionReader(TParameterCheck& check, const TDocumentTables& tables, int maxColors)
      : check_(check), tables_(tables), maxColors_(maxColors) {}

  // Applies a control word of a row definition; false for any other word.
  bool Apply(TKeyword keyword, int parameter);

  const TRowDef& Row() const { return row_; }

 private:
  void StartBorder(TBorder& border);
  QColor ColorOf(int index) const;

  TParameterCheck& check_;
  const TDocumentTables& tables_;
  int maxColors_;
  TRowDef row_;
  TCellDef cell_;              // the cell whose \cellx is still to come
  TBorder* border_ = nullptr;  // the border that \brdrs, \brdrw and \brdrcf describe
};

}  // namespace rtf_detail
