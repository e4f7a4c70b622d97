/*
 * Pages live in two sorted runs, the main arrays and a short pending run, and a page number stands
 * in exactly one of them. Insert appends to the main arrays or joins the pending run, Find looks
 * in the main arrays first and then in the run, and the bulk operations call MergePending before
 * they walk entries by index. Beside this order a doubly linked list runs through the pages from
 * oldest_ to newest_, so whatever adds, drops or touches a page must update both structures.
 * Removals end in ShrinkIfSpare, which gives spare memory back.
 */
#include "engine/pages/sorted_page_list.h"

#include <algorithm>

#include "engine/foundation/errors.h"

namespace {
constexpr size_t kLargestStep = 10000;
}

size_t TABSSortedPageList::LowerBound(int32_t pageNo) const {
  return static_cast<size_t>(std::lower_bound(numbers_.begin(), numbers_.end(), pageNo) - numbers_.begin());
}

// From empty, the requested capacities run 1000, 3000, 7000, 15000, 25000, as the step doubles
// from 1000 and stops at 10000.
void TABSSortedPageList::Grow() {
  // Growth in steps of 1000 entries, doubling up to 10000 per step.
  size_t capacity = numbers_.capacity() + grow_step_;
  numbers_.reserve(capacity);
  entries_.reserve(capacity);
  grow_step_ = std::min(grow_step_ * 2, kLargestStep);
}

// With numbers 10, 20, 40 and pending 15, 30, the slots fill from the top: 40, 30, 20, 15. Then j
// is 0 and the loop ends, with 10 never moved. Filling from the front would overwrite entries not
// yet moved.
void TABSSortedPageList::MergePending() const {
  if (pending_numbers_.empty()) return;
  // From the back, so that each entry moves once and only the entries above
  // the smallest pending number move at all.
  size_t i = numbers_.size(), j = pending_numbers_.size(), k = i + j;
  numbers_.resize(k);
  entries_.resize(k);
  while (j > 0) {
    --k;
    if (i > 0 && numbers_[i - 1] > pending_numbers_[j - 1]) {
      --i;
      numbers_[k] = numbers_[i];
      entries_[k] = entries_[i];
    } else {
      --j;
      numbers_[k] = pending_numbers_[j];
      entries_[k] = pending_entries_[j];
    }
  }
  pending_numbers_.clear();
  pending_entries_.clear();
}

// An empty list frees its storage by swapping with temporaries, since clear() would keep the
// capacity.
void TABSSortedPageList::ShrinkIfSpare() {
  if (Empty()) {
    std::vector<int32_t>().swap(numbers_);
    std::vector<TABSPage*>().swap(entries_);
    std::vector<int32_t>().swap(pending_numbers_);
    std::vector<TABSPage*>().swap(pending_entries_);
    return;
  }
  // With 500 pages in a capacity of 3000 the spare 2500 exceeds the first step of 1000, so the
  // arrays are rebuilt to fit 500 and the next shrink needs more than 2000 spare. Pending pages
  // count as used, which keeps room for their merge.
  if (numbers_.capacity() - Count() <= shrink_step_) return;
  std::vector<int32_t> numbers;
  std::vector<TABSPage*> entries;
  numbers.reserve(Count());
  entries.reserve(Count());
  numbers.assign(numbers_.begin(), numbers_.end());
  entries.assign(entries_.begin(), entries_.end());
  numbers_.swap(numbers);
  entries_.swap(entries);
  shrink_step_ = std::min(shrink_step_ * 2, kLargestStep);
}

void TABSSortedPageList::LinkNewest(TABSPage* page) {
  page->lru_prev = newest_;
  page->lru_next = nullptr;
  if (newest_) newest_->lru_next = page;
  newest_ = page;
  if (!oldest_) oldest_ = page;
}

