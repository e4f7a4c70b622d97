// The repair of a disk table (repair mode): a table left by a program that
// stopped in the middle of a commit, without a journal to roll it back, may
// have some pages of the commit on disk and others not.  The repair holds
// the table for writing (no other process writes beside it), checks every
// structure of the table against the others, and when one does not agree
// rebuilds the table from its record pages: the record page index, without
// the records whose BLOBs no longer read back whole, then the BLOB page
// index and every index from the records kept.
#include <set>

#include "engine/core/btree_page_index.h"
#include "engine/core/btree_record_index.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/errors.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/blob_pages.h"
#include "engine/storage/disk_blob_manager.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_record_manager.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/record_page.h"

namespace {

// Larger change counters mark pages that were freed (or could not be read).
constexpr uint32_t kLastLiveChangeCounter = 0x7FFFFFFD;
// BLOB values are read back in pieces of this size.
constexpr int64_t kReadPiece = 1 << 16;
constexpr int32_t kIndexLinkError = 20121;

}  // namespace

void TABSDiskTableData::Repair(int32_t sessionID) {
  // No other process writes while the table is checked and rebuilt: the
  // write lock (kind 4) keeps out readers, transactions' commits and posts.
  const bool shared = MultiUserFile();
  if (shared && !disk_.LockManager().LockTable(sessionID, lkWrite, false, 100, 900, *locks_))
    RaiseABSError(20317, "Cannot repair table '%s'. Table is locked", Name());
  struct TRelease {
    TABSDiskTableData& table;
    int32_t session;
    bool shared;
    ~TRelease() {
      if (!shared) return;
      try {
        table.disk_.LockManager().UnlockTable(session, lkWrite, false, *table.locks_);
      } catch (...) {
      }
      table.Pages().PagesCache().LockReleased(session, table.table_id_, TABSDiskTablePagesCacheManager::kWriteLock);
    }
  } release{*this, sessionID, shared};
  if (shared) {
    Pages().PagesCache().LockTaken(sessionID, table_id_, TABSDiskTablePagesCacheManager::kWriteLock);
    Pages().CheckForDeadWriter();
  }
  repair_report_ = TRepairReport();
  repair_report_.Checked = true;
  if (!RebuildInRepair && TableIsSound(sessionID)) {
    repair_report_.RowsKept = DiskRecords().RecordCount();
    return;
  }
  RebuildTable(sessionID);
}

bool TABSDiskTableData::TableIsSound(int32_t sessionID) {
  try {
    ReadState(sessionID);
    DiskRecords().PageIndex().CheckRecordCount(sessionID, DiskRecords().RecordCount());
    if (!RecordPagesMatchIndex(sessionID) || !BlobPagesMatchIndex(sessionID)) return false;
    bool whole = true;
    ForEachRecord(sessionID, [&](TABSRecordID, const uint8_t* record) { whole = whole && RecordIsWhole(sessionID, record); });
    return whole && IndexesMatchRecords(sessionID);
  } catch (const EABSException&) {
    return false;
  }
}

bool TABSDiskTableData::BlobPagesMatchIndex(int32_t sessionID) {
  if (!blobs_) return true;
  TABSBTreeBlobPageIndex index(Pages());
  index.SetRoot(blobs_->IndexRoot());
  TABSKeyPath path;
  for (bool more = index.First(sessionID, path); more; more = index.Next(sessionID, path)) {
    int32_t pageNo = index.GetPageNo(sessionID, path);
    TABSPagePin page = Pages().PinPage(sessionID, pageNo, true, kAnyPageType);
    if (page->PageType() != ptTableBlob || page->ChangeCounter() > kLastLiveChangeCounter) return false;
    TABSSmallBlobPage view(*page, Pages().PageHeaderSize(), Pages().PageDataSize());
    if (view.UsedBytes() != index.GetCount(sessionID, path)) return false;
  }
  return true;
}

bool TABSDiskTableData::RecordPagesMatchIndex(int32_t sessionID) {
  TABSDiskRecordManager& records = DiskRecords();
  TABSBTreeRecordPageIndex& index = records.PageIndex();
  TABSKeyPath path;
  for (bool more = index.First(sessionID, path); more; more = index.Next(sessionID, path)) {
    TABSPagePin page = Pages().PinPage(sessionID, index.GetPageNo(sessionID, path), true, kAnyPageType);
    if (!records.TrustAllPages && (page->PageType() != ptTableRecord || page->OwnerObjectID() != table_id_ ||
                                   page->ChangeCounter() > kLastLiveChangeCounter))
      return false;
    TABSSmallRecordPage view(*page, Pages().PageHeaderSize(), Pages().PageDataSize(), records.RecordsPerPage(),
                             records.StoredRecordSize());
    if (view.UsedSlotCount() != index.GetCount(sessionID, path)) return false;
  }
  return true;
}

