#include "engine/core/condition_merge.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// One rule of the merge table, before column counts are looked at.
enum TRule : uint8_t {
  Empty,             // no record satisfies both
  KeepP,             // P implies Q
  KeepQ,             // Q implies P
  KeepMore,          // the one with more columns (P on a tie)
  KeepFewer,         // the one with fewer columns (P on a tie)
  NoMerge,           // both stay
  KeepPIfPMax,       // keep P when it has the larger column count, else no merge
  KeepQIfQMax,       // keep Q when it has the larger column count, else no merge
  EmptyIfPMin,       // empty when P has the smaller column count, else no merge
  EmptyIfQMin,       // empty when Q has the smaller column count, else no merge
  EqualIfSameCount,  // "<=" k and ">=" k on the same columns: P becomes "= k"
};

// kMergeRules[P][Q] = {rule for c < 0, rule for c = 0, rule for c > 0}, where
// c orders P's key against Q's.  Rows and columns: =, <, >, <=, >=.
constexpr TRule kMergeRules[5][5][3] = {
    // P is "="
    {
        /* =  */ {Empty, KeepMore, Empty},
        /* <  */ {KeepP, Empty, Empty},
        /* >  */ {Empty, Empty, KeepP},
        /* <= */ {KeepP, KeepPIfPMax, Empty},
        /* >= */ {Empty, KeepPIfPMax, KeepP},
    },
    // P is "<"
    {
        /* =  */ {Empty, Empty, KeepQ},
        /* <  */ {KeepP, KeepFewer, KeepQ},
        /* >  */ {Empty, Empty, NoMerge},
        /* <= */ {KeepP, KeepP, KeepQ},
        /* >= */ {Empty, EmptyIfPMin, NoMerge},
    },
    // P is ">"
    {
        /* =  */ {KeepQ, Empty, Empty},
        /* <  */ {NoMerge, Empty, Empty},
        /* >  */ {KeepQ, KeepFewer, KeepP},
        /* <= */ {NoMerge, EmptyIfPMin, Empty},
        /* >= */ {KeepQ, KeepP, KeepP},
    },
    // P is "<="
    {
        /* =  */ {Empty, KeepQIfQMax, KeepQ},
        /* <  */ {KeepP, NoMerge, KeepQ},
        /* >  */ {Empty, EmptyIfQMin, NoMerge},
        /* <= */ {KeepP, KeepMore, KeepQ},
        /* >= */ {Empty, EqualIfSameCount, NoMerge},
    },
    // P is ">="
    {
        /* =  */ {KeepQ, KeepQIfQMax, Empty},
        /* <  */ {NoMerge, EmptyIfQMin, Empty},
        /* >  */ {KeepQ, KeepQ, KeepP},
        /* <= */ {NoMerge, EqualIfSameCount, Empty},
        /* >= */ {KeepQ, KeepMore, KeepP},
    },
};

bool IsKnownComparison(TABSComparisonType t) { return t >= ctEqual && t <= ctGreaterOrEqual; }

bool IsStrictBound(TABSComparisonType t) { return t == ctLess || t == ctGreater; }

// An "=" with fewer columns than a strict bound stands for keys on both
// sides of that bound, so the pair cannot be folded.
bool AreMergeable(TABSComparisonType p, int32_t pColumns, TABSComparisonType q, int32_t qColumns) {
  if (p == ctEqual && IsStrictBound(q)) return pColumns >= qColumns;
  if (q == ctEqual && IsStrictBound(p)) return qColumns >= pColumns;
  return true;
}

TABSMergeDecision Resolve(TRule rule, int32_t pColumns, int32_t qColumns) {
  using A = TABSMergeAction;
  switch (rule) {
    case Empty:
      return {A::Empty};
    case KeepP:
      return {A::KeepP};
    case KeepQ:
      return {A::KeepQ};
    case KeepMore:
      return {qColumns > pColumns ? A::KeepQ : A::KeepP};
    case KeepFewer:
      return {qColumns < pColumns ? A::KeepQ : A::KeepP};
    case NoMerge:
      return {A::NoMerge};
    case KeepPIfPMax:
      return {pColumns >= qColumns ? A::KeepP : A::NoMerge};
    case KeepQIfQMax:
      return {qColumns >= pColumns ? A::KeepQ : A::NoMerge};
    case EmptyIfPMin:
      return {pColumns <= qColumns ? A::Empty : A::NoMerge};
    case EmptyIfQMin:
      return {qColumns <= pColumns ? A::Empty : A::NoMerge};
    case EqualIfSameCount:
      if (pColumns == qColumns) return {A::KeepP, true};
      return {A::NoMerge};
  }
  return {A::NoMerge};
}

