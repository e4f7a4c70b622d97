#include "engine/storage/free_space.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <set>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/storage/disk_page_manager.h"

namespace {
constexpr int32_t kSearchTypeError = 30423;
constexpr int32_t kMarkTypeError = 30424;
constexpr int32_t kExtentTypeError = 30428;
constexpr int32_t kTestTypeError = 30430;
constexpr int32_t kLastUsedTypeError = 30432;

// An extent's state in its EAM bits (0, an empty extent, is the state of bits never set).
constexpr uint8_t kExtentFull = 3;
constexpr uint8_t kExtentHasFree = 1;

bool AllOnes(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  return word == ~uint64_t{0};
}
}  // namespace

// The map pages one allocation or release has read, kept for its duration;
// what it changes is collected and written together when it finishes.
class TABSDatabaseFreeSpaceManager::Operation {
 public:
  // `kept`: the map pages kept between operations when no other process can
  // change them (null: every operation reads them from the file).  Taking
  // the header lock reads the header (the counters are trusted only under it).
  Operation(TABSDiskPageManager& pm, int32_t lockError, TMapPages* kept)
      : pm_(pm), lock_(pm, lockError), pages_(kept ? *kept : own_), kept_(kept), before_(pm.Header()) {}
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  // A failed operation may leave kept pages changed but not written, and
  // the header's counters half-way.
  ~Operation() {
    if (std::uncaught_exceptions() > uncaught_) {
      if (kept_) kept_->clear();
      pm_.MutableHeader() = before_;
    }
  }
  // After the file was cut: pages beyond its end are no longer kept.
  void ForgetPagesFrom(int64_t pageNo) {
    pages_.erase(pages_.lower_bound(pageNo), pages_.end());
    changed_.erase(changed_.lower_bound(pageNo), changed_.end());
  }

  // The map page at `pageNo`, read once and type-checked on every use.
  TABSPage& Map(int64_t pageNo, uint16_t type, int32_t wrongTypeCode) {
    auto it = pages_.find(pageNo);
    if (it == pages_.end()) {
      auto page = std::make_unique<TABSPage>(&pm_, static_cast<int32_t>(pageNo));
      pm_.ReadPage(page.get());
      it = pages_.emplace(pageNo, std::move(page)).first;
    }
    // What the file holds, for the journal, before the first change.
    if (!originals_.count(pageNo))
      originals_.emplace(pageNo, std::vector<uint8_t>(it->second->Buffer(), it->second->Buffer() + pm_.PageSize()));
    CheckPageType(it->second->PageType(), type, wrongTypeCode);
    return *it->second;
  }

  // A new map page.
  void Create(int64_t pageNo, uint16_t type) {
    auto page = std::make_unique<TABSPage>(&pm_, static_cast<int32_t>(pageNo));
    page->AllocateBuffer(pm_.PageSize());
    InitPageHeader(page->Buffer());
    page->SetPageType(type);
    page->Buffer()[pm_.PageHeaderSize()] = 1;
    pages_[pageNo] = std::move(page);
    changed_.insert(pageNo);
    originals_.erase(pageNo);  // nothing of the file's was there
  }

  void Changed(TABSPage& page) { changed_.insert(page.PageNo); }
  void SizeChanged() { size_changed_ = true; }

  // What the operation changed, in page order.
  TABSMapChanges Changes() const {
    TABSMapChanges changes;
    for (int64_t pageNo : changed_) {
      changes.Pages.push_back(pages_.at(pageNo).get());
      auto original = originals_.find(pageNo);
      changes.Before.push_back(original == originals_.end() ? nullptr : original->second.data());
    }
    const TABSDatabaseHeader& now = pm_.Header();
    changes.HeaderChanged =
        now.LastUsedPageNo != before_.LastUsedPageNo || now.TotalPageCount != before_.TotalPageCount;
    if (size_changed_) changes.NewFileSize = pm_.PageAreaOffset() + int64_t{now.TotalPageCount} * pm_.PageSize();
    return changes;
  }
  // Writes what changed, as one change of the file.
  void Finish() {
    TABSMapChanges changes = Changes();
    if (!changes.Empty()) pm_.WriteMapChanges(changes, before_);
  }

  // Pages of the PFS page whose first free page is known to lie outside the file.
  std::map<int64_t, bool> exhaustedPFS;
  // By PFS page: the first bit that may be clear (every bit below it was
  // found set by this operation's search), so that an operation that takes
  // many pages scans each PFS page once.
  std::map<int64_t, int64_t> firstMaybeFree;
  // By EAM page: the first extent that may hold a free page (the search found
  // every page of the extents before it in use).
  std::map<int64_t, int64_t> firstOpenExtent;

