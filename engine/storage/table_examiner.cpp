#include "engine/storage/table_examiner.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/core/btree_page_index.h"
#include "engine/core/btree_record_index.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/storage/blob_pages.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_blob_manager.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_record_manager.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/internal_files.h"
#include "engine/storage/record_page.h"
#include "engine/pages/stream.h"

namespace {

// A page whose change counter says it was given back (see the record
// manager's valid-page rule).
constexpr uint32_t kLastLiveChangeCounter = 0x7FFFFFFD;
// A BLOB reference id that may name a large value as well as a small one;
// the first page decides (see the BLOB manager).
constexpr int16_t kAmbiguousBlobID = 255;
// BLOB values are read a block at a time, in pieces of at most this size
// (a damaged definition may give any block size).
constexpr int64_t kReadPiece = 1 << 20;

// The bytes read at a time from a BLOB stream: whole blocks (each block is
// decompressed and checked once), but no more than kReadPiece.
int64_t ReadPiece(TABSCompressedBLOBStream& stream) {
  int64_t piece = stream.CompressionAlgorithm() != 0 && stream.BlockSize() > 0 ? stream.BlockSize() : kReadPiece;
  return std::max<int64_t>(1, std::min({piece, kReadPiece, stream.GetSize()}));
}

std::string RecordText(TABSRecordID id) {
  return "record (page " + std::to_string(id.PageNo) + ", slot " + std::to_string(id.Slot) + ")";
}

std::string ReferenceText(TABSBlobReference reference) {
  if (reference.ID == kLargeBlobID) return "large, first page " + std::to_string(reference.PageNo);
  return "small, page " + std::to_string(reference.PageNo) + ", id " + std::to_string(reference.ID);
}

}  // namespace

// --- the session -------------------------------------------------------------------

TABSInspectorSession::TABSInspectorSession(TABSDiskDatabaseData& database)
    : db_(database), id_(database.ConnectSession(database.MultiUser())) {}

TABSInspectorSession::~TABSInspectorSession() {
  try {
    db_.DisconnectSession(id_);
  } catch (const EABSException&) {
    // The database closes the sessions file with everything else.
  }
}

// --- opening ------------------------------------------------------------------------

TABSTableInspector::TABSTableInspector(TABSDiskDatabaseData& database, TABSSessionState& session,
                                       const std::string& name)
    : db_(database), session_(session) {
  cursor_.TableName = name;
  cursor_.Session = &session;
  cursor_.ReadOnly = true;
  TABSDiskTableData& table = static_cast<TABSDiskTableData&>(database.GetTableData(cursor_));
  table.OpenForCursor(cursor_);
  table_ = &table;
  buffer_ = TABSBuffer(static_cast<size_t>(cursor_.RecordBufferSize()), true);
  cursor_.CurrentRecordBuffer = buffer_.data();
  try {
    Rewind();
  } catch (...) {
    table.CloseForCursor(cursor_);
    throw;
  }
}

TABSTableInspector::~TABSTableInspector() {
  try {
    table_->ReleaseRecordBuffer(buffer_.data());
    table_->CloseForCursor(cursor_);
  } catch (const EABSException&) {
    // Closing a table only releases locks and memory; the file is read-only.
  }
}

const std::string& TABSTableInspector::Name() const { return table_->Name(); }
int32_t TABSTableInspector::TableID() const { return table_->TableID(); }
const TABSFieldDefs& TABSTableInspector::Fields() const { return table_->FieldDefs(); }
const TABSIndexDefs& TABSTableInspector::Indexes() const { return table_->IndexManager().IndexDefs(); }
const TABSConstraintDefs& TABSTableInspector::Constraints() const {
  return table_->ConstraintManager().ConstraintDefs();
}
int64_t TABSTableInspector::RecordCount() { return table_->GetRecordCount(session_.SessionID()); }

void TABSTableInspector::Damage(const std::string& message) const {
  throw EABSDamage("table '" + Name() + "'" + message);
}

