/*
 * Keeps a table's records in fixed-size page slots and reaches the pages through a B-tree index
 * that holds a record count per page. Inserts and deletes change the slot, the index and the
 * record count together, because positioning by number relies on all three agreeing; an update
 * changes the slot alone. GetRecord and WalkRecords check that a page still belongs to the table,
 * step through its used slots, then move to a neighbouring page through the index. The change
 * counter also tells a running walk that its visitor altered the table.
 */
#include "engine/storage/disk_record_manager.h"

#include "engine/core/field_manager.h"
#include "engine/foundation/errors.h"
#include "engine/storage/record_page.h"

// The initializers build on one another in the order the members are declared: the stored record
// size gives the records per page, which the page index needs, and the size of work_. Reordering
// the members in the class would make them read unset values.
TABSDiskRecordManager::TABSDiskRecordManager(TABSPageManager& pageManager, const TABSBaseFieldManager& fields,
                                             int32_t tableID, int32_t pageIndexRoot, int32_t sessionID)
    : TABSBaseRecordManager(static_cast<uint32_t>(fields.FieldDefs().RecordBufferSize())),
      pm_(pageManager),
      fields_(fields),
      table_id_(tableID),
      record_size_(static_cast<uint32_t>(fields.FieldDefs().StoredRecordSize())),
      records_per_page_(TABSSmallRecordPage::CheckedRecordsPerPage(pageManager.PageDataSize(), record_size_)),
      page_index_(std::make_unique<TABSBTreeRecordPageIndex>(pageManager, static_cast<uint32_t>(records_per_page_))),
      work_(record_size_) {
  // A new index has its root only in memory here; PageIndexRoot() answers it, and passing that
  // number in next time reopens the same index.
  if (pageIndexRoot == kNoPage)
    page_index_->CreateRoot(sessionID);
  else
    page_index_->SetRoot(pageIndexRoot);
}

// The record count must be set before reading: with 0, GetRecord answers grEnd without looking at
// a page and GoToRecordNumber refuses any number.
void TABSDiskRecordManager::SetCounters(int64_t recordCount, int32_t modificationCounter) {
  record_count_ = recordCount;
  change_counter_ = modificationCounter;
}

// The inverse of PositionOf. With 20 records per page, position 65 gives page 3 (65 / 20) and slot
// 5 (65 % 20), and 3 * 20 + 5 is 65 again.
TABSRecordID TABSDiskRecordManager::RecordAtPosition(int64_t position) const {
  return TABSRecordID{static_cast<int32_t>(position / records_per_page_),
                      static_cast<uint16_t>(position % records_per_page_)};
}

// TrustAllPages bypasses all three tests. Otherwise the owner must match as well as the type,
// since a freed page can come back as a record page of another table.
bool TABSDiskRecordManager::IsTablePage(const TABSPage& page) const {
  return TrustAllPages ||
         (page.ChangeCounter() <= 0x7FFFFFFD && page.PageType() == ptTableRecord && page.OwnerObjectID() == table_id_);
}

// Callers pass kAnyPageType when the page may have been freed or reused since its number was
// noted, and judge it with IsTablePage themselves.
TABSPagePin TABSDiskRecordManager::PinRecordPage(int32_t sessionID, int32_t pageNo, uint16_t type) {
  return pm_.PinPage(sessionID, pageNo, true, type);
}

// A request without a buffer only moves the position; no fields are converted for it.
void TABSDiskRecordManager::CopyOut(const uint8_t* stored, TABSRecordRequest& request) {
  if (request.RecordBuffer) fields_.StoredRecordToBuffer(stored, request.RecordBuffer);
}

void TABSDiskRecordManager::Clear(int32_t sessionID) {
  TABSKeyPath path;
  std::vector<int32_t> pages;
  // The page numbers are gathered first, so that the index is walked to its end before any page is
  // removed and before the tree is emptied.
  for (bool more = page_index_->First(sessionID, path); more; more = page_index_->Next(sessionID, path))
    pages.push_back(page_index_->GetPageNo(sessionID, path));
  for (int32_t pageNo : pages) pm_.RemovePage(sessionID, pageNo);
  page_index_->EmptyTree(sessionID);
  record_count_ = 0;
  change_counter_ = 0;
}