 private:
  TABSDiskPageManager& pm_;
  TABSHeaderLock lock_;
  TMapPages own_;
  TMapPages& pages_;
  TMapPages* kept_;
  const TABSDatabaseHeader before_;
  std::set<int64_t> changed_;
  std::map<int64_t, std::vector<uint8_t>> originals_;
  bool size_changed_ = false;
  int uncaught_ = std::uncaught_exceptions();
};

void TABSDatabaseFreeSpaceManager::ForgetKeptMaps() { kept_maps_.clear(); }

TABSDatabaseFreeSpaceManager::TMapPages* TABSDatabaseFreeSpaceManager::KeptMapPages() {
  // A file no other process writes (single-user or exclusive): the maps in
  // hand are the maps in the file, so they need not be read again.
  if (pm_.MultiUser()) {
    kept_maps_.clear();
    return nullptr;
  }
  return &kept_maps_;
}

TABSDatabaseFreeSpaceManager::TABSDatabaseFreeSpaceManager(TABSDiskPageManager& pageManager)
    : pm_(pageManager),
      D_(pageManager.PageDataSize()),
      E_(pageManager.Header().PagesPerExtent),
      P_(8 * D_),
      X_(4 * D_),
      Q_(X_ * E_) {}

int32_t TABSDatabaseFreeSpaceManager::GrowthUnit() const {
  int32_t total = pm_.Header().TotalPageCount;
  if (total == 0) return 6;
  return static_cast<int32_t>(std::max<int64_t>(total / 10, E_));
}

bool TABSDatabaseFreeSpaceManager::IsMapPage(int32_t pageNo) const {
  int64_t n = pageNo;
  if (n < 0) return false;
  return n % P_ == 0 || n % Q_ == 0 || ((n - 1) % P_ == 0 && (n - 1) % Q_ == 0);
}

void TABSDatabaseFreeSpaceManager::CheckNotMapPage(int32_t pageNo) const {
  if (IsMapPage(pageNo)) RaiseABSError(30434, "Cannot delete PFS or EAM page. PageNo=%d", pageNo);
}

bool TABSDatabaseFreeSpaceManager::PageInUse(Operation& op, int64_t pageNo, int32_t wrongTypeCode) {
  int64_t pfs = PFSPageNo(pageNo / P_);
  if (pfs > pm_.Header().LastUsedPageNo) return false;
  TABSPage& map = op.Map(pfs, ptPFS, wrongTypeCode);
  int64_t bit = pageNo % P_;
  return (map.Buffer()[pm_.PageHeaderSize() + bit / 8] >> (bit % 8)) & 1;
}

bool TABSDatabaseFreeSpaceManager::IsPageInUse(int32_t pageNo) {
  Operation op(pm_, 20231, KeptMapPages());
  return PageInUse(op, pageNo, kTestTypeError);
}

void TABSDatabaseFreeSpaceManager::UpdateExtent(Operation& op, int64_t extent) {
  int64_t total = pm_.Header().TotalPageCount;
  int64_t first = extent * E_;
  if (first < 0 || first >= total)
    RaiseABSError(30431, "Page: %d cannot be addressed. TotalPageCount=%d", first, total);
  // Only the extent's pages inside the file count (there is at least one).
  // The bits are read straight from each PFS page the extent spans: opening
  // a file sets every extent's state, and a look-up of the map page per page
  // made most of the cost of an open.
  const int64_t end = std::min(first + E_, total);
  bool seenUsed = false, seenFree = false;
  for (int64_t n = first; n < end && !(seenUsed && seenFree);) {
    const int64_t k = n / P_;
    const int64_t stop = std::min(end, (k + 1) * P_);
    if (PFSPageNo(k) > pm_.Header().LastUsedPageNo) {
      seenFree = true;  // as PageInUse answers beyond the last page in use
      n = stop;
      continue;
    }
    const uint8_t* bits = op.Map(PFSPageNo(k), ptPFS, kExtentTypeError).Buffer() + pm_.PageHeaderSize();
    for (; n < stop && !(seenUsed && seenFree); ++n) {
      const int64_t bit = n - k * P_;
      if ((bits[bit / 8] >> (bit % 8)) & 1)
        seenUsed = true;
      else
        seenFree = true;
    }
  }
  uint8_t state = seenFree ? kExtentHasFree : kExtentFull;
  TABSPage& eam = op.Map(EAMPageNo(extent / X_), ptEAM, kExtentTypeError);
  int64_t slot = extent % X_;
  uint8_t& byte = eam.Buffer()[pm_.PageHeaderSize() + slot / 4];
  int shift = static_cast<int>(slot % 4) * 2;
  uint8_t updated = static_cast<uint8_t>((byte & ~(3 << shift)) | (state << shift));
  if (updated != byte) {
    byte = updated;
    op.Changed(eam);
  }
}