int32_t TABSTableInspector::StoredBlobIndexRoot() const {
  TABSInternalDBTransactedAccessFile metadata(db_.DiskPageManager(), ptTableMetaData);
  metadata.Open(db_.FindTable(Name()).MetadataFirstPageNo);
  uint32_t size = 0;
  TABSBuffer bytes = metadata.ReadWhole(session_.SessionID(), true, size);
  TABSMemoryStream stream;
  stream.Write(bytes.data(), size);
  stream.SetPosition(0);
  TABSFieldDefs fields;
  fields.LoadFromStream(stream);
  TABSIndexDefs indexes;
  indexes.LoadFromStream(stream);
  TABSConstraintDefs constraints;
  constraints.LoadFromStream(stream);
  uint8_t roots[8];
  if (stream.Read(roots, 8) != 8) Damage(": its definition ends before the roots of its page indexes");
  return LoadLE<int32_t>(roots + 4);
}

TABSBTreeRecordIndex& TABSTableInspector::RecordIndex(int position) const {
  int32_t id = Indexes().GetItem(position).ObjectID;
  // The index manager of a table makes only B+ tree record indexes.
  return static_cast<TABSBTreeRecordIndex&>(table_->IndexManager().Index(id));
}

// --- rows ---------------------------------------------------------------------------

void TABSTableInspector::Rewind() {
  cursor_.BeforeFirst = true;
  cursor_.AfterLast = false;
  cursor_.RecordID = TABSRecordID();
  row_ = 0;
  counted_ = RecordCount();
}

bool TABSTableInspector::Next() {
  const TABSRecordID last = cursor_.RecordID;
  TABSGetRecordResult result = table_->GetRecord(cursor_, grmNext);
  if (result == grFound) {
    if (++row_ > counted_)
      Damage(": reading in physical order yields more records than the " + std::to_string(counted_) +
             " the table counts");
    return true;
  }
  if (result != grEnd)
    Damage(": reading in physical order stops after " + std::to_string(row_) + " of " + std::to_string(counted_) +
           " records: the record after " + (row_ ? RecordText(last) : std::string("the start")) + " is not available");
  if (row_ != counted_)
    Damage(": reading in physical order yields " + std::to_string(row_) + " records, but the table counts " +
           std::to_string(counted_));
  return false;
}

std::string TABSTableInspector::RowText() const {
  return "record " + std::to_string(row_) + " (page " + std::to_string(cursor_.RecordID.PageNo) + ", slot " +
         std::to_string(cursor_.RecordID.Slot) + ")";
}

// --- figures ------------------------------------------------------------------------

TABSTreeSummary TABSTableInspector::SummarizeTree(const std::string& what, TABSBTree& tree) const {
  TABSTreeSummary summary;
  summary.RootPageNo = tree.RootPageNo();
  if (!tree.HasRoot()) return summary;
  const int32_t session = session_.SessionID();
  std::vector<int32_t> level{tree.RootPageNo()};
  std::unordered_set<int32_t> seen{tree.RootPageNo()};
  while (!level.empty()) {
    if (++summary.Depth > TABSKeyPath::kMaxDepth)
      Damage(", " + what + ": the tree is deeper than " + std::to_string(TABSKeyPath::kMaxDepth) + " levels");
    std::vector<int32_t> below;
    for (int32_t pageNo : level) {
      TABSBTreePage page = tree.Fetch(session, pageNo);
      summary.Pages++;
      if (page.IsLeaf()) {
        summary.Entries += page.EntryCount();
        continue;
      }
      for (int32_t i = 0; i < page.EntryCount(); ++i) {
        int32_t child = page.ChildPageNo(i);
        if (!seen.insert(child).second)
          Damage(", " + what + ": node page " + std::to_string(pageNo) + " leads to page " + std::to_string(child) +
                 ", which the tree reaches twice");
        below.push_back(child);
      }
    }
    level = std::move(below);
  }
  return summary;
}

