// TABSDatabaseFreeSpaceManager: which pages are in use, handing out free
// pages, growing and shrinking the file.
//
// Two kinds of map page live inside the file, outside the page cache:
//   - PFS pages ("PFS Page"): one bit per page, set when the page is in use;
//     PFS page k is page k * P and covers pages k * P .. k * P + P - 1;
//   - EAM pages ("EAM Page"): two bits per extent of E pages: 3 when every
//     page of the extent (inside the file) is in use, 1 when one is free, 0
//     for an extent with no page in the file; EAM page k covers Q pages and
//     sits at page k * Q, or k * Q + 1 when that is a PFS page.
// with D = PageDataSize, E = PagesPerExtent, P = 8 D, X = 4 D extents per EAM
// page and Q = X E.  A search reads one EAM page, then the PFS page of the
// first extent that is not full.
//
// Every change happens under the header lock and is written before the lock
// goes, so each process always sees the current maps.  Within one operation
// a map page is read once and kept (the header lock keeps others out
// meanwhile), and everything it changes (map pages, the header's counters,
// the file's size) is collected and written together by the page manager,
// which makes the change atomic (disk_page_manager.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/pages/page.h"

class TABSDiskPageManager;

// What one change of the maps leaves to write.
struct TABSMapChanges {
  // Changed and new map pages, in page order (owned by the change), and
  // what each held in the file before (null for a new page).
  std::vector<TABSPage*> Pages;
  std::vector<const uint8_t*> Before;
  // LastUsedPageNo or TotalPageCount changed.
  bool HeaderChanged = false;
  // The file's size after the change (PageAreaOffset + TotalPageCount
  // pages) when the change grows or cuts it, else -1.
  int64_t NewFileSize = -1;
  bool Empty() const { return Pages.empty() && !HeaderChanged && NewFileSize < 0; }
};

class TABSDatabaseFreeSpaceManager {
 public:
  explicit TABSDatabaseFreeSpaceManager(TABSDiskPageManager& pageManager);

  // A page number now marked in use (growing the file when none is free).
  int32_t AllocatePage();
  // `count` pages (at least one) marked in use as one change of the maps,
  // in the order they were found: the lowest free pages first, then pages
  // the file grows by.
  std::vector<int32_t> AllocatePages(int32_t count);
  // Marks the page free; may shrink the file.
  void ReleasePage(int32_t pageNo);
  // Marks `pages` free as one change that the caller writes with the rest of
  // a commit: `write` gets the changes (the caller holds the header lock).
  void ReleasePages(const std::vector<int32_t>& pages, const std::function<void(const TABSMapChanges&)>& write);
  // After changes that may not all have reached the disk (a power cut in
  // the middle of a transaction): makes everything that follows from the
  // PFS bits agree with them (map pages present and marked in use, no bit
  // beyond the file, extent states, LastUsedPageNo, the file long enough).
  // Answers whether anything had to change.
  bool Heal();
  // The map pages kept between operations no longer stand for the file.
  void ForgetKeptMaps();

  bool IsMapPage(int32_t pageNo) const;
  bool IsPageInUse(int32_t pageNo);
  // 30434 for a map page.
  void CheckNotMapPage(int32_t pageNo) const;

  int64_t PagesPerPFS() const { return P_; }
  int64_t ExtentsPerEAM() const { return X_; }
  int64_t PagesPerEAM() const { return Q_; }
  int64_t PagesPerExtent() const { return E_; }
  int64_t PFSPageNo(int64_t k) const { return k * P_; }
  int64_t EAMPageNo(int64_t k) const { return (k * Q_) % P_ == 0 ? k * Q_ + 1 : k * Q_; }
  // The growth unit at the current size.
  int32_t GrowthUnit() const;

  // Whether a stored extent state is sound for an extent whose pages inside
  // the file include a free one (`hasFreePage`) or not.  The search skips an
  // extent whose state has bit 1 set and looks into its PFS page otherwise,
  // so 0 (which writers leave on extents that came into the file under an
  // existing PFS page) serves like 1.  An extent without a free page may
  // read 0, 1 or 3: the search finds the same pages either way.  Unsound:
  // 3 over a free page (the search would never hand it out) and 2, which
  // means nothing.
  static bool IsSoundExtentState(uint8_t state, bool hasFreePage) {
    return state != 2 && !(hasFreePage && state == 3);
  }

  // The page check switch of table data: record pages are trusted unchecked.
  bool PageCheck = false;

 private:
  class Operation;
  friend class Operation;
  using TMapPages = std::map<int64_t, std::unique_ptr<TABSPage>>;
  TMapPages* KeptMapPages();

  int32_t FindFreePage(Operation& op);
  int32_t SearchEAM(Operation& op, int64_t eamIndex);
  int32_t GrowAndTake(Operation& op);
  void MarkPage(Operation& op, int64_t pageNo, bool inUse);
  void UpdateExtent(Operation& op, int64_t extent);
  bool PageInUse(Operation& op, int64_t pageNo, int32_t wrongTypeCode);
  int32_t FindLastUsedPage(Operation& op);
  // Cuts the file after the last page in use when enough free pages lie there.
  void ShrinkIfWorthIt(Operation& op);

  TABSDiskPageManager& pm_;
  int64_t D_, E_, P_, X_, Q_;
  TMapPages kept_maps_;
};
