// The conditions a cursor builds from what its callers ask: a dataset's
// filter text, and the field = value conditions of Locate and Lookup.
//
// Both become scan expressions (engine/core/scan_conditions.h) that the
// table data's scan engine evaluates per record.  The filter text is parsed
// by the expression layer; the field conditions are built here, since they
// need nothing but value comparison.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/field_defs.h"
#include "engine/core/scan_conditions.h"
#include "engine/core/variant.h"

// Every field of `fieldNos` (physical numbers) equals its value: strings
// compared ignoring case when asked, and with `partialKey` over the given
// value's length only; a NULL value asks for a NULL field.
class TABSFieldValuesCondition final : public TABSScanExpression {
 public:
  TABSFieldValuesCondition(const TABSFieldDefs& fields, std::vector<int32_t> fieldNos, std::vector<TABSVariant> values,
                           bool caseInsensitive, bool partialKey);
  bool IsSatisfiedBy(const uint8_t* recordBuffer) override;

 private:
  const TABSFieldDefs& fields_;
  std::vector<int32_t> field_nos_;
  std::vector<TABSVariant> values_;
  bool case_insensitive_;
  bool partial_key_;
};

// A dataset filter over a table's fields, parsed by the expression layer
// (with `partialKey`, a string compared with a value ending in "*" matches
// every string starting with the rest).  Until that layer is part of the
// engine the filter text raises 20704; filters decided by the dataset
// (callbacks) work without it.
std::unique_ptr<TABSScanExpression> ParseCursorFilter(const TABSFieldDefs& fields, const std::string& text,
                                                      bool caseInsensitive, bool partialKey);
