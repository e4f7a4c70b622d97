#include "engine/storage/database_checker.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/crc32.h"
#include "engine/storage/internal_files.h"
#include "engine/storage/page_cipher.h"
#include "engine/storage/table_examiner.h"

void TABSDatabaseChecker::Damage(const std::string& message) const { throw EABSDamage(message); }

TABSDatabaseChecker::PageHeader TABSDatabaseChecker::ReadHeader(int32_t pageNo) {
  uint8_t bytes[kPageHeaderSize];
  pm_.ReadPageBuffer(bytes, pageNo, kPageHeaderSize, 0);
  return PageHeader{std::memcmp(bytes, "ABSP", 4) == 0, LoadLE<uint32_t>(bytes + 4), LoadLE<uint16_t>(bytes + 8),
                    LoadLE<int32_t>(bytes + 10), bytes[20]};
}

std::vector<uint8_t> TABSDatabaseChecker::ReadData(int32_t pageNo) {
  std::vector<uint8_t> data(pm_.PageDataSize());
  uint16_t type = ReadHeader(pageNo).type;
  bool plain = !pm_.IsEncrypted() || pm_.FreeSpace().IsMapPage(pageNo) || type == ptActiveSessionList ||
               type == ptTableLocks;
  if (plain) {
    pm_.ReadPageBuffer(data.data(), pageNo, pm_.PageDataSize(), kPageHeaderSize);
  } else {
    TABSPage page(&pm_, pageNo);
    pm_.ReadPage(&page);  // decrypts, checking the CRC
    std::memcpy(data.data(), page.Buffer() + kPageHeaderSize, data.size());
  }
  return data;
}

bool TABSDatabaseChecker::InUse(int64_t pageNo) const {
  return pageNo >= 0 && pageNo < static_cast<int64_t>(in_use_.size()) && in_use_[pageNo];
}

void TABSDatabaseChecker::CheckMaps(TABSDatabaseSummary& summary) {
  TABSDatabaseFreeSpaceManager& fs = pm_.FreeSpace();
  const TABSDatabaseHeader& header = pm_.Header();
  const int32_t total = header.TotalPageCount;
  const int64_t P = fs.PagesPerPFS(), X = fs.ExtentsPerEAM(), E = fs.PagesPerExtent();
  in_use_.assign(static_cast<size_t>(total), 0);
  for (int64_t k = 0; fs.PFSPageNo(k) < total; ++k) {
    int32_t at = static_cast<int32_t>(fs.PFSPageNo(k));
    PageHeader h = ReadHeader(at);
    if (!h.signature || h.type != ptPFS)
      Damage("page " + std::to_string(at) + " should be PFS page " + std::to_string(k) + " but is of type " +
             std::to_string(h.type));
    std::vector<uint8_t> bits = ReadData(at);
    for (int64_t n = k * P; n < std::min<int64_t>((k + 1) * P, total); ++n)
      in_use_[n] = (bits[(n - k * P) / 8] >> ((n - k * P) % 8)) & 1;
    for (int64_t n = total; n < (k + 1) * P; ++n)
      if ((bits[(n - k * P) / 8] >> ((n - k * P) % 8)) & 1)
        Damage("PFS page " + std::to_string(k) + " marks page " + std::to_string(n) + " in use beyond the end of the file");
  }
  int32_t lastUsed = kNoPage;
  for (int32_t n = 0; n < total; ++n) {
    bool map = fs.IsMapPage(n);
    if (map && !in_use_[n]) Damage("map page " + std::to_string(n) + " is not marked in use");
    summary.MapPages += map;
    if (in_use_[n])
      summary.PagesInUse++;
    else
      summary.PagesFree++;
    if (in_use_[n] && !map) lastUsed = n;
  }
  if (lastUsed != header.LastUsedPageNo)
    Damage("the header's LastUsedPageNo is " + std::to_string(header.LastUsedPageNo) + " but the last page in use is " +
           std::to_string(lastUsed));
  for (int64_t k = 0; fs.EAMPageNo(k) < total; ++k) {
    int32_t at = static_cast<int32_t>(fs.EAMPageNo(k));
    PageHeader h = ReadHeader(at);
    if (!h.signature || h.type != ptEAM)
      Damage("page " + std::to_string(at) + " should be EAM page " + std::to_string(k) + " but is of type " +
             std::to_string(h.type));
    std::vector<uint8_t> states = ReadData(at);
    for (int64_t slot = 0; slot < X; ++slot) {
      const int64_t e = k * X + slot, first = e * E;
      const uint8_t state = (states[slot / 4] >> (2 * (slot % 4))) & 3;
      auto gives = [&] {
        return "EAM page " + std::to_string(k) + " gives extent " + std::to_string(e) + " state " +
               std::to_string(state);
      };
      // Beyond the file a state leads no search, but 2 is no state at all.
      if (first >= total) {
        if (state == 2) Damage(gives() + ", which means nothing");
        continue;
      }
      // Every writer keeps the state as the search needs it, not always as
      // the bits would give it (see IsSoundExtentState).
      int64_t firstFree = -1;
      for (int64_t n = first; n < std::min<int64_t>(first + E, total) && firstFree < 0; ++n)
        if (!in_use_[n]) firstFree = n;
      if (!TABSDatabaseFreeSpaceManager::IsSoundExtentState(state, firstFree >= 0))
        Damage(gives() + (state == 2 ? ", which means nothing"
                                   : ", full, but its page " + std::to_string(firstFree) +
                                         " is free: the search would never hand it out"));
      (firstFree < 0 ? summary.ExtentsFull : summary.ExtentsWithFreePages)++;
    }
  }
}

