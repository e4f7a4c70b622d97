// Helpers shared by the B-tree tests: a page manager that keeps its "file"
// in memory and can tell which pages are pinned, and small key references.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "engine/core/btree.h"
#include "engine/pages/page_manager.h"

inline void PrintTo(const TABSRecordID& id, std::ostream* os) { *os << "(" << id.PageNo << "," << id.Slot << ")"; }

// Pages live in a map; freed numbers are handed out again, lowest first.
class TMemoryTreePageManager : public TABSPageManager {
 public:
  explicit TMemoryTreePageManager(uint16_t pageSize = 4096, uint16_t headerSize = kPageHeaderSize) {
    SetPageGeometry(pageSize, headerSize);
  }

  void AllocatePage(TABSPage* page) override {
    int32_t no = freed.empty() ? next++ : *freed.begin();
    freed.erase(no);
    inUse.insert(no);
    page->PageNo = no;
    page->AllocateBuffer(PageSize());
    std::memset(page->Buffer(), 0, PageSize());
    if (PageHeaderSize() > 0) InitPageHeader(page->Buffer());
  }
  void FreePage(int32_t pageNo) override {
    freed.insert(pageNo);
    inUse.erase(pageNo);
    file.erase(pageNo);
  }
  void ReadPage(TABSPage* page) override {
    page->AllocateBuffer(PageSize());
    auto it = file.find(page->PageNo);
    if (it == file.end()) {
      std::memset(page->Buffer(), 0, PageSize());
      if (PageHeaderSize() > 0) InitPageHeader(page->Buffer());
    } else {
      std::memcpy(page->Buffer(), it->second.data(), PageSize());
    }
  }
  void WritePage(TABSPage* page) override { file[page->PageNo].assign(page->Buffer(), page->Buffer() + PageSize()); }

  // Pages pinned right now, in the shared cache or in any session's set.
  int PinnedPages(int32_t sessionID) const {
    int pinned = 0;
    for (size_t i = 0; i < shared_pages_.Count(); ++i) pinned += shared_pages_.At(i)->UseCount > 0;
    if (SessionPages* s = FindSession(sessionID))
      for (size_t i = 0; i < s->modified.Count(); ++i) pinned += s->modified.At(i)->UseCount > 0;
    return pinned;
  }

  // The stored bytes of a page's data area (after ApplyChanges).
  const uint8_t* StoredData(int32_t pageNo) { return file.at(pageNo).data() + PageHeaderSize(); }

  std::map<int32_t, std::vector<uint8_t>> file;
  std::set<int32_t> freed, inUse;
  int32_t next = 1;
};

// The page manager of an open database file, whichever accessor the
// database object offers.
template <typename Database>
TABSPageManager& PageManagerOf(Database& db) {
  if constexpr (requires { db.DiskPageManager(); })
    return db.DiskPageManager();
  else
    return db.PageManager();
}

// Applies the session's changes, which fails while any page stays pinned,
// and checks that nothing is pinned.
inline void ExpectNoPins(TMemoryTreePageManager& pm, int32_t sessionID) {
  EXPECT_EQ(pm.PinnedPages(sessionID), 0);
  EXPECT_NO_THROW(pm.ApplyChanges(sessionID));
}

// A key whose first 4 bytes are a signed integer (the rest is padding, so
// that tests can choose the entry size).  With `tens` set, node pages see
// only the integer divided by 10, as node pages see truncated key parts: a
// tie there is settled by the entries below.
class TIntKeyRef final : public TABSBTreeKeyRef {
 public:
  explicit TIntKeyRef(uint16_t keySize = 4, bool tens = false) : TABSBTreeKeyRef(keySize), tens_(tens) {}

  static int32_t Value(const uint8_t* key) { return LoadLE<int32_t>(key); }

  void SetColumnCount(int32_t) override {}
  int CompareKeys(const TABSSearchKey& search, const uint8_t* entryKey, const TABSRecordID*, int32_t,
                  bool full) override {
    int32_t a = Value(search.Key), b = Value(entryKey);
    if (tens_ && !full) {
      a = Div10(a);
      b = Div10(b);
    }
    return a < b ? -1 : a > b ? 1 : 0;
  }
  int CompareFullKeys(const uint8_t* a, const uint8_t* b) override {
    return Value(a) < Value(b) ? -1 : Value(a) > Value(b) ? 1 : 0;
  }
  bool NodeOrderIsExact() const override { return !tens_; }

 private:
  static int32_t Div10(int32_t v) { return v >= 0 ? v / 10 : -((-v + 9) / 10); }
  bool tens_;
};

// A key buffer for TIntKeyRef.
struct TIntKey {
  explicit TIntKey(int32_t value, uint16_t size = 4) : bytes(size, 0) { StoreLE<int32_t>(bytes.data(), value); }
  const uint8_t* data() const { return bytes.data(); }
  std::vector<uint8_t> bytes;
};
