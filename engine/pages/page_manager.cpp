/*
 * Keeps pages in a shared cache and, for each session, a private set of changed pages. GetPage
 * looks in the session's set, then in the cache, then reads the page, and answers it pinned. The
 * last ReleasePage decides where a cached page goes: a dirty one moves to the session's set, a
 * stale one is dropped, another is marked as recently used. ApplyChanges frees and writes pages,
 * then puts the written ones in the cache, while DiscardChanges drops them. Pins must be released
 * before either is called.
 */
#include "engine/pages/page_manager.h"

#include <algorithm>

#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"

TABSPagePin& TABSPagePin::operator=(TABSPagePin&& other) noexcept {
  if (this != &other) {
    Release();
    manager_ = other.manager_;
    page_ = other.page_;
    // The source gives up its page, so the pin is released once, by this object.
    other.page_ = nullptr;
  }
  return *this;
}

void TABSPagePin::Release() noexcept {
  if (!page_) return;
  TABSPage* page = page_;
  page_ = nullptr;
  // Releasing a pin cannot fail on a consistent cache; the page lists'
  // errors are for pages that are not there, which a pin rules out.
  try {
    manager_->ReleasePage(page);
  } catch (...) {
  }
}

TABSPageManager::TABSPageManager() {
  // The cache keeps one page per 1000 bytes of available memory, at most 65536.
  int64_t pages = TABSMemoryManager::Instance().AvailableMemory() / 1000;
  // The lower bound keeps room for one page even when less than 1000 bytes are available;
  // 100,000,000 bytes would give 100,000 pages and is cut to 65536.
  cache_capacity_ = static_cast<size_t>(std::clamp<int64_t>(pages, 1, 65536));
}

TABSPageManager::~TABSPageManager() = default;