void TABSDatabaseChecker::CheckChain(const std::string& what, int32_t firstPageNo, uint16_t type) {
  const uint32_t dataSize = pm_.PageDataSize();
  if (!InUse(firstPageNo)) Damage(what + ": first page " + std::to_string(firstPageNo) + " is not a page in use");
  std::vector<uint8_t> first = ReadData(firstPageNo);
  if (first[0] != kInternalFileHeaderSize)
    Damage(what + ": page " + std::to_string(firstPageNo) + " does not start an internal file");
  uint32_t size = LoadLE<uint32_t>(first.data() + 1);
  uint64_t needed = (uint64_t{size} + kInternalFileHeaderSize + dataSize - 1) / dataSize;
  uint64_t count = 0;
  std::set<int32_t> seen;
  for (int32_t page = firstPageNo; page != kNoPage;) {
    if (!InUse(page)) Damage(what + ": chain reaches page " + std::to_string(page) + ", which is not in use");
    if (!seen.insert(page).second) Damage(what + ": chain loops at page " + std::to_string(page));
    auto [it, fresh] = owner_.emplace(page, what);
    if (!fresh) Damage("page " + std::to_string(page) + " belongs to both " + it->second + " and " + what);
    PageHeader h = ReadHeader(page);
    if (h.type != type)
      Damage(what + ": page " + std::to_string(page) + " is of type " + std::to_string(h.type) + ", expected " +
             PageTypeName(type));
    ++count;
    page = h.next;
  }
  if (count < needed)
    Damage(what + ": " + std::to_string(size) + " bytes need " + std::to_string(needed) + " pages but the chain has " +
           std::to_string(count));
}

void TABSDatabaseChecker::CheckPages(TABSDatabaseSummary& summary) {
  const int32_t total = pm_.Header().TotalPageCount;
  bool decrypt = pm_.IsEncrypted() && !pm_.Password().Password.empty();
  std::unique_ptr<TABSPageCipher> cipher;
  for (int32_t n = 0; n < total; ++n) {
    if (!in_use_[n] || pm_.FreeSpace().IsMapPage(n)) continue;
    PageHeader h = ReadHeader(n);
    if (!h.signature) {
      std::vector<uint8_t> whole(pm_.PageSize());
      pm_.ReadPageBuffer(whole.data(), n, pm_.PageSize(), 0);
      // Never written, or given back before it ever was (the freed mark alone).
      std::memset(whole.data() + 4, 0, h.changeCounter == kChangeCounterFreed ? 4 : 0);
      bool blank = std::all_of(whole.begin(), whole.end(), [](uint8_t b) { return b == 0; });
      if (!blank) Damage("page " + std::to_string(n) + " is in use but has no page signature");
      summary.PagesNeverWritten++;
      continue;
    }
    if (h.type > ptTableIndex) Damage("page " + std::to_string(n) + " has the unknown page type " + std::to_string(h.type));
    if (h.changeCounter > 0x7FFFFFFD) {
      // Taken by a transaction that never committed (a page freed before
      // keeps its mark until a commit writes it); the tables' own checks
      // find any structure that still leads to it.
      summary.PagesNeverWritten++;
      continue;
    }
    summary.PagesByType[h.type]++;
    if (decrypt && h.type != ptActiveSessionList && h.type != ptTableLocks) {
      TABSPage page(&pm_, n);
      pm_.ReadPage(&page);  // decrypts and checks the CRC (30446)
      summary.PagesDecrypted = true;
    }
  }
}

TABSDatabaseSummary TABSDatabaseChecker::Check() {
  TABSDatabaseSummary summary;
  const TABSDatabaseHeader& header = pm_.Header();
  summary.FileSize = pm_.File().GetSize();
  int64_t needed = pm_.PageAreaOffset() + int64_t{header.TotalPageCount} * pm_.PageSize();
  if (summary.FileSize < needed)
    Damage("the file holds " + std::to_string(summary.FileSize) + " bytes but its " +
           std::to_string(header.TotalPageCount) + " pages need " + std::to_string(needed));
  if (header.State != kStateConsistent) Damage("the file was left in the middle of a commit (State 1)");
  uint8_t bytes[4];
  pm_.File().ReadBuffer(bytes, 30400, pm_.NextObjectIDOffset(), 4);
  summary.NextObjectID = LoadLE<int32_t>(bytes);
  CheckMaps(summary);
  CheckPages(summary);
  CheckChain("the system directory", kSystemDirectoryPageNo, ptFileSystemDirectory);
  CheckChain("the sessions file", db_.Directory().Find(sdkActiveSessions), ptActiveSessionList);
  CheckChain("the table list", db_.Directory().Find(sdkTableList), ptTableList);
  std::set<int32_t> ids;
  for (const TABSTableListRecord& t : db_.TableList().Records()) {
    std::string name = "table '" + t.TableName + "'";
    if (t.TableID <= 0 || t.TableID > summary.NextObjectID)
      Damage(name + " has object ID " + std::to_string(t.TableID) + ", never handed out");
    if (!ids.insert(t.TableID).second) Damage(name + " shares its object ID with another table");
    CheckChain(name + " metadata file", t.MetadataFirstPageNo, ptTableMetaData);
    CheckChain(name + " state file", t.StateFirstPageNo, ptTableMostUpdated);
    CheckChain(name + " locks file", t.LocksFirstPageNo, ptTableLocks);
  }
  return summary;
}

void TABSDatabaseChecker::CheckTables() {
  TABSInspectorSession session(db_);
  for (const TABSTableListRecord& t : db_.TableList().Records()) {
    try {
      TABSTableInspector(db_, session, t.TableName).Check();
    } catch (const EABSException& e) {
      Damage("table '" + t.TableName + "': " + e.what());
    }
  }
}