bool TABSDiskRecordManager::InsertRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID& recordID) {
  // Errors pass with their own codes: the caller reports why the insert failed.
  TABSBTreePageIndex::TFoundRoom room;
  // The search result is kept in room, so that the index can be brought up to date below without
  // searching a second time.
  const bool found = page_index_->FindPageWithRoom(sessionID, room);
  TABSPagePin page = found ? PinRecordPage(sessionID, room.PageNo, ptTableRecord) : pm_.PinNewPage(sessionID, ptTableRecord);
  // A new page gets its owner now; without it IsTablePage would reject the page and reads would
  // skip its records.
  if (!found)
    page->SetOwnerObjectID(table_id_);
  else if (!IsTablePage(*page))
    RaiseABSError(20315, "Page %d is not a record page of the table. Possible data corruption", room.PageNo);
  fields_.BufferToStoredRecord(buffer, work_.data());
  TABSSmallRecordPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
  uint16_t slot = view.AddRecord(work_.data());
  page.SetDirty();
  recordID = TABSRecordID{page->PageNo, slot};
  // Nothing touched the index since the search.
  if (found)
    page_index_->AddToFoundPage(sessionID, room);
  else
    page_index_->AddToPage(sessionID, page->PageNo);
  record_count_++;
  CountChange();
  return true;
}

// The record keeps its page and slot, so its ID stays valid, and the page's record count does not
// change, so the index is left alone. False means that nothing was written or counted.
bool TABSDiskRecordManager::UpdateRecord(int32_t sessionID, const uint8_t* buffer, TABSRecordID recordID) {
  TABSPagePin page = PinRecordPage(sessionID, recordID.PageNo, ptTableRecord);
  if (!IsTablePage(*page)) return false;  // no record of this table lives there
  TABSSmallRecordPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
  fields_.BufferToStoredRecord(buffer, work_.data());
  if (!view.ReplaceRecord(recordID.Slot, work_.data())) return false;
  page.SetDirty();
  CountChange();
  return true;
}

bool TABSDiskRecordManager::DeleteRecord(int32_t sessionID, TABSRecordID recordID) {
  TABSPagePin page = PinRecordPage(sessionID, recordID.PageNo, ptTableRecord);
  if (!IsTablePage(*page)) return false;  // no record of this table lives there
  TABSSmallRecordPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
  if (!view.ClearRecord(recordID.Slot)) return false;
  page.SetDirty();
  record_count_--;
  CountChange();
  // Emptiness and the page number are read while the page is still pinned; the pin is then dropped
  // before the page may be removed.
  bool empty = view.UsedSlotCount() == 0;
  int32_t pageNo = page->PageNo;
  page.Release();
  if (empty) pm_.RemovePage(sessionID, pageNo);  // given back at ApplyChanges
  // Needed whether or not the page was emptied, since the index counts the records of each page.
  page_index_->RemoveFromPage(sessionID, pageNo);
  return true;
}

bool TABSDiskRecordManager::NeighbourPage(int32_t sessionID, int32_t pageNo, bool forward, int32_t& found) {
  TABSKeyPath path;
  // A page still in the index has its neighbour one step away. False means that there is none on
  // that side, and found is left untouched.
  if (page_index_->Seek(sessionID, pageNo, path)) {
    if (!(forward ? page_index_->Next(sessionID, path) : page_index_->Prior(sessionID, path))) return false;
    found = page_index_->GetPageNo(sessionID, path);
    return true;
  }
  // The page left the index meanwhile: the nearest page on that side.
  bool more = forward ? page_index_->First(sessionID, path) : page_index_->Last(sessionID, path);
  for (; more; more = forward ? page_index_->Next(sessionID, path) : page_index_->Prior(sessionID, path)) {
    int32_t candidate = page_index_->GetPageNo(sessionID, path);
    // Relies on the index being in page-number order. If it lists 4, 9 and 12 and page 7 has gone,
    // going forward passes 4 and stops at 9; going backward passes 12 and 9 and stops at 4.
    if (forward ? candidate > pageNo : candidate < pageNo) {
      found = candidate;
      return true;
    }
  }
  return false;
}