void TABSDatabaseFreeSpaceManager::MarkPage(Operation& op, int64_t pageNo, bool inUse) {
  int64_t total = pm_.Header().TotalPageCount;
  if (pageNo < 0 || pageNo >= total) RaiseABSError(30430, "Page: %d cannot be addressed. TotalPageCount=%d", pageNo, total);
  TABSPage& pfs = op.Map(PFSPageNo(pageNo / P_), ptPFS, kMarkTypeError);
  int64_t bit = pageNo % P_;
  uint8_t& byte = pfs.Buffer()[pm_.PageHeaderSize() + bit / 8];
  uint8_t mask = static_cast<uint8_t>(1 << (bit % 8));
  if (inUse && (byte & mask)) RaiseABSError(30425, "Page: %d already used", pageNo);
  if (!inUse && !(byte & mask)) RaiseABSError(30427, "Page: %d already free", pageNo);
  byte = static_cast<uint8_t>(inUse ? byte | mask : byte & ~mask);
  op.Changed(pfs);
  op.exhaustedPFS.erase(pageNo / P_);
  if (!inUse) {
    auto known = op.firstMaybeFree.find(pageNo / P_);
    if (known != op.firstMaybeFree.end()) known->second = std::min(known->second, bit);
    auto open = op.firstOpenExtent.find(pageNo / Q_);
    if (open != op.firstOpenExtent.end()) open->second = std::min(open->second, pageNo / E_);
  }
  UpdateExtent(op, pageNo / E_);
}

int32_t TABSDatabaseFreeSpaceManager::SearchEAM(Operation& op, int64_t eamIndex) {
  int64_t total = pm_.Header().TotalPageCount;
  if (EAMPageNo(eamIndex) >= total) return kNoPage;
  TABSPage& eam = op.Map(EAMPageNo(eamIndex), ptEAM, kSearchTypeError);
  const uint8_t* states = eam.Buffer() + pm_.PageHeaderSize();
  auto open = op.firstOpenExtent.find(eamIndex);
  const int64_t firstExtent = open == op.firstOpenExtent.end() ? eamIndex * X_ : open->second;
  for (int64_t byteIndex = (firstExtent - eamIndex * X_) / 4; byteIndex < D_; ++byteIndex) {
    if (states[byteIndex] == 0xFF) continue;
    for (int pair = 0; pair < 4; ++pair) {
      if ((states[byteIndex] >> (2 * pair)) & 2) continue;  // full
      int64_t extent = eamIndex * X_ + 4 * byteIndex + pair;
      if (extent < firstExtent) continue;
      int64_t firstPFS = extent * E_ / P_, lastPFS = ((extent + 1) * E_ - 1) / P_;
      // Extents beyond the file lie under PFS pages beyond it: nothing there.
      if (PFSPageNo(firstPFS) >= total) return kNoPage;
      for (int64_t k = firstPFS; k <= lastPFS && PFSPageNo(k) < total; ++k) {
        if (op.exhaustedPFS.count(k)) continue;
        TABSPage& pfs = op.Map(PFSPageNo(k), ptPFS, kSearchTypeError);
        const uint8_t* bits = pfs.Buffer() + pm_.PageHeaderSize();
        int64_t found = -1;
        auto known = op.firstMaybeFree.find(k);
        for (int64_t b = known == op.firstMaybeFree.end() ? 0 : known->second / 8; b < D_ && found < 0; ++b) {
          // Full stretches are skipped eight bytes at a time.
          while (b + 8 <= D_ && AllOnes(bits + b)) b += 8;
          if (b >= D_) break;
          if (bits[b] == 0xFF) continue;
          for (int bit = 0; bit < 8; ++bit)
            if (!((bits[b] >> bit) & 1)) {
              found = k * P_ + 8 * b + bit;
              break;
            }
        }
        if (found >= 0 && found < total) {
          MarkPage(op, found, true);
          op.firstMaybeFree[k] = found - k * P_ + 1;
          op.firstOpenExtent[eamIndex] = found / E_;
          return static_cast<int32_t>(found);
        }
        op.exhaustedPFS[k] = true;
      }
    }
  }
  return kNoPage;
}

