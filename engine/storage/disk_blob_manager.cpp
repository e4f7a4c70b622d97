#include "engine/storage/disk_blob_manager.h"

#include <cstring>

#include "engine/core/field_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/temporary_stream.h"

namespace {
constexpr int16_t kAmbiguousID = 255;
}

TABSDiskBlobManager::TABSDiskBlobManager(TABSPageManager& pageManager, const TABSBaseFieldManager& fields,
                                         int32_t indexRoot, int32_t sessionID)
    : pm_(pageManager), fields_(fields), index_(pageManager) {
  if (indexRoot == kNoPage)
    index_.CreateRoot(sessionID);
  else
    index_.SetRoot(indexRoot);
}

TABSDiskBlobManager::~TABSDiskBlobManager() = default;

void TABSDiskBlobManager::CheckNoCopies() const {
  if (!copies_.empty()) RaiseABSError(20150, "Blob cache not released");
}

TABSBlobReference TABSDiskBlobManager::ReferenceOf(const TABSFieldDef& field, const uint8_t* buffer) {
  const uint8_t* at = buffer + field.BufferOffset;
  return {LoadLE<int32_t>(at), LoadLE<int16_t>(at + 4)};
}

void TABSDiskBlobManager::SetReference(const TABSFieldDef& field, uint8_t* buffer, TABSBlobReference reference) {
  uint8_t* at = buffer + field.BufferOffset;
  StoreLE<int32_t>(at, reference.PageNo);
  StoreLE<int16_t>(at + 4, reference.ID);
}

uint32_t TABSDiskBlobManager::HandleOf(const TABSFieldDef& field, const uint8_t* buffer) const {
  uint32_t handle = LoadLE<uint32_t>(buffer + field.BufferOffset + 6);
  return copies_.count(handle) ? handle : 0;  // a handle counts only while its copy lives
}

void TABSDiskBlobManager::SetHandle(const TABSFieldDef& field, uint8_t* buffer, uint32_t handle) const {
  StoreLE<uint32_t>(buffer + field.BufferOffset + 6, handle);
}

void TABSDiskBlobManager::LoadValue(int32_t sessionID, TABSBlobReference reference, TABSBlobDescriptor& descriptor,
                                    std::vector<uint8_t>& stored) {
  TABSMemoryStream bytes;
  LoadValue(sessionID, reference, descriptor, bytes);
  stored.assign(bytes.Memory(), bytes.Memory() + bytes.GetSize());
}

void TABSDiskBlobManager::LoadValue(int32_t sessionID, TABSBlobReference reference, TABSBlobDescriptor& descriptor,
                                    TABSStream& stored) {
  TABSLargeBlobs large(pm_, sessionID);
  auto loadSmall = [&] {
    TABSPagePin page = pm_.PinPage(sessionID, reference.PageNo, true, ptTableBlob);
    TABSSmallBlobPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize());
    TABSSmallBlobPage::Entry entry = view.Find(reference.ID);
    descriptor = entry.Descriptor;
    if (stored.Write(entry.Bytes(), entry.Descriptor.StoredSize) != entry.Descriptor.StoredSize)
      RaiseABSError(20162, "Cannot read BLOB field value");
  };
  auto loadLarge = [&] { large.Load(reference.PageNo, descriptor, stored); };
  // A reading that failed half-way leaves nothing for the next one.
  auto emptied = [&](auto load) {
    try {
      load();
    } catch (...) {
      stored.SetSize(0);
      stored.SetPosition(0);
      throw;
    }
  };
  if (reference.ID == kLargeBlobID) {
    emptied(loadLarge);
    return;
  }
  if (reference.ID != kAmbiguousID) {
    emptied(loadSmall);
    return;
  }
  // Id 255 may be a large value written with a byte-sized marker: the page
  // decides which reading comes first.
  bool largeFirst = large.LooksLarge(reference.PageNo);
  try {
    if (largeFirst)
      emptied(loadLarge);
    else
      emptied(loadSmall);
  } catch (const EABSException&) {
    if (largeFirst)
      emptied(loadSmall);
    else
      emptied(loadLarge);
  }
}

