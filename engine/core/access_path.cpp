#include "engine/core/access_path.h"

#include <utility>

#include "engine/foundation/errors.h"

namespace {

constexpr int32_t kNone = -1;

// The conditions an index walk over `first` (and `second`) leaves to test.
std::vector<int32_t> ConditionsLeft(const TABSScanSearchConditionArray& conditions, int32_t first, int32_t second) {
  std::vector<int32_t> left;
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (i != first && i != second && !conditions[i].Satisfied) left.push_back(i);
  return left;
}

const TABSScanIndexInfo* FindIndex(const TABSAccessPathRequest& request, int32_t indexID) {
  for (const auto& index : request.Indexes)
    if (index.IndexID == indexID) return &index;
  return nullptr;
}

void CheckIndexesDescribed(const TABSScanSearchConditionArray& conditions, const TABSAccessPathRequest& request) {
  for (const auto& condition : conditions)
    if (condition.IsKeyCondition() && FindIndex(request, condition.IndexID) == nullptr)
      RaiseABSError(20058, "Pointer is nil");
}

bool IsPointLookup(const TABSScanSearchCondition& condition, const TABSScanIndexInfo& index) {
  return condition.Comparison == ctEqual && index.ColumnCount == 1 &&
         (index.Unique || index.Primary || index.FirstColumnAutoinc);
}

// A walk of `indexID` over one condition, or over a range of two put in
// scan order: lower bound first when moving forward, upper bound first
// when moving backward.
TABSAccessPath IndexPath(const TABSScanSearchConditionArray& conditions, int32_t indexID, int32_t first,
                         int32_t second, bool forward) {
  TABSAccessPath path;
  path.IndexID = indexID;
  if (second != kNone) {
    int firstDirection = ScanConditionDirection(conditions[first].Comparison);
    int secondDirection = ScanConditionDirection(conditions[second].Comparison);
    if (forward ? secondDirection < firstDirection : secondDirection > firstDirection) std::swap(first, second);
  }
  path.StartCondition = first;
  path.EndCondition = second;
  path.TestedConditions = ConditionsLeft(conditions, first, second);
  return path;
}

TABSAccessPath FullScan(const TABSScanSearchConditionArray& conditions) {
  TABSAccessPath path;
  path.TestedConditions = ConditionsLeft(conditions, kNone, kNone);
  return path;
}

// x / D, or 1 when the page manager gives no data size.
double PerPage(int64_t x, int64_t pageDataSize) {
  return pageDataSize != 0 ? static_cast<double>(x) / static_cast<double>(pageDataSize) : 1.0;
}

struct TCandidate {
  int32_t IndexID;
  int32_t First;
  int32_t Second;  // kNone for a one-condition candidate
};

// Key conditions in list order: two adjacent ones of the same index form a
// range, any other stands alone.
std::vector<TCandidate> Candidates(const TABSScanSearchConditionArray& conditions) {
  std::vector<TCandidate> candidates;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const auto& condition = conditions[i];
    if (!condition.IsKeyCondition()) continue;
    bool range = i + 1 < conditions.Count() && conditions[i + 1].IsKeyCondition() &&
                 conditions[i + 1].IndexID == condition.IndexID;
    candidates.push_back({condition.IndexID, i, range ? i + 1 : kNone});
    if (range) ++i;
  }
  return candidates;
}

// The cost of a candidate whose range holds `n` records.
double CandidateCost(const TABSScanSearchConditionArray& conditions, const TABSAccessPathRequest& request,
                     const TCandidate& candidate, double n) {
  const TABSScanIndexInfo& index = *FindIndex(request, candidate.IndexID);
  const int64_t entrySize = static_cast<int64_t>(index.KeySize) + 6;
  const bool otherOrder =
      request.ActiveIndexID != TABSScanSearchCondition::kNoIndex && candidate.IndexID != request.ActiveIndexID;
  const bool readsRecords = request.HasFilterCallback || request.ExtraTestsOnRecords ||
                            !ConditionsLeft(conditions, candidate.First, candidate.Second).empty() || otherOrder;

  double cost = n * PerPage(entrySize, request.PageDataSize);
  if (readsRecords) cost += n * PerPage(request.StoredRecordSize, request.PageDataSize);
  if (otherOrder) cost += n * PerPage(entrySize, request.PageDataSize);
  return cost;
}

}  // namespace

TABSAccessPath ChooseAccessPath(const TABSScanSearchConditionArray& conditions, const TABSAccessPathRequest& request) {
  CheckIndexesDescribed(conditions, request);

  // 1. A single-column unique key looked up by "=" finds at most one record.
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const auto& condition = conditions[i];
    if (condition.IsKeyCondition() && IsPointLookup(condition, *FindIndex(request, condition.IndexID)))
      return IndexPath(conditions, condition.IndexID, i, kNone, request.Forward);
  }

  // 2. One key condition on the cursor's own index: walking it keeps the
  //    cursor's order without any repositioning.
  int32_t keyConditions = 0;
  int32_t lastKeyCondition = kNone;
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (conditions[i].IsKeyCondition()) {
      ++keyConditions;
      lastKeyCondition = i;
    }
  if (keyConditions == 0) return FullScan(conditions);
  if (keyConditions == 1 && request.ActiveIndexID != TABSScanSearchCondition::kNoIndex &&
      conditions[lastKeyCondition].IndexID == request.ActiveIndexID)
    return IndexPath(conditions, request.ActiveIndexID, lastKeyCondition, kNone, request.Forward);

  // 3. The cheapest candidate, if any beats the record count and a full scan.
  const double recordCount = static_cast<double>(request.RecordCount);
  double fullScanCost = static_cast<double>(request.RecordsAfterPosition);
  if (request.ActiveIndexID == TABSScanSearchCondition::kNoIndex)
    fullScanCost *= PerPage(request.StoredRecordSize, request.PageDataSize);
  const std::vector<TCandidate> candidates = Candidates(conditions);
  // A lone candidate wins without an estimate when even a range of every
  // record would beat the record count and the full scan: the estimate
  // (a descent of the tree per bound) would change nothing.
  if (candidates.size() == 1 && request.RecordCount > 0) {
    const double most = CandidateCost(conditions, request, candidates[0], recordCount);
    if (most < recordCount && (request.PageDataSize == 0 || !(fullScanCost < most)))
      return IndexPath(conditions, candidates[0].IndexID, candidates[0].First, candidates[0].Second, request.Forward);
  }
  double bestCost = recordCount;
  const TCandidate* best = nullptr;
  for (const auto& candidate : candidates) {
    const TABSScanSearchCondition* second = candidate.Second != kNone ? &conditions[candidate.Second] : nullptr;
    const double n =
        static_cast<double>(request.EstimateRangeCount(candidate.IndexID, conditions[candidate.First], second));
    double cost = CandidateCost(conditions, request, candidate, n);
    if (cost < bestCost) {
      bestCost = cost;
      best = &candidate;
    }
  }
  if (best == nullptr) return FullScan(conditions);
  if (request.PageDataSize != 0 && fullScanCost < bestCost) return FullScan(conditions);
  // 4. The range's bounds in scan order.
  return IndexPath(conditions, best->IndexID, best->First, best->Second, request.Forward);
}