int32_t TABSDatabaseFreeSpaceManager::FindFreePage(Operation& op) {
  if (pm_.Header().LastUsedPageNo == -1) return kNoPage;
  int64_t lastEAM = std::max<int64_t>(pm_.Header().TotalPageCount - 1, 0) / Q_;
  int32_t found = SearchEAM(op, lastEAM);
  for (int64_t k = 0; found == kNoPage && k < lastEAM; ++k) found = SearchEAM(op, k);
  return found;
}

int32_t TABSDatabaseFreeSpaceManager::GrowAndTake(Operation& op) {
  TABSDatabaseHeader& header = pm_.MutableHeader();
  int64_t candidate = header.LastUsedPageNo + 1;
  while (IsMapPage(static_cast<int32_t>(candidate))) ++candidate;
  int64_t oldTotal = header.TotalPageCount;
  int64_t n = GrowthUnit();
  if (candidate >= oldTotal + n) n = candidate - oldTotal + 1;
  while (IsMapPage(static_cast<int32_t>(oldTotal + n - 1))) ++n;
  if (oldTotal + n > INT32_MAX) RaiseABSError(30430, "Page: %d cannot be addressed. TotalPageCount=%d", oldTotal + n, oldTotal);
  header.TotalPageCount = static_cast<int32_t>(oldTotal + n);
  op.SizeChanged();
  int64_t total = header.TotalPageCount;

  // Lay down the map pages that now lie inside the file.
  std::vector<int64_t> newEAM, newPFS;
  for (int64_t k = (oldTotal + P_ - 1) / P_; PFSPageNo(k) < total; ++k) {
    op.Create(PFSPageNo(k), ptPFS);
    newPFS.push_back(k);
  }
  for (int64_t k = 0; EAMPageNo(k) < total; ++k) {
    if (EAMPageNo(k) < oldTotal) continue;
    op.Create(EAMPageNo(k), ptEAM);
    newEAM.push_back(k);
  }
  header.LastUsedPageNo = static_cast<int32_t>(candidate);
  for (int64_t k : newEAM) MarkPage(op, EAMPageNo(k), true);
  // Every extent that gained pages gets its state anew.
  for (int64_t e = oldTotal / E_; e * E_ < total; ++e) UpdateExtent(op, e);
  MarkPage(op, candidate, true);
  return static_cast<int32_t>(candidate);
}

int32_t TABSDatabaseFreeSpaceManager::AllocatePage() { return AllocatePages(1).front(); }

std::vector<int32_t> TABSDatabaseFreeSpaceManager::AllocatePages(int32_t count) {
  Operation op(pm_, 20231, KeptMapPages());
  TABSDatabaseHeader& header = pm_.MutableHeader();
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(std::max(count, 1)));
  do {
    int32_t page = FindFreePage(op);
    if (page == kNoPage) page = GrowAndTake(op);
    if (page > header.LastUsedPageNo) header.LastUsedPageNo = page;
    pages.push_back(page);
  } while (static_cast<int32_t>(pages.size()) < count);
  op.Finish();
  return pages;
}

int32_t TABSDatabaseFreeSpaceManager::FindLastUsedPage(Operation& op) {
  int64_t last = std::max<int64_t>(pm_.Header().TotalPageCount - 1, 0) / P_;
  for (int64_t k = last; k >= 0; --k) {
    if (PFSPageNo(k) >= pm_.Header().TotalPageCount) continue;
    TABSPage& pfs = op.Map(PFSPageNo(k), ptPFS, kLastUsedTypeError);
    const uint8_t* bits = pfs.Buffer() + pm_.PageHeaderSize();
    for (int64_t b = D_ - 1; b >= 0; --b) {
      if (bits[b] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        int64_t pageNo = k * P_ + 8 * b + bit;
        if (((bits[b] >> bit) & 1) && !IsMapPage(static_cast<int32_t>(pageNo))) return static_cast<int32_t>(pageNo);
      }
    }
  }
  return kNoPage;
}