TABSTableSummary TABSTableInspector::Summarize() {
  const int32_t session = session_.SessionID();
  TABSTableSummary summary;
  TABSDiskRecordManager& records = table_->DiskRecords();
  summary.RecordCount = RecordCount();
  summary.RecordSize = records.StoredRecordSize();
  summary.RecordsPerPage = records.RecordsPerPage();
  summary.RecordPageIndex = SummarizeTree("the record page index", records.PageIndex().Tree());
  TABSKeyPath path;
  for (bool more = records.PageIndex().First(session, path); more; more = records.PageIndex().Next(session, path))
    summary.RecordPages++;
  for (int i = 0; i < Indexes().Count(); ++i)
    summary.Indexes.push_back(SummarizeTree("index '" + Indexes().GetItem(i).Name + "'", RecordIndex(i).Tree()));

  summary.HasBlobFields = Fields().HasBlobFields();
  if (!summary.HasBlobFields) return summary;
  TABSDiskPageManager& pm = db_.DiskPageManager();
  TABSBTreeBlobPageIndex blobIndex(pm);
  blobIndex.SetRoot(StoredBlobIndexRoot());
  summary.BlobPageIndex = SummarizeTree("the BLOB page index", blobIndex.Tree());
  if (blobIndex.Tree().HasRoot()) {
    for (bool more = blobIndex.First(session, path); more; more = blobIndex.Next(session, path)) {
      summary.SmallBlobPages++;
      summary.SmallBlobBytes += blobIndex.GetCount(session, path);
    }
  }
  TABSLargeBlobs large(pm, session);
  for (Rewind(); Next();) {
    for (int i = 0; i < Fields().Count(); ++i) {
      const TABSFieldDef& field = Fields().Item(i);
      if (!IsBlobStorage(field.StorageType) || IsNullBit(Record(), i)) continue;
      TABSBlobReference reference = TABSDiskBlobManager::ReferenceOf(field, Record());
      if (reference.Empty()) continue;
      bool isLarge = reference.ID == kLargeBlobID || (reference.ID == kAmbiguousBlobID && large.LooksLarge(reference.PageNo));
      if (!isLarge) {
        summary.SmallBlobValues++;
        continue;
      }
      // The page list's entry count, in the page-list location of the first
      // page: the pages of the value's stream.
      TABSPagePin first = pm.PinPage(session, reference.PageNo, true, ptTableBlob);
      summary.LargeBlobValues++;
      summary.LargeBlobPages += LoadLE<uint32_t>(first->Buffer() + pm.PageHeaderSize() + kBlobEntryHeaderSize + 6);
    }
  }
  return summary;
}

// --- checks -------------------------------------------------------------------------

void TABSTableInspector::Check() {
  try {
    CheckRecordPages();
    CheckStoredTexts();
    std::vector<int64_t> entries;
    for (int i = 0; i < Indexes().Count(); ++i) {
      CheckIndexTree(i);
      entries.push_back(CheckIndexEntries(i));
    }
    CheckBlobPages();
    CheckRows();
    // Every record has its own entry: more entries than records means
    // entries for records that are no longer there, or twice for one.
    const int64_t counted = RecordCount();
    for (int i = 0; i < Indexes().Count(); ++i)
      if (entries[static_cast<size_t>(i)] != counted)
        Damage(", index '" + Indexes().GetItem(i).Name + "': it has " + std::to_string(entries[static_cast<size_t>(i)]) +
               " entries for the table's " + std::to_string(counted) + " records");
  } catch (const EABSException& e) {
    Damage(": " + std::string(e.what()));
  }
}

