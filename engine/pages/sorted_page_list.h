// TABSSortedPageList: pages kept sorted by page number, with recency.
//
// Look-ups are binary searches over an array of page numbers (kept apart
// from the page entries so that a search touches few cache lines); deletion
// moves the array tail.  A page inserted anywhere but at the end first joins
// a short sorted run of its own, merged into the arrays in one pass when the
// run is full or when page order is asked for: pages fetched at random then
// cost a move of at most kPendingLimit entries each instead of the tail of
// an array of tens of thousands.  Each insertion and touch gives the page a
// new stamp from the list's counter, so a smaller stamp means less recently
// used; the pages are also linked in stamp order so that the least recently
// used one is found at once.
//
// The list owns its pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/pages/page.h"

class TABSSortedPageList {
 public:
  TABSSortedPageList() = default;
  TABSSortedPageList(const TABSSortedPageList&) = delete;
  TABSSortedPageList& operator=(const TABSSortedPageList&) = delete;
  ~TABSSortedPageList() { Clear(); }

  // Adds a page (its number must not be in the list).
  TABSPage* Insert(std::unique_ptr<TABSPage> page);
  TABSPage* Find(int32_t pageNo) const;
  // Takes the page out of the list; 20165 on an empty list, 20166 when absent.
  std::unique_ptr<TABSPage> Extract(int32_t pageNo);
  // Gives the page a new stamp; 20167 when absent.
  void Touch(int32_t pageNo);
  // The same for a page known to be in this list.
  void Touch(TABSPage* page);
  TABSPage* LeastRecentlyUsed() const { return oldest_; }
  uint64_t StampOf(int32_t pageNo) const;
  void Clear();

  size_t Count() const { return numbers_.size() + pending_numbers_.size(); }
  bool Empty() const { return Count() == 0; }
  size_t Capacity() const { return numbers_.capacity(); }
  // The i-th page in page-number order.
  TABSPage* At(size_t i) const {
    MergePending();
    return entries_[i];
  }

  // The most pages waiting in the run of recent insertions.
  static constexpr size_t kPendingLimit = 128;
  // Takes the first `count` pages (in page-number order) out of the list.
  std::vector<std::unique_ptr<TABSPage>> ExtractFirst(size_t count);
  // Takes every page out of the list.
  std::vector<std::unique_ptr<TABSPage>> ExtractAll() { return ExtractFirst(Count()); }
  // Merges `pages` (in page-number order, numbers distinct) into the list in
  // one pass, each with a new stamp in page order.  Where the list holds a
  // number already, `replace` decides about the page there: true drops it
  // for the new one, false keeps it and the new one is freed.  A new number
  // is added only while the list holds fewer than `capacity` pages; the
  // pages that find no room are freed.
  void MergeIn(std::vector<std::unique_ptr<TABSPage>> pages, size_t capacity,
               const std::function<bool(TABSPage& listed)>& replace);
  // Takes out the pages of `numbers` (in order, distinct) that `remove`
  // agrees to, in one pass; numbers not in the list are passed over.
  void RemoveAll(const std::vector<int32_t>& numbers, const std::function<bool(TABSPage& listed)>& remove);

 private:
  // Index of the first number not below `pageNo`.
  size_t LowerBound(int32_t pageNo) const;
  void Grow();
  // Moves the run of recent insertions into the arrays: the list's content
  // stays the same, so readers of the page order may do it (the arrays are
  // mutable for that alone).
  void MergePending() const;
  void ShrinkIfSpare();
  void LinkNewest(TABSPage* page);
  void Unlink(TABSPage* page);

  mutable std::vector<int32_t> numbers_;
  // Owned pages, as plain pointers so that insertion and deletion move the
  // array tail with one memmove.
  mutable std::vector<TABSPage*> entries_;
  // Recent insertions, sorted, none of their numbers in numbers_.  The
  // arrays' capacity always covers them too, so that merging never
  // reallocates and Capacity() grows and shrinks as if they were there.
  mutable std::vector<int32_t> pending_numbers_;
  mutable std::vector<TABSPage*> pending_entries_;
  uint64_t stamp_counter_ = 0;
  size_t grow_step_ = 1000;
  size_t shrink_step_ = 1000;
  TABSPage* oldest_ = nullptr;
  TABSPage* newest_ = nullptr;
  // Where the last look-up found its page: the same page is asked for many
  // times in a row (a pin, then its release; the records of one page), so
  // it is tried before the binary search.  Only a hint: checked each time.
  mutable size_t last_found_ = 0;
};
