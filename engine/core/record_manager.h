// TABSBaseRecordManager: where the records of one table live.
//
// A table data object keeps its records through one record manager: the disk
// manager stores them in record pages, the temporary and memory managers in
// memory (spilling to a private file for large temporary tables).  The table
// data reaches records only through the operations below; what a RecordID
// means is the manager's business.
//
// Records are exchanged as record buffers of RecordBufferSize() bytes.
// Session IDs let a manager keep per-session state; -2 means "all sessions"
// for Clear.  The managers take no lock: the database data's critical
// section serialises every call.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/record_id.h"

// What a record request asks for.
enum TABSGetRecordMode : uint8_t {
  grmCurrent = 0,
  grmNext = 1,
  grmPrior = 2,
};

// How a record request ended.
enum TABSGetRecordResult : uint8_t {
  grFound = 0,
  grBeginning = 1,     // no record before the position
  grEnd = 2,           // no record after the position (also: empty table)
  grNotAvailable = 3,  // the record at the position was deleted or rejected
};

// One navigation step, exchanged between the table data, its record manager
// and its indexes.
//
// With GoToFirst set, a move forward answers the first record, a move back
// grBeginning and a current read grNotAvailable; GoToLast likewise from the
// other end.  A found record clears both flags, stores its identity in
// RecordID and, when RecordBuffer is given, its bytes there.
struct TABSRecordRequest {
  TABSGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;  // -1: physical order
  TABSRecordID RecordID;
  uint8_t* RecordBuffer = nullptr;  // may be null when only the position is wanted
  bool GoToFirst = false;
  bool GoToLast = false;
  TABSGetRecordResult Result = grNotAvailable;
};

class TABSBaseRecordManager {
 public:
  explicit TABSBaseRecordManager(uint32_t recordBufferSize) : record_buffer_size_(recordBufferSize) {}
  TABSBaseRecordManager(const TABSBaseRecordManager&) = delete;
  TABSBaseRecordManager& operator=(const TABSBaseRecordManager&) = delete;
  virtual ~TABSBaseRecordManager() = default;

  // Removes every record.
  virtual void Clear(int32_t sessionID) = 0;
  // Appends a record and answers its identity; answers false (never raises)
  // when the record could not be stored.
  virtual bool InsertRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID& recordID) = 0;
  // Answer whether the record was there to change.
  virtual bool UpdateRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID recordID) = 0;
  virtual bool DeleteRecord(int32_t sessionID, TABSRecordID recordID) = 0;
  // Navigation in physical order; the result goes into request.Result.
  virtual void GetRecord(int32_t sessionID, TABSRecordRequest& request) = 0;
  // The records GetRecord would give one step after another from `request`
  // (grmNext or grmPrior, from an end or from request.RecordID), each read
  // into request.RecordBuffer before `visit` sees its identity; the walk
  // stops when `visit` answers false or no record is left, and `request`
  // holds what the last step found.  A manager that stores records in pages
  // reads each page once for its run of records.
  virtual void WalkRecords(int32_t sessionID, TABSRecordRequest& request,
                           const std::function<bool(TABSRecordID)>& visit);
  // -1, 0 or 1 in the manager's physical order.
  virtual int CompareRecordIDs(TABSRecordID a, TABSRecordID b) = 0;
  // The 1-based position of a record for cost estimates, or -1; may be an
  // estimate.
  virtual int64_t RecordNumberOf(int32_t sessionID, TABSRecordID recordID) = 0;

  // The record count as the table data reports it.
  virtual int64_t GetRecordCount(int32_t /*sessionID*/) { return record_count_; }
  // Physical record numbers (1-based, exact), used by the table data's
  // SetPhysicalRecNo and GetPhysicalRecNo.  GoToRecordNumber answers false
  // when no record identity answers the number.
  virtual bool GoToRecordNumber(int32_t sessionID, int64_t number, TABSRecordID& recordID) = 0;
  virtual int64_t PhysicalRecordNumber(int32_t sessionID, TABSRecordID recordID) = 0;

  int64_t RecordCount() const { return record_count_; }
  // Changes with every modification of the table (filter bitmaps and
  // temporary indexes compare it to know they are outdated).
  int32_t ChangeCounter() const { return change_counter_; }
  uint32_t RecordBufferSize() const { return record_buffer_size_; }

 protected:
  void CountChange() { change_counter_ = static_cast<int32_t>(static_cast<uint32_t>(change_counter_) + 1u); }
  // The rule of a request with GoToFirst or GoToLast over records whose
  // positions run from `first` to `last`: grFound with the position, or the
  // result that answers the request.
  static TABSGetRecordResult MoveFromEdge(const TABSRecordRequest& request, int64_t first, int64_t last,
                                          int64_t& position) {
    switch (request.GetRecordMode) {
      case grmNext:
        if (!request.GoToFirst) return grEnd;
        position = first;
        return grFound;
      case grmPrior:
        if (request.GoToFirst) return grBeginning;
        position = last;
        return grFound;
      default:
        return grNotAvailable;
    }
  }

  int64_t record_count_ = 0;
  int32_t change_counter_ = 0;
  uint32_t record_buffer_size_;
};