void TABSTableInspector::CheckRecordPages() {
  const int32_t session = session_.SessionID();
  TABSDiskPageManager& pm = db_.DiskPageManager();
  TABSDiskRecordManager& records = table_->DiskRecords();
  TABSBTreeRecordPageIndex& index = records.PageIndex();
  try {
    index.Tree().CheckIntegrity(session);
  } catch (const EABSException& e) {
    Damage(", record page index: " + std::string(e.what()));
  }
  int64_t indexed = 0;
  TABSKeyPath path;
  for (bool more = index.First(session, path); more; more = index.Next(session, path)) {
    const int32_t pageNo = index.GetPageNo(session, path);
    const uint16_t count = index.GetCount(session, path);
    const std::string page = "record page " + std::to_string(pageNo);
    if (pageNo <= 0 || pageNo >= pm.GetTotalPageCount() || pm.FreeSpace().IsMapPage(pageNo))
      Damage(", record page index: it lists page " + std::to_string(pageNo) + ", which is no page of the file");
    if (!pm.FreeSpace().IsPageInUse(pageNo))
      Damage(", record page index: it lists page " + std::to_string(pageNo) + ", which is free");
    TABSPagePin pin = pm.PinPage(session, pageNo, true, kAnyPageType);
    // Old files and the page check switch trust every indexed page.
    if (!records.TrustAllPages) {
      if (pin->PageType() != ptTableRecord)
        Damage(", record page index: it lists page " + std::to_string(pageNo) + ", a " +
               (pin->PageType() <= ptTableIndex ? PageTypeName(pin->PageType()) : std::to_string(pin->PageType())) +
               ", not a record page");
      if (pin->OwnerObjectID() != TableID())
        Damage(", record page index: it lists page " + std::to_string(pageNo) + ", which belongs to object " +
               std::to_string(pin->OwnerObjectID()));
      if (pin->ChangeCounter() > kLastLiveChangeCounter)
        Damage(", record page index: it lists page " + std::to_string(pageNo) + ", which is marked as freed");
    }
    TABSSmallRecordPage view(*pin, pm.PageHeaderSize(), pm.PageDataSize(), records.RecordsPerPage(),
                             records.StoredRecordSize());
    const int32_t used = view.UsedSlotCount();
    if (used != count)
      Damage(": " + page + " has " + std::to_string(used) + " used slots in its bitmap, but the record page index counts " +
             std::to_string(count));
    indexed += count;
  }
  const int64_t counted = RecordCount();
  if (indexed != counted)
    Damage(": the record page index counts " + std::to_string(indexed) + " records, but the table's state " +
           std::to_string(counted));
}

void TABSTableInspector::CheckStoredTexts() {
  std::vector<int> texts;
  for (int i = 0; i < Fields().Count(); ++i)
    if (IsStringStorage(Fields().Item(i).StorageType)) texts.push_back(i);
  if (texts.empty()) return;
  TABSDiskPageManager& pm = db_.DiskPageManager();
  TABSDiskRecordManager& records = table_->DiskRecords();
  for (Rewind(); Next();) {
    // The record as stored: the buffer a read gives ends every text.
    TABSPagePin pin = pm.PinPage(session_.SessionID(), RecordID().PageNo, true, kAnyPageType);
    TABSSmallRecordPage view(*pin, pm.PageHeaderSize(), pm.PageDataSize(), records.RecordsPerPage(),
                             records.StoredRecordSize());
    const uint8_t* stored = view.SlotData(RecordID().Slot);
    for (int i : texts) {
      const TABSFieldDef& field = Fields().Item(i);
      if (IsNullBit(stored, i) || HasStringTerminator(field.StorageType, stored + field.StoredOffset, field.StoredSize))
        continue;
      Damage(", " + RowText() + ", field '" + field.Name + "': its text has no terminating zero within the field's " +
             std::to_string(field.StoredSize) + " bytes");
    }
  }
}

void TABSTableInspector::CheckIndexTree(int position) {
  const TABSIndexDef& def = Indexes().GetItem(position);
  try {
    if (def.RootPageNo == kNoPage) Damage(", index '" + def.Name + "': it has no tree (root page -1)");
    RecordIndex(position).CheckIntegrity(session_.SessionID());
  } catch (const EABSException& e) {
    Damage(", index '" + def.Name + "': " + e.what());
  }
}