bool TABSDiskTableData::IndexesMatchRecords(int32_t sessionID) {
  const TABSIndexDefs& defs = IndexManager().IndexDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    auto& index = static_cast<TABSBTreeRecordIndex&>(IndexManager().Index(defs.GetItem(i).ObjectID));
    int64_t entries = 0;
    TABSKeyPath path;
    for (bool more = index.Tree().First(sessionID, path); more;
         more = index.Tree().Next(sessionID, path, kIndexLinkError))
      ++entries;
    if (entries != DiskRecords().RecordCount()) return false;
    bool listed = true;
    ForEachRecord(sessionID, [&](TABSRecordID id, const uint8_t* record) {
      TABSKeyPath found;
      listed = listed && index.FindRecordEntry(sessionID, id, found, record);
    });
    if (!listed) return false;
  }
  return true;
}

bool TABSDiskTableData::RecordIsWhole(int32_t sessionID, const uint8_t* record) {
  if (!blobs_) return true;
  const TABSFieldDefs& fields = FieldDefs();
  std::vector<uint8_t> piece;
  for (int i = 0; i < fields.Count(); ++i) {
    if (!IsBlobStorage(fields.Item(i).StorageType) || IsNullBit(record, i)) continue;
    try {
      std::unique_ptr<TABSCompressedBLOBStream> value = blobs_->OpenField(sessionID, record, i, false);
      // Reading it through decompresses every block and checks its CRC.
      for (int64_t left = value->GetSize(); left > 0;) {
        int64_t n = std::min(left, kReadPiece);
        piece.resize(static_cast<size_t>(n));
        if (value->Read(piece.data(), n) != n) return false;
        left -= n;
      }
    } catch (const EABSException&) {
      return false;
    }
  }
  return true;
}

void TABSDiskTableData::RebuildTable(int32_t sessionID) {
  TABSDiskRecordManager& records = DiskRecords();
  if (records.StoredRecordSize() >= Pages().PageDataSize())
    RaiseABSError(10512, "Cannot repair page index for large table. Table name: \"%s\"", Name());
  // The record page index: every record page of the file that is the
  // table's, in use and not freed.
  TABSBTreeRecordPageIndex& index = records.PageIndex();
  index.SalvageEmptyTree(sessionID);
  TABSDatabaseFreeSpaceManager& space = Pages().FreeSpace();
  int64_t count = 0;
  const int32_t total = Pages().GetTotalPageCount();
  for (int32_t pageNo = 1; pageNo < total; ++pageNo) {
    if (space.IsMapPage(pageNo)) continue;
    try {
      if (!space.IsPageInUse(pageNo)) continue;
      TABSPagePin page = Pages().PinPage(sessionID, pageNo, true, kAnyPageType);
      if (page->PageType() != ptTableRecord || page->OwnerObjectID() != table_id_ ||
          page->ChangeCounter() > kLastLiveChangeCounter)
        continue;
      TABSSmallRecordPage view(*page, Pages().PageHeaderSize(), Pages().PageDataSize(), records.RecordsPerPage(),
                               records.StoredRecordSize());
      int32_t used = view.UsedSlotCount();
      page.Release();
      if (used == 0) continue;
      index.TABSBTreePageIndex::AddToPage(sessionID, pageNo, static_cast<uint32_t>(used));
      count += used;
    } catch (const EABSException&) {
      // A page that cannot be read is left out.
    }
  }
  records.SetCounters(count, records.ModificationCounter() + 1);

  // Records whose BLOBs a cut-short commit never wrote whole go.
  std::vector<TABSRecordID> broken;
  ForEachRecord(sessionID, [&](TABSRecordID id, const uint8_t* record) {
    if (!RecordIsWhole(sessionID, record)) broken.push_back(id);
  });
  for (TABSRecordID id : broken) records.DeleteRecord(sessionID, id);
  repair_report_.RowsDropped = static_cast<int64_t>(broken.size());
  repair_report_.RowsKept = records.RecordCount();

  if (blobs_) {
    // The BLOB page index lists the small-BLOB pages the kept records use.
    std::set<int32_t> pages;
    const TABSFieldDefs& fields = FieldDefs();
    ForEachRecord(sessionID, [&](TABSRecordID, const uint8_t* record) {
      for (int i = 0; i < fields.Count(); ++i) {
        const TABSFieldDef& field = fields.Item(i);
        if (!IsBlobStorage(field.StorageType) || IsNullBit(record, i)) continue;
        TABSBlobReference reference = TABSDiskBlobManager::ReferenceOf(field, record);
        if (!reference.Empty() && reference.ID != kLargeBlobID) pages.insert(reference.PageNo);
      }
    });
    blobs_->RebuildIndex(sessionID, std::vector<int32_t>(pages.begin(), pages.end()));
  }

  // Every index, from the records kept.
  const TABSIndexDefs& defs = IndexManager().IndexDefs();
  for (int i = 0; i < defs.Count(); ++i)
    static_cast<TABSBTreeRecordIndex&>(IndexManager().Index(defs.GetItem(i).ObjectID)).Tree().SalvageEmpty(sessionID);
  ForEachRecord(sessionID, [&](TABSRecordID id, const uint8_t* record) {
    IndexManager().InsertKeys(TABSRecordChange(sessionID, id, record));
  });

  WriteMetadata(sessionID);
  WriteState(sessionID);
  Pages().ApplyChanges(sessionID);
  repair_report_.Rebuilt = true;
}