namespace {
// Larger change counters mark pages that were freed (or could not be read).
constexpr uint32_t kLastLiveChangeCounter = 0x7FFFFFFD;
}  // namespace

TABSBlobReference TABSDiskBlobManager::StoreValue(int32_t sessionID, const TABSBlobDescriptor& descriptor,
                                                  const uint8_t* stored) {
  if (descriptor.StoredSize <= 0) return {};
  if (!IsSmallBlob(descriptor.StoredSize, pm_.PageDataSize())) {
    return {TABSLargeBlobs(pm_, sessionID).Store(descriptor, stored), kLargeBlobID};
  }
  uint32_t amount = kBlobEntryHeaderSize + static_cast<uint32_t>(descriptor.StoredSize);
  TABSBTreePageIndex::TFoundRoom room;
  const bool found = index_.FindPageWithRoom(sessionID, amount, room);
  TABSPagePin page = found ? pm_.PinPage(sessionID, room.PageNo, true, ptTableBlob) : pm_.PinNewPage(sessionID, ptTableBlob);
  // A page the index lists that was given back is no page of this table's.
  if (found && page->ChangeCounter() > kLastLiveChangeCounter)
    RaiseABSError(20316, "Page %d was freed. Possible data corruption", room.PageNo);
  TABSSmallBlobPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize());
  int16_t id = view.FreeID();
  view.Add(id, descriptor, stored, found ? room.Count : 0);
  page.SetDirty();
  // Nothing touched the index since the search.
  if (found)
    index_.AddToFoundPage(sessionID, room, amount);
  else
    index_.AddToPage(sessionID, page->PageNo, amount);
  return {page->PageNo, id};
}

void TABSDiskBlobManager::DeleteValue(int32_t sessionID, TABSBlobReference reference) {
  if (reference.Empty()) return;
  if (reference.ID == kLargeBlobID) {
    TABSLargeBlobs(pm_, sessionID).Delete(reference.PageNo);
    return;
  }
  TABSPagePin page = pm_.PinPage(sessionID, reference.PageNo, true, ptTableBlob);
  TABSSmallBlobPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize());
  uint32_t size = view.Remove(reference.ID);
  page.SetDirty();
  bool empty = view.EntryCount() == 0;
  page.Release();
  if (empty) pm_.RemovePage(sessionID, reference.PageNo);
  index_.RemoveFromPage(sessionID, reference.PageNo, size);
}

std::unique_ptr<TABSCompressedBLOBStream> TABSDiskBlobManager::OpenField(int32_t sessionID, const uint8_t* buffer,
                                                                         int fieldNo, bool fromScratch) {
  const TABSFieldDef& field = fields_.FieldDefs().Item(fieldNo);
  if (field.BlobBlockSize <= 0) RaiseABSError(20149, "Stream block size = 0 is not allowed");
  auto work = std::make_unique<TABSTemporaryStream>();
  TABSCompressedBLOBParams params;
  params.blockSize = field.BlobBlockSize;
  params.compressionAlgorithm = field.BlobCompressionAlgorithm;
  params.compressionMode = field.BlobCompressionMode;
  bool empty = fromScratch || IsNullBit(buffer, fieldNo);
  if (!empty) {
    TABSBlobDescriptor descriptor;
    uint32_t handle = HandleOf(field, buffer);
    if (handle) {
      const Copy& copy = copies_.at(handle);
      descriptor = copy.Descriptor;
      work->Write(copy.Stored.data(), static_cast<int64_t>(copy.Stored.size()));
    } else {
      TABSBlobReference reference = ReferenceOf(field, buffer);
      if (reference.Empty()) {
        empty = true;  // a clear null bit with no stored value: an empty value
      } else {
        try {
          LoadValue(sessionID, reference, descriptor, *work);
        } catch (const EABSException&) {
          RaiseABSError(20162, "Cannot read BLOB field value");
        }
      }
    }
    if (!empty) {
      if (descriptor.UncompressedSize < 0 || (descriptor.UncompressedSize >> 32) < 0)
        RaiseABSError(20248, "Invalid blob field size");
      if (descriptor.BlockCount > static_cast<uint32_t>(INT32_MAX)) RaiseABSError(20162, "Cannot read BLOB field value");
      params.blockCount = static_cast<int32_t>(descriptor.BlockCount);
      params.uncompressedSize = descriptor.UncompressedSize;
    }
  }
  work->SetPosition(0);
  auto stream = std::make_unique<TABSCompressedBLOBStream>(std::move(work), false, empty, params);
  // The blocks must hold the value the descriptor promises.
  if (!empty && stream->UncompressedSize() != params.uncompressedSize)
    RaiseABSError(20162, "Cannot read BLOB field value");
  return stream;
}