void TABSTableInspector::CheckBlobPages() {
  if (!Fields().HasBlobFields()) return;
  const int32_t session = session_.SessionID();
  TABSDiskPageManager& pm = db_.DiskPageManager();
  TABSBTreeBlobPageIndex index(pm);
  index.SetRoot(StoredBlobIndexRoot());
  if (!index.Tree().HasRoot()) Damage(": the table has BLOB fields but no BLOB page index (root page -1)");
  try {
    index.Tree().CheckIntegrity(session);
  } catch (const EABSException& e) {
    Damage(", BLOB page index: " + std::string(e.what()));
  }
  TABSKeyPath path;
  for (bool more = index.First(session, path); more; more = index.Next(session, path)) {
    const int32_t pageNo = index.GetPageNo(session, path);
    const uint16_t used = index.GetCount(session, path);
    if (pageNo <= 0 || pageNo >= pm.GetTotalPageCount() || pm.FreeSpace().IsMapPage(pageNo) ||
        !pm.FreeSpace().IsPageInUse(pageNo))
      Damage(", BLOB page index: it lists page " + std::to_string(pageNo) + ", which is no page in use");
    TABSPagePin pin = pm.PinPage(session, pageNo, true, kAnyPageType);
    if (pin->PageType() != ptTableBlob)
      Damage(", BLOB page index: it lists page " + std::to_string(pageNo) + ", which is not a BLOB page");
    TABSSmallBlobPage view(*pin, pm.PageHeaderSize(), pm.PageDataSize());
    uint32_t held = 0;
    try {
      held = view.UsedBytes();
    } catch (const EABSException& e) {
      Damage(": small-BLOB page " + std::to_string(pageNo) + ": its entries run past its data area: " + e.what());
    }
    if (held != used)
      Damage(": small-BLOB page " + std::to_string(pageNo) + " holds " + std::to_string(held) +
             " bytes of entries, but the BLOB page index counts " + std::to_string(used));
  }
}

void TABSTableInspector::CheckRows() {
  const int32_t session = session_.SessionID();
  for (Rewind(); Next();) {
    for (int i = 0; i < Indexes().Count(); ++i) {
      TABSKeyPath path;
      bool found = false;
      try {
        found = RecordIndex(i).FindRecordEntry(session, RecordID(), path, Record());
      } catch (const EABSException& e) {
        Damage(", index '" + Indexes().GetItem(i).Name + "': looking up " + RowText() + ": " + e.what());
      }
      if (!found) Damage(", index '" + Indexes().GetItem(i).Name + "': " + RowText() + " has no entry");
    }
    for (int i = 0; i < Fields().Count(); ++i)
      if (IsBlobStorage(Fields().Item(i).StorageType)) CheckBlobValue(i);
  }
}

void TABSTableInspector::CheckBlobValue(int fieldNo) {
  ReadBlob(fieldNo, [](const uint8_t*, size_t) {});
}

TABSDiskBlobManager& TABSTableInspector::BlobReader() {
  if (!blob_reader_) {
    int32_t root = StoredBlobIndexRoot();
    if (root == kNoPage) Damage(": the table has BLOB fields but no BLOB page index (root page -1)");
    blob_reader_ = std::make_unique<TABSDiskBlobManager>(db_.DiskPageManager(), table_->FieldManager(), root,
                                                         session_.SessionID());
  }
  return *blob_reader_;
}