// A page without a neighbour on one side is the end of the chain there, so oldest_ or newest_
// moves instead of a link. The page must be linked when this is called.
void TABSSortedPageList::Unlink(TABSPage* page) {
  if (page->lru_prev) page->lru_prev->lru_next = page->lru_next;
  else oldest_ = page->lru_next;
  if (page->lru_next) page->lru_next->lru_prev = page->lru_prev;
  else newest_ = page->lru_prev;
  page->lru_prev = page->lru_next = nullptr;
}

TABSPage* TABSSortedPageList::Insert(std::unique_ptr<TABSPage> page) {
  // Checked against Count(), not numbers_.size(), so the arrays have room for the pending pages as
  // well.
  if (Count() == numbers_.capacity()) Grow();
  TABSPage* raw = page.release();
  raw->Stamp = ++stamp_counter_;
  LinkNewest(raw);
  // Once the run holds anything, even a page with the highest number joins it.
  if (pending_numbers_.empty() && (numbers_.empty() || numbers_.back() < raw->PageNo)) {
    // Pages taken in order (a new page, a walk up the file) go at the end at once.
    numbers_.push_back(raw->PageNo);
    entries_.push_back(raw);
    return raw;
  }
  if (pending_numbers_.size() == kPendingLimit) MergePending();
  if (pending_numbers_.capacity() < kPendingLimit) {
    pending_numbers_.reserve(kPendingLimit);
    pending_entries_.reserve(kPendingLimit);
  }
  auto at = std::lower_bound(pending_numbers_.begin(), pending_numbers_.end(), raw->PageNo);
  // The entry goes in first because inserting into pending_numbers_ invalidates `at`, from which
  // the offset is computed.
  pending_entries_.insert(pending_entries_.begin() + (at - pending_numbers_.begin()), raw);
  pending_numbers_.insert(at, raw->PageNo);
  return raw;
}

TABSPage* TABSSortedPageList::Find(int32_t pageNo) const {
  // The bound is tested first because removals may have made the arrays shorter than the
  // remembered index.
  if (last_found_ < numbers_.size() && numbers_[last_found_] == pageNo) return entries_[last_found_];
  size_t at = LowerBound(pageNo);
  if (at < numbers_.size() && numbers_[at] == pageNo) {
    last_found_ = at;
    return entries_[at];
  }
  auto pending = std::lower_bound(pending_numbers_.begin(), pending_numbers_.end(), pageNo);
  if (pending == pending_numbers_.end() || *pending != pageNo) return nullptr;
  return pending_entries_[static_cast<size_t>(pending - pending_numbers_.begin())];
}

std::unique_ptr<TABSPage> TABSSortedPageList::Extract(int32_t pageNo) {
  if (Empty()) RaiseABSError(20165, "TSortedPageList.Delete - no elements in array!");
  std::unique_ptr<TABSPage> page;
  auto pending = std::lower_bound(pending_numbers_.begin(), pending_numbers_.end(), pageNo);
  if (pending != pending_numbers_.end() && *pending == pageNo) {
    auto entry = pending_entries_.begin() + (pending - pending_numbers_.begin());
    page.reset(*entry);
    pending_entries_.erase(entry);
    pending_numbers_.erase(pending);
  } else {
    size_t at = LowerBound(pageNo);
    if (at >= numbers_.size() || numbers_[at] != pageNo)
      RaiseABSError(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", pageNo,
                    Count());
    // The unique_ptr takes the page before its slot is erased; the erase itself frees nothing, as
    // the slots are plain pointers.
    page.reset(entries_[at]);
    numbers_.erase(numbers_.begin() + static_cast<ptrdiff_t>(at));
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
  }
  Unlink(page.get());
  ShrinkIfSpare();
  return page;
}

void TABSSortedPageList::Touch(int32_t pageNo) {
  TABSPage* page = Find(pageNo);
  if (!page) RaiseABSError(20167, "Page not found");
  Touch(page);
}

void TABSSortedPageList::Touch(TABSPage* page) {
  page->Stamp = ++stamp_counter_;
  // The newest page already stands at the end of the chain, so a new stamp is enough.
  if (page != newest_) {
    Unlink(page);
    LinkNewest(page);
  }
}

