// Aggregates: COUNT(*), COUNT, SUM, AVG, MIN and MAX, with DISTINCT.
//
// The grouping operator resets the aggregates of its expressions at the
// start of each group, accumulates every input row of the group, then reads
// their values.  NULL arguments are skipped.  COUNT gives an INTEGER; SUM
// the argument's type for SINGLE, FLOAT, EXTENDED and CURRENCY, else a
// LARGEINT; AVG a FLOAT; MIN and MAX (compared ignoring case) the argument's
// type.  SUM, AVG, MIN and MAX of no value are NULL.  Non-numeric arguments
// of SUM and AVG raise 30132 / 30133 "Not numeric argument in numeric
// operator '%s'".
#pragma once

#include <memory>
#include <vector>

#include "engine/sql/expr_node.h"

class TABSExprNodeAggregated final : public TABSExprNodeOf<TABSExprNodeAggregated> {
 public:
  TABSExprNodeAggregated(uint8_t op, bool distinct);
  TABSExprNodeAggregated(const TABSExprNodeAggregated& other);
  ~TABSExprNodeAggregated() override;

  TABSVariant& GetValue() override;
  bool HasAggregates() const override { return true; }
  bool IsCountAll() const override { return Operator == eoAggCountAll; }
  void ResetAggregates() override;
  void Accumulate() override;
  void SetAggregateCount(int64_t count) override { Count = count; }
  TABSDataType GetDataType() const override;
  int32_t GetDataSize() const override;
  // Aggregates are computed by a grouping operator only.
  bool CanApplyTo(const TABSExprRowSource& op) const override { return op.IsGrouping(); }
  bool UsesOnlyGroupFields(const std::vector<std::string>&) const override { return true; }
  bool RefersToFields() const override { return true; }

  int64_t Count = 0;
  bool Distinct;

 private:
  // Whether `value` was met before in this group (and remembers it).
  bool SeenBefore(const TABSVariant& value);

  // SUM, MIN, MAX: the value so far; AVG: its sum beside Count.
  TABSVariant accumulator_;
  long double average_sum_ = 0;
  struct TDistinctSet;
  std::unique_ptr<TDistinctSet> distinct_;
};