int64_t TABSTableInspector::ReadBlob(int fieldNo, const std::function<void(const uint8_t*, size_t)>& sink) {
  if (IsNullBit(Record(), fieldNo)) return 0;
  const TABSFieldDef& field = Fields().Item(fieldNo);
  const TABSBlobReference reference = TABSDiskBlobManager::ReferenceOf(field, Record());
  if (reference.Empty()) return 0;  // a clear null bit with no stored value: an empty value
  const std::string where = ", " + RowText() + ", field '" + field.Name + "'";
  const std::string stored = "its stored value (" + ReferenceText(reference) + ")";
  TABSBlobDescriptor descriptor;
  std::unique_ptr<TABSCompressedBLOBStream> stream;
  try {
    std::vector<uint8_t> bytes;
    BlobReader().LoadValue(session_.SessionID(), reference, descriptor, bytes);
    stream = table_->OpenBlobStream(cursor_, fieldNo, false);
  } catch (const EABSException& e) {
    Damage(where + ": " + stored + " cannot be loaded: " + e.what());
  }
  // The stream believes its blocks; the descriptor must agree with them, or
  // a damaged descriptor would pass for a shorter (even empty) value.
  const bool coded = stream->CompressionAlgorithm() != 0;
  if (stream->GetSize() != descriptor.UncompressedSize || stream->StoredSize() != descriptor.StoredSize ||
      (coded && static_cast<uint32_t>(stream->BlockCount()) != descriptor.BlockCount))
    Damage(where + ": " + stored + " is described as " + std::to_string(descriptor.UncompressedSize) + " bytes in " +
           std::to_string(descriptor.BlockCount) + " blocks of " + std::to_string(descriptor.StoredSize) +
           " stored bytes, but its stored stream holds " + std::to_string(stream->GetSize()) + " bytes in " +
           std::to_string(coded ? stream->BlockCount() : 0) + " blocks of " + std::to_string(stream->StoredSize()));
  const int64_t size = stream->GetSize();
  const bool blocks = coded && stream->BlockSize() > 0;
  TABSBuffer bytes(static_cast<size_t>(ReadPiece(*stream)), false);
  for (int64_t done = 0; done < size;) {
    int64_t n = std::min<int64_t>(static_cast<int64_t>(bytes.size()), size - done);
    int64_t got = 0;
    const std::string part = blocks ? "block " + std::to_string(done / stream->BlockSize()) + " of " +
                                          std::to_string(stream->BlockCount())
                                    : "the bytes from " + std::to_string(done);
    try {
      got = stream->Read(bytes.data(), n);
    } catch (const EABSException& e) {
      Damage(where + ": " + part + " of " + stored + " cannot be read: " + e.what());
    }
    if (got != n)
      Damage(where + ": " + stored + " ends after " + std::to_string(done + got) + " of its " + std::to_string(size) +
             " bytes");
    sink(bytes.data(), static_cast<size_t>(n));
    done += n;
  }
  return size;
}

int64_t TABSTableInspector::CheckIndexEntries(int position) {
  const int32_t session = session_.SessionID();
  const TABSIndexDef& def = Indexes().GetItem(position);
  const std::string where = ", index '" + def.Name + "': ";
  TABSBTreeRecordIndex& index = RecordIndex(position);
  const size_t recordSize = table_->RecordManager()->RecordBufferSize();
  TABSBuffer previous(recordSize, true), current(recordSize, true);
  TABSRecordID previousID;
  int64_t entries = 0;
  index.Tree().ForEachLeaf(session, [&](const TABSBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
      ++entries;
      const TABSRecordID id = ReadRecordIDBytes(leaf.PointerAt(i));
      const std::string entry = "entry " + std::to_string(entries) + " (leaf page " + std::to_string(leaf.PageNo()) +
                                ", position " + std::to_string(i) + ")";
      TABSRecordRequest request;
      request.GetRecordMode = grmCurrent;
      request.RecordID = id;
      request.RecordBuffer = current.data();
      table_->DiskRecords().GetRecord(session, request);
      if (request.Result != grFound) Damage(where + entry + " names " + RecordText(id) + ", which does not exist");
      if (entries > 1) {
        int order = index.CompareRecords(previous.data(), current.data(), 0);
        if (order == 0 && id == previousID)
          Damage(where + entry + " names " + RecordText(id) + " again, as the entry before it does");
        if (order > 0 || (order == 0 && id < previousID))
          Damage(where + entry + " is out of order: " + RecordText(id) + " sorts before " + RecordText(previousID) +
                 " of the entry before it");
      }
      std::swap(previous, current);
      previousID = id;
    }
    return true;
  });
  return entries;
}
