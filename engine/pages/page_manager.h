// TABSPageManager: the page cache and the per-session page sets.
//
// Every table, index and internal file reaches its pages through a page
// manager.  Clean pages are shared by all sessions in one cache
// (SharedPages) ordered by recency; a page that a session changes becomes
// private to that session (its ModifiedPages) until the session applies
// its changes (ApplyChanges, which writes them) or discards them
// (DiscardChanges).  A page is pinned by at most one session at a time.
//
// Sessions are identified by a 32-bit id: the engine's sessions use their
// connection slots, -2 is the engine's own system work, -1 is invalid.
//
// Callers hold pages through TABSPagePin, which releases the pin on every
// path.  The raw AddPage/GetPage/ReleasePage operations exist for the few
// owners that manage pins themselves (B-tree page objects).
//
// The disk page manager and the managers of temporary and in-memory tables
// derive from this class; it takes no lock of its own: the database data
// object's critical section serialises all calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/pages/page.h"
#include "engine/pages/sorted_page_list.h"

class TABSStream;
class TABSPageManager;

constexpr int32_t kSystemSessionID = -2;
constexpr int32_t kInvalidSessionID = -1;

// One pin of one page, released when the pin goes.
class TABSPagePin {
 public:
  TABSPagePin() = default;
  TABSPagePin(TABSPageManager* manager, TABSPage* page) : manager_(manager), page_(page) {}
  TABSPagePin(const TABSPagePin&) = delete;
  TABSPagePin& operator=(const TABSPagePin&) = delete;
  TABSPagePin(TABSPagePin&& other) noexcept : manager_(other.manager_), page_(other.page_) { other.page_ = nullptr; }
  TABSPagePin& operator=(TABSPagePin&& other) noexcept;
  ~TABSPagePin() { Release(); }

  TABSPage* operator->() const { return page_; }
  TABSPage& operator*() const { return *page_; }
  TABSPage* get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }
  // Releases now (a no-op when already released).
  void Release() noexcept;
  // Marks the page changed.
  void SetDirty() { page_->Dirty = true; }

 private:
  TABSPageManager* manager_ = nullptr;
  TABSPage* page_ = nullptr;
};

class TABSPageManager {
 public:
  TABSPageManager();
  TABSPageManager(const TABSPageManager&) = delete;
  TABSPageManager& operator=(const TABSPageManager&) = delete;
  // Frees everything; unapplied changes are lost (call CheckNoUncommittedPages
  // first to raise 20097 for them).
  virtual ~TABSPageManager();

  // Overridable operations, in the order of the engine's classes.
  virtual int32_t GetTotalPageCount() { return total_page_count_; }
  virtual bool IsPageCacheValid(int32_t sessionID, TABSPage* page);
  virtual void RememberPageCacheVersion(int32_t sessionID, TABSPage* page);
  virtual void SaveToStream(TABSStream& stream);
  virtual void LoadFromStream(TABSStream& stream);
  // Gives `page` a number and a fresh zero-filled buffer with its header.
  virtual void AllocatePage(TABSPage* page) = 0;
  virtual void FreePage(int32_t pageNo) = 0;
  virtual void ReadPage(TABSPage* page) = 0;
  virtual void WritePage(TABSPage* page) = 0;
  virtual void RemovePage(int32_t sessionID, int32_t pageNo);
  virtual TABSPage* GetPage(int32_t sessionID, int32_t pageNo, bool check, uint16_t pageType = kAnyPageType);
  virtual void ApplyChanges(int32_t sessionID);

  TABSPage* AddPage(int32_t sessionID, uint16_t pageType);
  void ReleasePage(TABSPage* page);
  virtual void DiscardChanges(int32_t sessionID);

  // Pinned forms of AddPage and GetPage.
  TABSPagePin PinNewPage(int32_t sessionID, uint16_t pageType) { return TABSPagePin(this, AddPage(sessionID, pageType)); }
  TABSPagePin PinPage(int32_t sessionID, int32_t pageNo, bool check, uint16_t pageType = kAnyPageType) {
    return TABSPagePin(this, GetPage(sessionID, pageNo, check, pageType));
  }

