// TABSDiskBlobManager: the BLOB values of a disk table.
//
// A stored record holds, for each BLOB field, a 6-byte reference: a page and
// a 16-bit id.  Id -1 names a large value whose first page is the page; any
// other id a small value inside that small-BLOB page (blob_pages.h).  In a
// record buffer the field takes 10 bytes: the reference, then the handle of
// the value's in-memory copy (0 for none).  A value is kept as its
// compressed stream (compressed_blob_stream.h) with the field's algorithm,
// level and block size; its descriptor says how many blocks and bytes.
//
// In-memory copies hold values read or written through a record buffer
// until the record is posted (the copies marked modified are stored then)
// or the buffer is released.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/core/btree_page_index.h"
#include "engine/storage/blob_pages.h"
#include "engine/pages/compressed_blob_stream.h"

class TABSBaseFieldManager;
class TABSFieldDef;

struct TABSBlobReference {
  int32_t PageNo = -1;
  int16_t ID = -1;
  bool Empty() const { return PageNo == 0 || PageNo == -1; }
};

class TABSDiskBlobManager {
 public:
  // `indexRoot` -1 makes a new BLOB page index.
  TABSDiskBlobManager(TABSPageManager& pageManager, const TABSBaseFieldManager& fields, int32_t indexRoot,
                      int32_t sessionID);
  ~TABSDiskBlobManager();

  int32_t IndexRoot() const { return index_.RootPageNo(); }
  // 20150 while in-memory copies remain.
  void CheckNoCopies() const;

  // Stored values.
  void LoadValue(int32_t sessionID, TABSBlobReference reference, TABSBlobDescriptor& descriptor,
                 std::vector<uint8_t>& stored);
  // The same, written to an empty stream (left empty when it fails).
  void LoadValue(int32_t sessionID, TABSBlobReference reference, TABSBlobDescriptor& descriptor, TABSStream& stored);
  TABSBlobReference StoreValue(int32_t sessionID, const TABSBlobDescriptor& descriptor, const uint8_t* stored);
  void DeleteValue(int32_t sessionID, TABSBlobReference reference);

  // A field of a record buffer.
  static TABSBlobReference ReferenceOf(const TABSFieldDef& field, const uint8_t* buffer);
  static void SetReference(const TABSFieldDef& field, uint8_t* buffer, TABSBlobReference reference);
  // A stream over the field's value: empty for a NULL field or `fromScratch`.
  std::unique_ptr<TABSCompressedBLOBStream> OpenField(int32_t sessionID, const uint8_t* buffer, int fieldNo,
                                                      bool fromScratch);
  // Takes a stream's value as the field's new value (kept in an in-memory
  // copy until the record is posted).
  void SetFieldValue(uint8_t* buffer, int fieldNo, TABSCompressedBLOBStream& value);
  // Stores the buffer's modified values (deleting the ones they replace)
  // and frees its copies.
  void PostRecord(int32_t sessionID, uint8_t* buffer);
  // Deletes the stored values of a record being deleted.
  void DeleteRecordValues(int32_t sessionID, const uint8_t* buffer);
  void FreeCopies(uint8_t* buffer);
  // Deletes every value of the table (the walk is over the records, which the
  // caller gives).
  void EmptyIndex(int32_t sessionID) { index_.EmptyTree(sessionID); }
  // Rebuilds the BLOB page index from the small-BLOB pages the records refer
  // to (repair mode); pages that cannot be read as such are left out.
  void RebuildIndex(int32_t sessionID, const std::vector<int32_t>& smallPages);
  void DropIndex(int32_t sessionID) { index_.DropTree(sessionID); }
  // The session's changes were discarded: what it knew of pages with room
  // no longer holds.
  void ForgetRoom(int32_t sessionID) { index_.ForgetRoom(sessionID); }
  TABSBTreeBlobPageIndex& PageIndex() { return index_; }

 private:
  struct Copy {
    TABSBlobDescriptor Descriptor;
    std::vector<uint8_t> Stored;
    bool Modified = false;
  };
  uint32_t HandleOf(const TABSFieldDef& field, const uint8_t* buffer) const;
  void SetHandle(const TABSFieldDef& field, uint8_t* buffer, uint32_t handle) const;

  TABSPageManager& pm_;
  const TABSBaseFieldManager& fields_;
  TABSBTreeBlobPageIndex index_;
  std::map<uint32_t, Copy> copies_;
  uint32_t next_handle_ = 1;
};