void TABSPageManager::SetPageGeometry(uint16_t pageSize, uint16_t pageHeaderSize) {
  page_size_ = pageSize;
  page_header_size_ = pageHeaderSize;
  page_data_size_ = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

// With these bodies no cached copy counts as valid, so a checked GetPage that hits the cache goes
// through RevalidatePage each time.
bool TABSPageManager::IsPageCacheValid(int32_t, TABSPage*) { return false; }
void TABSPageManager::RememberPageCacheVersion(int32_t, TABSPage*) {}
void TABSPageManager::SaveToStream(TABSStream&) {}
void TABSPageManager::LoadFromStream(TABSStream&) {}
void TABSPageManager::RevalidatePage(TABSPage*) {}
void TABSPageManager::CheckFetchable(int32_t) {}

TABSPageManager::SessionPages* TABSPageManager::FindSession(int32_t sessionID) const {
  for (const auto& s : sessions_)
    if (s->sessionID == sessionID) return s.get();
  return nullptr;
}

// Records are held by pointer, so a reference returned here stays good when sessions_ grows.
TABSPageManager::SessionPages& TABSPageManager::SessionRecord(int32_t sessionID) {
  if (SessionPages* s = FindSession(sessionID)) return *s;
  sessions_.push_back(std::make_unique<SessionPages>());
  sessions_.back()->sessionID = sessionID;
  return *sessions_.back();
}

// A cached page changed under a pin does not count until its last release moves it to the modified
// set; a page from AddPage counts at once.
bool TABSPageManager::HasChanges(int32_t sessionID) const {
  SessionPages* s = FindSession(sessionID);
  return s && (!s->modified.Empty() || !s->added.empty() || !s->removed.empty());
}

void TABSPageManager::CheckNoUncommittedPages() const {
  for (const auto& s : sessions_)
    if (!s->modified.Empty()) RaiseABSError(20097, "Cannot free non-commited pages");
}

// A page has one pinning session at a time. pinnedShared counts pages, not pins: two GetPage calls
// on one cached page give UseCount 2 but add 1 here, and the last ReleasePage takes that 1 back.
void TABSPageManager::Pin(TABSPage* page, SessionPages& session) {
  if (page->UseCount > 0 && page->SessionID != session.sessionID) RaiseABSError(20090, "Page is used by other session");
  if (page->UseCount == 0 && page->home == TABSPage::Home::Shared) session.pinnedShared++;
  page->SessionID = session.sessionID;
  page->UseCount++;
}

void TABSPageManager::InsertShared(std::unique_ptr<TABSPage> page) {
  page->home = TABSPage::Home::Shared;
  shared_pages_.Insert(std::move(page));
}

TABSPage* TABSPageManager::AddPage(int32_t sessionID, uint16_t pageType) {
  SessionPages& session = SessionRecord(sessionID);
  auto page = std::make_unique<TABSPage>(this, kNoPage);
  // AllocatePage must set PageNo and, for pages with a header, provide the buffer that the setters
  // below write to.
  AllocatePage(page.get());
  if (page->PageNo == kNoPage) RaiseABSError(20064, "Invalid page number");
  int32_t pageNo = page->PageNo;
  page->UseCount = 1;
  page->Dirty = true;
  page->ReadFromDisk = false;
  page->SessionID = sessionID;
  if (page_header_size_ > 0) {
    page->SetPageType(pageType);
    page->SetChangeCounter(static_cast<uint32_t>(ABSRandom(0, 0x3FFFFFFE)));
  }
  // A copy of a page that was freed and handed out again is stale.
  if (TABSPage* stale = shared_pages_.Find(pageNo)) {
    if (stale->UseCount == 0)
      shared_pages_.Extract(pageNo);
    else
      stale->Stale = true;
  }
  page->home = TABSPage::Home::Modified;
  TABSPage* raw = session.modified.Insert(std::move(page));
  session.added.push_back(pageNo);
  return raw;
}

TABSPage* TABSPageManager::GetPage(int32_t sessionID, int32_t pageNo, bool check, uint16_t pageType) {
  if (sessionID == kInvalidSessionID) RaiseABSError(20186, "Invalid Session ID");
  SessionPages& session = SessionRecord(sessionID);
  // The session's own changed copy comes first, so it sees its uncommitted work and that copy
  // skips the validity check.
  TABSPage* page = session.modified.Find(pageNo);
  if (!page) {
    page = shared_pages_.Find(pageNo);
    if (page && page->Stale && page->UseCount == 0) {
      shared_pages_.Extract(pageNo);
      page = nullptr;
    }
    if (page) {
      if (check && !IsPageCacheValid(sessionID, page)) {
        RevalidatePage(page);
        RememberPageCacheVersion(sessionID, page);
      }
    } else {
      CheckFetchable(pageNo);
      std::unique_ptr<TABSPage> fresh = PageForRead(pageNo);
      // Ownership passes to the cache on the next line, so the raw pointer is what the rest of the
      // branch works with.
      TABSPage* raw = fresh.get();
      InsertShared(std::move(fresh));
      try {
        ReadPage(raw);
      } catch (...) {
        // A page that could not be decoded does not stay in the cache.
        shared_pages_.Extract(pageNo);
        throw;
      }
      CheckPageType(*raw, pageType);
      RememberPageCacheVersion(sessionID, raw);
      page = raw;
    }
  }
  // A cached copy, or one read again because another process changed it,
  // is what it claims to be as much as one just read.
  CheckPageType(*page, pageType);
  // Pinning comes after the type check, so a page of the wrong type raises its error without
  // leaving a pin behind.
  Pin(page, session);
  if (fetch_observer_) fetch_observer_(*page);
  return page;
}

namespace {
constexpr size_t kSparePages = 16;
}

void TABSPageManager::CheckPageType(const TABSPage& page, uint16_t pageType) const {
  if (page_header_size_ > 0 && pageType != kAnyPageType && page.PageType() != pageType)
    RaiseABSError(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d", pageType,
                  page.PageType());
}

std::unique_ptr<TABSPage> TABSPageManager::PageForRead(int32_t pageNo) {
  if (spare_pages_.empty()) return std::make_unique<TABSPage>(this, pageNo);
  std::unique_ptr<TABSPage> page = std::move(spare_pages_.back());
  spare_pages_.pop_back();
  page->Recycle(pageNo);
  return page;
}

// Drops at most one page per call, and none when the least recently used one is pinned, so the
// cache can stay above its capacity for a time. An evicted page that owns its buffer is kept as a
// spare for PageForRead, which saves an allocation.
void TABSPageManager::EvictIfOverCapacity() {
  if (shared_pages_.Count() <= cache_capacity_) return;
  TABSPage* oldest = shared_pages_.LeastRecentlyUsed();
  if (!oldest || oldest->UseCount != 0) return;
  std::unique_ptr<TABSPage> evicted = shared_pages_.Extract(oldest->PageNo);
  if (spare_pages_.size() < kSparePages && evicted->OwnsBuffer()) spare_pages_.push_back(std::move(evicted));
}

void TABSPageManager::ReleasePage(TABSPage* page) {
  if (!page || page->UseCount <= 0) return;
  page->UseCount--;
  if (page->UseCount > 0) return;
  page->ReadFromDisk = false;
  if (page->home != TABSPage::Home::Shared) return;
  // Must happen before the page moves: once its home is Modified it no longer counts as a pinned
  // shared page, and a count left above 0 would make ApplyChanges refuse the session.
  if (SessionPages* owner = FindSession(page->SessionID)) owner->pinnedShared--;
  if (page->Dirty) {
    // A changed page becomes private to the session that changed it.
    std::unique_ptr<TABSPage> moved = shared_pages_.Extract(page->PageNo);
    moved->home = TABSPage::Home::Modified;
    moved->Stale = false;
    SessionRecord(moved->SessionID).modified.Insert(std::move(moved));
    return;
  }
  if (page->Stale) {
    shared_pages_.Extract(page->PageNo);
    return;
  }
  shared_pages_.Touch(page);
  EvictIfOverCapacity();
}

// Only notes the number. The page is freed by ApplyChanges, and DiscardChanges forgets the
// request.
void TABSPageManager::RemovePage(int32_t sessionID, int32_t pageNo) { SessionRecord(sessionID).removed.push_back(pageNo); }

void TABSPageManager::ForgetPage(int32_t pageNo) {
  for (const auto& s : sessions_)
    if (TABSPage* p = s->modified.Find(pageNo); p && p->UseCount == 0) s->modified.Extract(pageNo);
  if (TABSPage* p = shared_pages_.Find(pageNo)) {
    if (p->UseCount == 0)
      shared_pages_.Extract(pageNo);
    else
      p->Stale = true;
  }
}

void TABSPageManager::DropSharedCopy(int32_t pageNo) {
  if (TABSPage* p = shared_pages_.Find(pageNo)) {
    if (p->UseCount == 0)
      shared_pages_.Extract(pageNo);
    else
      p->Stale = true;
  }
}

void TABSPageManager::ApplyChanges(int32_t sessionID) {
  SessionPages* session = FindSession(sessionID);
  // A pinned cached page may still be changed and is not yet in the modified set, so applying now
  // could miss it.
  if (session && session->pinnedShared > 0) RaiseABSError(20152, "Some session pages not released");
  if (!session) return;
  // Removed pages go first, so a page both changed and removed is never written.
  for (int32_t pageNo : session->removed) FreePage(pageNo);
  ForgetRemovedPages(*session);
  // Pages are written in page-number order; the ones written leave the
  // session's set together, so that on an error the rest stays in place.
  size_t written = 0;
  try {
    for (; written < session->modified.Count(); ++written) {
      TABSPage* page = session->modified.At(written);
      if (!page->Dirty) RaiseABSError(20085, "Invalid page");
      if (page->UseCount > 0) RaiseABSError(20086, "Cannot write used page");
      WritePage(page);
      page->Dirty = false;
    }
  } catch (...) {
    // If the third write fails, `written` is 2: those two pages go to the cache as clean, while
    // the third and later ones stay dirty in the session's set.
    KeepWrittenPages(session->modified.ExtractFirst(written));
    throw;
  }
  KeepWrittenPages(session->modified.ExtractAll());
}

// Ends in the same state as ApplyChanges but calls neither FreePage nor WritePage, so the changes
// must already be in the file: the pages are marked clean here.
void TABSPageManager::CompleteAppliedChanges(SessionPages& session) {
  ForgetRemovedPages(session);
  for (size_t i = 0; i < session.modified.Count(); ++i) session.modified.At(i)->Dirty = false;
  KeepWrittenPages(session.modified.ExtractAll());
}

void TABSPageManager::ForgetRemovedPages(SessionPages& session) {
  std::vector<int32_t> removed = session.removed;
  // Sorting brings equal numbers together so that unique can drop them: 7, 3, 7 becomes 3, 7.
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  session.modified.RemoveAll(removed, [](TABSPage&) { return true; });
  // A copy another session still pins leaves the cache when it is released.
  shared_pages_.RemoveAll(removed, [](TABSPage& page) {
    if (page.UseCount == 0) return true;
    page.Stale = true;
    return false;
  });
  session.removed.clear();
  session.added.clear();
}

void TABSPageManager::KeepWrittenPages(std::vector<std::unique_ptr<TABSPage>> written) {
  for (auto& page : written) {
    page->home = TABSPage::Home::Shared;
    page->Stale = false;
  }
  // Another session may hold an older copy read meanwhile: it is replaced,
  // or, while pinned, leaves the cache when released.
  shared_pages_.MergeIn(std::move(written), cache_capacity_, [](TABSPage& older) {
    if (older.UseCount == 0) return true;
    older.Stale = true;
    return false;
  });
}

void TABSPageManager::DiscardChanges(int32_t sessionID) {
  SessionPages* session = FindSession(sessionID);
  if (!session) return;
  // The whole set is checked before anything is dropped, so an error here leaves the session's
  // changes as they were.
  for (size_t i = 0; i < session->modified.Count(); ++i) {
    TABSPage* page = session->modified.At(i);
    if (!page->Dirty) RaiseABSError(20087, "Invalid index page");
    if (page->UseCount > 0) RaiseABSError(20088, "Cannot remove used page");
  }
  session->modified.Clear();
  // Pages the session added were allocated at once by AddPage, so they are given back here. Pages
  // it asked to remove were never freed, so clearing that list is enough.
  for (int32_t pageNo : session->added) FreePage(pageNo);
  session->added.clear();
  session->removed.clear();
}