void TABSDiskRecordManager::GetRecord(int32_t sessionID, TABSRecordRequest& request) {
  auto view = [&](TABSPage& page) {
    return TABSSmallRecordPage(page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
  };
  // Fills the answer from a used slot. Clearing both GoTo flags makes the next call step from this
  // record instead of from an end of the table.
  auto found = [&](TABSPage& page, uint16_t slot, int32_t vanishedCode) {
    TABSSmallRecordPage v = view(page);
    if (!v.IsUsed(slot)) RaiseABSError(vanishedCode, "Record not found");
    CopyOut(v.SlotData(slot), request);
    request.RecordID = TABSRecordID{page.PageNo, slot};
    request.Result = grFound;
    request.GoToFirst = request.GoToLast = false;
  };
  // The first (last) record of the index page at `path`, walking on past
  // pages that are not the table's.
  auto edgeOfPages = [&](TABSKeyPath& path, bool forward, bool more) {
    for (; more; more = forward ? page_index_->Next(sessionID, path) : page_index_->Prior(sessionID, path)) {
      int32_t pageNo = page_index_->GetPageNo(sessionID, path);
      TABSPagePin page = PinRecordPage(sessionID, pageNo, kAnyPageType);
      if (!IsTablePage(*page)) continue;
      TABSSmallRecordPage v = view(*page);
      if (v.UsedSlotCount() == 0) continue;
      found(*page, forward ? v.FirstUsedSlot() : v.LastUsedSlot(), forward ? 20146 : 20148);
      return true;
    }
    return false;
  };
  request.Result = grNotAvailable;
  // An empty table answers grEnd in every mode, backward steps included.
  if (record_count_ == 0) {
    request.Result = grEnd;
    return;
  }
  const bool next = request.GetRecordMode == grmNext, prior = request.GetRecordMode == grmPrior;
  if (request.GoToFirst || request.GoToLast) {
    bool fromFirst = request.GoToFirst;
    // GoToFirst stands before the first record and GoToLast after the last, so a step outward from
    // either meets the edge at once, and a step inward reads the first or last record.
    if ((fromFirst && prior) || (!fromFirst && next)) {
      request.Result = fromFirst ? grBeginning : grEnd;
      return;
    }
    if (!next && !prior) return;  // current: not available
    TABSKeyPath path;
    bool more = fromFirst ? page_index_->First(sessionID, path) : page_index_->Last(sessionID, path);
    if (!edgeOfPages(path, fromFirst, more)) request.Result = fromFirst ? grEnd : grBeginning;
    return;
  }
  TABSRecordID current = request.RecordID;
  // A negative page number means that there is no current record; the result stays grNotAvailable.
  if (current.PageNo < 0) return;
  bool sound = false;
  {
    // The scope ends this pin before the index is walked for another page.
    TABSPagePin page = PinRecordPage(sessionID, current.PageNo, kAnyPageType);
    sound = IsTablePage(*page);
    if (sound) {
      TABSSmallRecordPage v = view(*page);
      uint16_t slot = current.Slot;
      if (!next && !prior) {
        if (v.IsUsed(slot)) found(*page, slot, 20145);
        return;
      }
      // The call moves slot to the used slot it finds. A false answer means that the page has no
      // more records on that side, and the search goes on in the index.
      if (next ? v.NextUsedSlot(slot) : v.PriorUsedSlot(slot)) {
        found(*page, slot, next ? 20145 : 20147);
        return;
      }
    } else if (!next && !prior) {
      return;
    }
  }
  if (prior && !sound) {
    // The page of the record has gone: the answer is the table's last record.
    TABSKeyPath path;
    if (!edgeOfPages(path, false, page_index_->Last(sessionID, path))) request.Result = grBeginning;
    return;
  }
  int32_t neighbour = kNoPage;
  // Set beforehand, as it is the answer when no neighbouring page exists. A forward step arrives
  // here even when the current page is no longer the table's, because its number alone is enough
  // to find the next one.
  request.Result = next ? grEnd : grBeginning;
  if (!NeighbourPage(sessionID, current.PageNo, next, neighbour)) return;
  TABSKeyPath path;
  // NeighbourPage answers only a number, so the path is sought again. edgeOfPages then starts at
  // the neighbour itself: from page 4, with 9 empty and 12 in use, the answer is the first record
  // of 12.
  page_index_->Seek(sessionID, neighbour, path);
  if (!edgeOfPages(path, next, true)) request.Result = next ? grEnd : grBeginning;
}

void TABSDiskRecordManager::WalkRecords(int32_t sessionID, TABSRecordRequest& request,
                                        const std::function<bool(TABSRecordID)>& visit) {
  // The first step is GetRecord's: it knows every way a position can have
  // been lost (its page freed or given to another table meanwhile).
  GetRecord(sessionID, request);
  if (request.Result != grFound) return;
  const bool forward = request.GetRecordMode == grmNext;
  // Inserts, updates and deletes move this counter, so comparing it after each visit shows whether
  // the held page and path can still be used.
  const int32_t changes = change_counter_;
  TABSPagePin page = PinRecordPage(sessionID, request.RecordID.PageNo, kAnyPageType);
  TABSKeyPath path;
  bool pathFound = false;
  // Answers whether the walk goes on; a visitor that changed the table
  // (the pages and the index path may have moved) leaves every further
  // step to find its way on its own.
  auto goOn = [&] {
    if (!visit(request.RecordID)) return false;
    if (change_counter_ == changes) return true;
    page.Release();
    // The inherited walk goes on from request's position and finishes the run. The false that
    // follows therefore ends this loop and does not mean that the visitor stopped.
    TABSBaseRecordManager::WalkRecords(sessionID, request, visit);
    return false;
  };
  if (!goOn()) return;
  for (;;) {
    // The pin is empty when the previous turn skipped a page that was empty or not the table's;
    // there are no slots to visit then.
    if (page) {
      TABSSmallRecordPage view(*page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
      // The condition itself advances slot, so the loop has no step expression.
      for (uint16_t slot = request.RecordID.Slot; forward ? view.NextUsedSlot(slot) : view.PriorUsedSlot(slot);) {
        CopyOut(view.SlotData(slot), request);
        request.RecordID.Slot = slot;
        if (!goOn()) return;
      }
      page.Release();
    }
    // On to the next page of the table in the index.
    if (!pathFound) {
      // The index is searched once, at the end of the first page; later pages are reached by
      // stepping the same path. If the page is no longer listed, the inherited walk takes over
      // from the current record.
      if (!page_index_->Seek(sessionID, request.RecordID.PageNo, path)) {
        TABSBaseRecordManager::WalkRecords(sessionID, request, visit);
        return;
      }
      pathFound = true;
    }
    if (!(forward ? page_index_->Next(sessionID, path) : page_index_->Prior(sessionID, path))) {
      // Set only when the pages run out. A visitor that stops the walk leaves grFound and the last
      // visited record in the request.
      request.Result = forward ? grEnd : grBeginning;
      return;
    }
    const int32_t pageNo = page_index_->GetPageNo(sessionID, path);
    TABSPagePin next = PinRecordPage(sessionID, pageNo, kAnyPageType);
    if (!IsTablePage(*next)) continue;
    TABSSmallRecordPage view(*next, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
    if (view.UsedSlotCount() == 0) continue;
    const uint16_t slot = forward ? view.FirstUsedSlot() : view.LastUsedSlot();
    CopyOut(view.SlotData(slot), request);
    // The position must be stored before goOn, which hands it to the visitor; the pin moves to
    // page so that the next turn continues in the same page.
    request.RecordID = TABSRecordID{pageNo, slot};
    page = std::move(next);
    if (!goOn()) return;
  }
}

// Page first, then slot, which is the order of the walk: page 3 slot 9 comes before page 4 slot 0.
int TABSDiskRecordManager::CompareRecordIDs(TABSRecordID a, TABSRecordID b) {
  if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
  if (a.Slot != b.Slot) return a.Slot < b.Slot ? -1 : 1;
  return 0;
}

int64_t TABSDiskRecordManager::RecordNumberOf(int32_t, TABSRecordID) { return record_count_ / 2; }

bool TABSDiskRecordManager::GoToRecordNumber(int32_t sessionID, int64_t number, TABSRecordID& recordID) {
  // Numbers run from 1 to the record count, while the index counts from 0. Outside that range
  // recordID is left untouched.
  if (number < 1 || number > record_count_) return false;
  int32_t pageNo = kNoPage, ordinal = 0;
  page_index_->PageOfRecNo(sessionID, number - 1, pageNo, ordinal);
  TABSPagePin page = PinRecordPage(sessionID, pageNo, ptTableRecord);
  TABSSmallRecordPage v(*page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
  // The ordinal counts used slots only, so it must be turned into a slot number; the two differ
  // once a deletion has left a gap.
  recordID = TABSRecordID{pageNo, v.UsedSlotAt(ordinal)};
  return true;
}

// The inverse of GoToRecordNumber. With 3 records on earlier pages and 1 used slot before this
// one, the index answers 4 and the record is number 5.
int64_t TABSDiskRecordManager::PhysicalRecordNumber(int32_t sessionID, TABSRecordID recordID) {
  TABSPagePin page = PinRecordPage(sessionID, recordID.PageNo, ptTableRecord);
  TABSSmallRecordPage v(*page, pm_.PageHeaderSize(), pm_.PageDataSize(), records_per_page_, record_size_);
  int32_t before = v.UsedSlotsBefore(recordID.Slot);
  page.Release();
  return page_index_->RecNoOfSlot(sessionID, recordID.PageNo, before) + 1;
}
