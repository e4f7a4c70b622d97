// The text of an equation field (EQ) whose result the writer left empty.
//
// latex2rtf writes formulas as { EQ E=mc\s\up5(2) } fields with no result,
// counting on the reader to compute it; without one, the formula would vanish
// from the article.  The view is no formula editor: each switch becomes a
// line of text with raised and lowered parts (\s\up, \s\do), a/b for a
// fraction (\f), √ for a radical (\r), brackets (\b), ∫ ∑ ∏ for integrals
// (\i), and the elements of arrays, lists, boxes and overstrikes side by side.
#pragma once

#include <QStringView>

#include <vector>

#include "app/platform/rtf_properties.h"

namespace rtf_detail {

struct TEquationChar {
  char16_t ch;
  int from;  // the index in the instruction of the character it shows, or of the switch that made it
  TVertical vertical;
};

// The characters an equation field's instruction ("EQ" and its switches)
// shows; nothing for an instruction of another field.
std::vector<TEquationChar> EquationText(QStringView instruction);

}  // namespace rtf_detail