uint64_t TABSSortedPageList::StampOf(int32_t pageNo) const {
  TABSPage* page = Find(pageNo);
  // 0 can mean "absent" because the counter is incremented before use and the first stamp given is
  // 1.
  return page ? page->Stamp : 0;
}

std::vector<std::unique_ptr<TABSPage>> TABSSortedPageList::ExtractFirst(size_t count) {
  // The smallest numbers may still wait in the pending run.
  MergePending();
  count = std::min(count, entries_.size());
  std::vector<std::unique_ptr<TABSPage>> taken;
  taken.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Unlink(entries_[i]);
    taken.emplace_back(entries_[i]);
  }
  // The whole front is erased at once, so the remaining tail moves once instead of once per page.
  numbers_.erase(numbers_.begin(), numbers_.begin() + static_cast<ptrdiff_t>(count));
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<ptrdiff_t>(count));
  ShrinkIfSpare();
  return taken;
}

void TABSSortedPageList::MergeIn(std::vector<std::unique_ptr<TABSPage>> pages, size_t capacity,
                                 const std::function<bool(TABSPage& listed)>& replace) {
  if (pages.empty()) return;
  MergePending();
  std::vector<int32_t> numbers;
  std::vector<TABSPage*> entries;
  numbers.reserve(numbers_.size() + pages.size());
  entries.reserve(numbers_.size() + pages.size());
  // Pages the list will hold when the merge ends. With capacity 3, a list of 1 and 5 and new pages
  // 2, 5, 7, page 2 raises it to 3, a replaced 5 takes it to 2 and back to 3, and 7 finds no room.
  size_t count = numbers_.size();
  size_t old = 0;
  auto keepOld = [&] {
    numbers.push_back(numbers_[old]);
    entries.push_back(entries_[old]);
    ++old;
  };
  for (std::unique_ptr<TABSPage>& page : pages) {
    while (old < numbers_.size() && numbers_[old] < page->PageNo) keepOld();
    bool listed = old < numbers_.size() && numbers_[old] == page->PageNo;
    if (listed && !replace(*entries_[old])) {
      keepOld();
      continue;  // the new copy is freed
    }
    if (listed) {
      Unlink(entries_[old]);
      delete entries_[old];
      ++old;
      --count;
    }
    // The page stays in `pages` and is freed with that vector.
    if (count >= capacity) continue;
    TABSPage* raw = page.release();
    raw->Stamp = ++stamp_counter_;
    LinkNewest(raw);
    numbers.push_back(raw->PageNo);
    entries.push_back(raw);
    ++count;
  }
  while (old < numbers_.size()) keepOld();
  numbers_.swap(numbers);
  entries_.swap(entries);
}

void TABSSortedPageList::RemoveAll(const std::vector<int32_t>& numbers,
                                   const std::function<bool(TABSPage& listed)>& remove) {
  if (numbers.empty() || Empty()) return;
  MergePending();
  // `next` walks the wanted numbers and `kept` is the slot for the next surviving page; as kept
  // never passes i, compacting in place overwrites no unread entry.
  size_t kept = 0, next = 0;
  for (size_t i = 0; i < numbers_.size(); ++i) {
    while (next < numbers.size() && numbers[next] < numbers_[i]) ++next;
    if (next < numbers.size() && numbers[next] == numbers_[i] && remove(*entries_[i])) {
      Unlink(entries_[i]);
      delete entries_[i];
      continue;
    }
    numbers_[kept] = numbers_[i];
    entries_[kept] = entries_[i];
    ++kept;
  }
  numbers_.resize(kept);
  entries_.resize(kept);
  ShrinkIfSpare();
}

void TABSSortedPageList::Clear() {
  MergePending();
  for (TABSPage* page : entries_) delete page;
  numbers_.clear();
  entries_.clear();
  // The pages are deleted without being unlinked one by one, so the chain ends are reset here.
  oldest_ = newest_ = nullptr;
  ShrinkIfSpare();
  // The stamp counter is not reset, so stamps keep rising across a Clear.
  grow_step_ = shrink_step_ = 1000;
}