  // 20097 when a session still has unapplied pages.
  void CheckNoUncommittedPages() const;
  // Whether a session has changed, added or removed pages not yet applied.
  bool HasChanges(int32_t sessionID) const;

  // Called with every page GetPage pins: for statistics, and for tests that
  // count the pages an operation reads.  Empty by default.
  using TFetchObserver = std::function<void(const TABSPage& page)>;
  void SetFetchObserver(TFetchObserver observer) { fetch_observer_ = std::move(observer); }

  // The page count as last read from the file, without asking the file again.
  int32_t KnownPageCount() const { return total_page_count_; }
  uint16_t PageSize() const { return page_size_; }
  uint16_t PageHeaderSize() const { return page_header_size_; }
  uint16_t PageDataSize() const { return page_data_size_; }
  bool MultiUser() const { return multi_user_; }
  size_t CacheCapacity() const { return cache_capacity_; }
  size_t SharedPageCount() const { return shared_pages_.Count(); }
  std::recursive_mutex& CriticalSection() { return critical_section_; }

 protected:
  struct SessionPages {
    int32_t sessionID;
    TABSSortedPageList modified;
    std::vector<int32_t> added;
    std::vector<int32_t> removed;
    int32_t pinnedShared = 0;  // pins this session holds on shared pages
  };

  void SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize);
  void SetMultiUser(bool multiUser) { multi_user_ = multiUser; }
  void SetTotalPageCount(int32_t count) { total_page_count_ = count; }
  void SetCacheCapacity(size_t capacity) { cache_capacity_ = capacity; }
  SessionPages* FindSession(int32_t sessionID) const;
  SessionPages& SessionRecord(int32_t sessionID);
  // Re-reads a cached page when another process changed it (multi-user).
  virtual void RevalidatePage(TABSPage* page);
  // Refuses a page number that may not be read through the cache; asked
  // before a page is first read (a cached page has passed it already).
  virtual void CheckFetchable(int32_t pageNo);
  // Drops every cached copy of a page (shared or in a session's set).
  void ForgetPage(int32_t pageNo);
  // Drops the shared copy of a page (a pinned one when it is released).
  void DropSharedCopy(int32_t pageNo);
  // After a session's changes reached the file: its removed pages leave the
  // caches, its changed pages join the shared cache as clean pages, and its
  // lists are cleared.
  void CompleteAppliedChanges(SessionPages& session);

  TABSSortedPageList shared_pages_;

 private:
  void Pin(TABSPage* page, SessionPages& session);
  // 20153 when a page fetched for a type is of another (255: any type).
  void CheckPageType(const TABSPage& page, uint16_t pageType) const;
  void EvictIfOverCapacity();
  // A page object for a page about to be read: a recycled one when at hand.
  std::unique_ptr<TABSPage> PageForRead(int32_t pageNo);
  void InsertShared(std::unique_ptr<TABSPage> page);
  // Drops the session's removed pages from the caches and clears its lists
  // of removed and added pages.
  void ForgetRemovedPages(SessionPages& session);
  // Puts pages just written (in page order) back into the shared cache, as
  // many as there is room for, in one pass.
  void KeepWrittenPages(std::vector<std::unique_ptr<TABSPage>> written);

  std::vector<std::unique_ptr<SessionPages>> sessions_;
  // Page objects evicted from the cache, kept with their buffers so that a
  // cache miss needs no allocation.
  std::vector<std::unique_ptr<TABSPage>> spare_pages_;
  uint16_t page_size_ = 0;
  uint16_t page_header_size_ = 0;
  uint16_t page_data_size_ = 0;
  bool multi_user_ = false;
  int32_t total_page_count_ = 0;
  size_t cache_capacity_;
  std::recursive_mutex critical_section_;
  TFetchObserver fetch_observer_;
};