void TABSDatabaseFreeSpaceManager::ShrinkIfWorthIt(Operation& op) {
  TABSDatabaseHeader& header = pm_.MutableHeader();
  header.LastUsedPageNo = FindLastUsedPage(op);
  int64_t freeAtEnd = static_cast<int64_t>(header.TotalPageCount) - header.LastUsedPageNo - 1;
  // The unit follows the size: after a cut, what is left free at the end
  // may be a whole unit of the smaller file, which the next release would
  // cut (a release in the middle of the file would shrink it).
  bool cut = false;
  for (int64_t unit = GrowthUnit(); freeAtEnd >= unit; unit = GrowthUnit()) {
    const int64_t pages = (freeAtEnd / unit) * unit;
    header.TotalPageCount -= static_cast<int32_t>(pages);
    freeAtEnd -= pages;
    cut = true;
  }
  if (!cut) return;
  op.SizeChanged();
  op.ForgetPagesFrom(header.TotalPageCount);
  // An extent cut by the new end counts only its pages left in the file:
  // the free pages that made it "has free" may all be gone.
  int64_t total = header.TotalPageCount;
  if (total > 0 && total % E_ != 0) UpdateExtent(op, (total - 1) / E_);
}

void TABSDatabaseFreeSpaceManager::ReleasePage(int32_t pageNo) {
  Operation op(pm_, 20232, KeptMapPages());
  MarkPage(op, pageNo, false);
  ShrinkIfWorthIt(op);
  op.Finish();
}

void TABSDatabaseFreeSpaceManager::ReleasePages(const std::vector<int32_t>& pages,
                                                const std::function<void(const TABSMapChanges&)>& write) {
  Operation op(pm_, 20232, KeptMapPages());
  for (int32_t pageNo : pages) MarkPage(op, pageNo, false);
  if (!pages.empty()) ShrinkIfWorthIt(op);
  write(op.Changes());
}

bool TABSDatabaseFreeSpaceManager::Heal() {
  Operation op(pm_, 20231, KeptMapPages());
  TABSDatabaseHeader& header = pm_.MutableHeader();
  const int64_t total = header.TotalPageCount;
  // The file holds every page the header counts.
  if (pm_.File().GetSize() < pm_.PageAreaOffset() + total * pm_.PageSize()) op.SizeChanged();
  // Every map page inside the file exists (a growth whose new map pages
  // never reached the disk leaves zeros there).
  auto typeOf = [&](int64_t pageNo) {
    uint8_t head[kPageHeaderSize];
    pm_.ReadPageBuffer(head, static_cast<int32_t>(pageNo), kPageHeaderSize, 0);
    return std::memcmp(head, "ABSP", 4) == 0 ? LoadLE<uint16_t>(head + 8) : uint16_t{ptUnknown};
  };
  for (int64_t k = 0; PFSPageNo(k) < total; ++k)
    if (typeOf(PFSPageNo(k)) != ptPFS) op.Create(PFSPageNo(k), ptPFS);
  std::vector<int64_t> eams;
  for (int64_t k = 0; EAMPageNo(k) < total; ++k) {
    if (typeOf(EAMPageNo(k)) != ptEAM) op.Create(EAMPageNo(k), ptEAM);
    eams.push_back(EAMPageNo(k));
  }
  // PFS bits: map pages in use, nothing beyond the end of the file.
  for (int64_t k = 0; PFSPageNo(k) < total; ++k) {
    TABSPage& pfs = op.Map(PFSPageNo(k), ptPFS, kMarkTypeError);
    uint8_t* bits = pfs.Buffer() + pm_.PageHeaderSize();
    auto set = [&](int64_t pageNo, bool inUse) {
      int64_t bit = pageNo - k * P_;
      uint8_t mask = static_cast<uint8_t>(1 << (bit % 8));
      uint8_t& byte = bits[bit / 8];
      uint8_t updated = static_cast<uint8_t>(inUse ? byte | mask : byte & ~mask);
      if (updated != byte) {
        byte = updated;
        op.Changed(pfs);
      }
    };
    set(PFSPageNo(k), true);
    for (int64_t eam : eams)
      if (eam / P_ == k) set(eam, true);
    for (int64_t n = std::max(total, k * P_); n < (k + 1) * P_; ++n) set(n, false);
  }
  header.LastUsedPageNo = FindLastUsedPage(op);
  for (int64_t e = 0; e * E_ < total; ++e) UpdateExtent(op, e);
  TABSMapChanges changes = op.Changes();
  bool healed = !changes.Empty();
  op.Finish();
  return healed;
}