bool KeysEqual(const TABSScanSearchCondition& a, const TABSScanSearchCondition& b, const TABSKeyComparer& compare) {
  return a.IndexID == b.IndexID && a.Comparison == b.Comparison && a.ColumnCount == b.ColumnCount &&
         compare(a.IndexID, a.KeyRecord(), b.KeyRecord(), a.ColumnCount) == 0;
}

// Deletes every kept condition that equals a later one.
void RemoveDuplicates(std::vector<TABSScanSearchCondition>& kept, const TABSKeyComparer& compare) {
  for (size_t i = 0; i < kept.size();) {
    bool repeated = false;
    for (size_t j = i + 1; j < kept.size() && !repeated; ++j) repeated = KeysEqual(kept[i], kept[j], compare);
    if (repeated)
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

}  // namespace

TABSMergeDecision DecideConditionMerge(TABSComparisonType p, int32_t pColumns, TABSComparisonType q,
                                       int32_t qColumns, int c) {
  if (!IsKnownComparison(p) || !IsKnownComparison(q) || !AreMergeable(p, pColumns, q, qColumns)) return {};
  int sign = c < 0 ? 0 : (c == 0 ? 1 : 2);
  return Resolve(kMergeRules[p - ctEqual][q - ctEqual][sign], pColumns, qColumns);
}

bool MergeScanConditions(TABSScanSearchConditionArray& conditions, const TABSKeyComparer& compare) {
  // One key condition per index (a key search, a range on one index with a
  // filter) leaves nothing to merge: the key conditions only go before the
  // expressions, moved rather than copied.
  bool shared = false, ordered = true, expressionSeen = false;
  for (int32_t i = 0; i < conditions.Count() && !shared; ++i) {
    if (!conditions[i].IsKeyCondition()) {
      expressionSeen = true;
      continue;
    }
    ordered = ordered && !expressionSeen;
    for (int32_t j = i + 1; j < conditions.Count() && !shared; ++j)
      shared = conditions[j].IsKeyCondition() && conditions[j].IndexID == conditions[i].IndexID;
  }
  if (!shared) {
    if (ordered) return true;
    TABSScanSearchConditionArray result;
    for (auto& condition : conditions)
      if (condition.IsKeyCondition()) result.Add(std::move(condition));
    for (auto& condition : conditions)
      if (condition.IsExpressionCondition()) result.Add(std::move(condition));
    conditions = std::move(result);
    return true;
  }

  std::vector<int32_t> indexes;  // in order of first appearance
  for (const auto& condition : conditions)
    if (condition.IsKeyCondition() && std::find(indexes.begin(), indexes.end(), condition.IndexID) == indexes.end())
      indexes.push_back(condition.IndexID);

  // The kept conditions of each index follow one another, index by index.
  std::vector<TABSScanSearchCondition> kept;
  for (int32_t indexID : indexes) {
    const size_t first = kept.size();
    for (const auto& q : conditions) {
      if (!q.IsKeyCondition() || q.IndexID != indexID) continue;
      bool merged = false;
      const size_t keptOfIndex = kept.size();
      for (size_t i = first; i < keptOfIndex; ++i) {
        TABSScanSearchCondition& p = kept[i];
        int c = compare(indexID, p.KeyRecord(), q.KeyRecord(), std::min(p.ColumnCount, q.ColumnCount));
        TABSMergeDecision decision = DecideConditionMerge(p.Comparison, p.ColumnCount, q.Comparison, q.ColumnCount, c);
        switch (decision.Action) {
          case TABSMergeAction::Empty:
            return false;
          case TABSMergeAction::KeepP:
            merged = true;
            break;
          case TABSMergeAction::KeepQ:
            p = q;
            merged = true;
            break;
          case TABSMergeAction::NoMerge:
            break;
        }
        if (decision.MakeEqual) p.Comparison = ctEqual;
      }
      if (!merged) kept.push_back(q);
    }
  }

  RemoveDuplicates(kept, compare);

  TABSScanSearchConditionArray result;
  for (auto& condition : kept) result.Add(std::move(condition));
  for (const auto& condition : conditions)
    if (condition.IsExpressionCondition()) result.Add(condition);
  conditions = std::move(result);
  return true;
}