void TABSDiskBlobManager::SetFieldValue(uint8_t* buffer, int fieldNo, TABSCompressedBLOBStream& value) {
  const TABSFieldDef& field = fields_.FieldDefs().Item(fieldNo);
  Copy copy;
  copy.Modified = true;
  copy.Descriptor.BlockCount = static_cast<uint32_t>(value.BlockCount());
  copy.Descriptor.UncompressedSize = value.UncompressedSize();
  TABSStream& work = value.WorkStream();
  int64_t stored = work.GetSize() - value.StartPosition();
  copy.Descriptor.StoredSize = stored;
  copy.Stored.resize(static_cast<size_t>(stored));
  work.SetPosition(value.StartPosition());
  if (stored > 0 && work.Read(copy.Stored.data(), stored) != stored) RaiseABSError(20162, "Cannot read BLOB field value");
  uint32_t handle = HandleOf(field, buffer);
  if (!handle) handle = next_handle_++;
  copies_[handle] = std::move(copy);
  SetHandle(field, buffer, handle);
  SetNullBit(buffer, fieldNo, value.UncompressedSize() == 0);
}

void TABSDiskBlobManager::PostRecord(int32_t sessionID, uint8_t* buffer) {
  const TABSFieldDefs& fields = fields_.FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    if (!IsBlobStorage(field.StorageType)) continue;
    uint32_t handle = HandleOf(field, buffer);
    if (!handle) continue;
    Copy& copy = copies_.at(handle);
    if (copy.Modified) {
      DeleteValue(sessionID, ReferenceOf(field, buffer));
      TABSBlobReference reference;
      if (copy.Descriptor.UncompressedSize > 0) reference = StoreValue(sessionID, copy.Descriptor, copy.Stored.data());
      SetReference(field, buffer, reference);
      SetNullBit(buffer, i, reference.Empty());
    }
    copies_.erase(handle);
    SetHandle(field, buffer, 0);
  }
}

void TABSDiskBlobManager::DeleteRecordValues(int32_t sessionID, const uint8_t* buffer) {
  const TABSFieldDefs& fields = fields_.FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    if (IsBlobStorage(field.StorageType) && !IsNullBit(buffer, i)) DeleteValue(sessionID, ReferenceOf(field, buffer));
  }
}

void TABSDiskBlobManager::FreeCopies(uint8_t* buffer) {
  const TABSFieldDefs& fields = fields_.FieldDefs();
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& field = fields.Item(i);
    if (!IsBlobStorage(field.StorageType)) continue;
    if (uint32_t handle = HandleOf(field, buffer)) copies_.erase(handle);
    SetHandle(field, buffer, 0);
  }
}

void TABSDiskBlobManager::RebuildIndex(int32_t sessionID, const std::vector<int32_t>& smallPages) {
  index_.SalvageEmptyTree(sessionID);
  for (int32_t pageNo : smallPages) {
    try {
      TABSPagePin page = pm_.PinPage(sessionID, pageNo, true, ptTableBlob);
      TABSSmallBlobPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize());
      uint32_t used = view.UsedBytes();
      page.Release();
      if (used > 0) index_.AddToPage(sessionID, pageNo, used);
    } catch (const EABSException&) {
      // Not a readable small-BLOB page: it is not offered for new values.
    }
  }
}
