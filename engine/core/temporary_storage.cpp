#include "engine/core/temporary_storage.h"

#include <algorithm>
#include <cstring>

#include "engine/core/stream_io.h"
#include "engine/foundation/errors.h"

namespace {

int64_t AvailableMemoryFigure(int64_t given) {
  return given >= 0 ? given : TABSMemoryManager::Instance().AvailableMemory();
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSTemporaryPageManager

TABSTemporaryPageManager::TABSTemporaryPageManager(bool inMemory, int64_t availableMemory) : in_memory_(inMemory) {
  SetPageGeometry(kPageSize, 0);
  if (!in_memory_)
    page_limit_ =
        static_cast<int32_t>(std::min<int64_t>(AvailableMemoryFigure(availableMemory) / 10 / kPageSize, INT32_MAX));
}

TABSTemporaryPageManager::~TABSTemporaryPageManager() = default;

void TABSTemporaryPageManager::PrepareFileFor(int32_t pageNo) {
  if (!overflow_) overflow_ = TABSFileStream::CreateTemporary();
  int64_t needed = (int64_t{pageNo} + 1) * kPageSize;
  if (overflow_->GetSize() < needed) overflow_->SetSize(needed + needed / 2);
}

void TABSTemporaryPageManager::AllocatePage(TABSPage* page) {
  int32_t pageNo = allocated_.FirstClearBit();
  if (pageNo < 0) pageNo = highest_page_no_ + 1;
  if (pageNo >= allocated_.Size()) allocated_.Resize(pageNo + 1);
  // The page's home is made ready before the number counts as taken.
  if (InFile(pageNo)) {
    PrepareFileFor(pageNo);
    page->AllocateBuffer(kPageSize);
    page->PageNo = pageNo;
  } else {
    memory_.AllocatePageNo(page, pageNo);
  }
  allocated_.SetBit(pageNo);
  allocated_count_++;
  highest_page_no_ = std::max(highest_page_no_, pageNo);
}

void TABSTemporaryPageManager::FreePage(int32_t pageNo) {
  bool wasAllocated = allocated_.IsSet(pageNo);
  allocated_.ClearBit(pageNo);  // 10395 for a number outside the array
  if (!wasAllocated) return;
  allocated_count_--;
  if (!InFile(pageNo)) memory_.FreePage(pageNo);
}

void TABSTemporaryPageManager::ReadPage(TABSPage* page) {
  int32_t pageNo = page->PageNo;
  if (!IsAllocated(pageNo)) RaiseABSError(10396, "Page allocation not released");
  if (!InFile(pageNo)) {
    memory_.ReadPage(page);
    return;
  }
  if (!overflow_) RaiseABSError(30482, "Invalid pointer");
  if (!page->OwnsBuffer()) {
    page->LendBuffer(nullptr);
    page->AllocateBuffer(kPageSize);
  }
  overflow_->SetPosition(int64_t{pageNo} * kPageSize);
  ReadExact(*overflow_, page->Buffer(), kPageSize, 10416);
}

void TABSTemporaryPageManager::WritePage(TABSPage* page) {
  int32_t pageNo = page->PageNo;
  if (!IsAllocated(pageNo)) RaiseABSError(10397, "Page allocation not released");
  if (!InFile(pageNo)) {
    memory_.WritePage(page);
    return;
  }
  if (!overflow_) RaiseABSError(30482, "Invalid pointer");
  overflow_->SetPosition(int64_t{pageNo} * kPageSize);
  WriteExact(*overflow_, page->Buffer(), kPageSize, 10417);
}

void TABSTemporaryPageManager::Clear() {
  for (int32_t pageNo = 0; pageNo <= highest_page_no_; ++pageNo) ForgetPage(pageNo);
  allocated_.ClearAll();
  allocated_count_ = 0;
  highest_page_no_ = -1;
  memory_.Clear();
  overflow_.reset();
}

// ---------------------------------------------------------------------------
// TABSTemporaryRecordManager

TABSTemporaryRecordManager::TABSTemporaryRecordManager(uint32_t recordSize, bool inMemory, int32_t writeBatch,
                                                       int32_t growthStep, int64_t availableMemory)
    : TABSBaseRecordManager(recordSize),
      in_memory_(inMemory),
      growth_step_(std::max(growthStep, 1)),
      records_(recordSize, growthStep),
      batch_size_(std::max(writeBatch, 1)) {
  if (recordSize == 0) RaiseABSError(10124, "Invalid record size = 0");
  if (!in_memory_) record_limit_ = AvailableMemoryFigure(availableMemory) / 10 / recordSize;
  batch_ = TABSBuffer(static_cast<size_t>(batch_size_) * recordSize, false);
}

void TABSTemporaryRecordManager::Clear(int32_t) {
  records_.Clear();
  in_memory_count_ = 0;
  batch_fill_ = 0;
  overflow_.reset();
  record_count_ = 0;
  CountChange();
}

bool TABSTemporaryRecordManager::InsertRecord(int32_t, const uint8_t* buffer, TABSRecordID& recordID) {
  try {
    // Once records went to the file, the memory part is closed: record
    // numbers of the file part count from the end of the memory part.
    bool memoryOpen = in_memory_count_ == record_count_;
    if (memoryOpen && in_memory_count_ >= records_.Capacity() && (in_memory_ || records_.Capacity() < record_limit_)) {
      // Room doubles from a few records up to the growth step: most
      // results (a query's rows) are small, and a full step of wide records
      // cleared for each would cost more than the rows themselves.
      const int64_t now = records_.Capacity();
      int64_t capacity = now >= growth_step_ ? now + growth_step_
                                             : std::min<int64_t>(growth_step_, std::max<int64_t>(kFirstRecords, 2 * now));
      if (!in_memory_) capacity = std::min(capacity, record_limit_);
      records_.Grow(capacity);
    }
    if (memoryOpen && in_memory_count_ < records_.Capacity()) {
      std::memcpy(records_.At(in_memory_count_), buffer, record_buffer_size_);
      in_memory_count_++;
    } else {
      if (batch_fill_ >= batch_size_) WriteBatch();
      std::memcpy(batch_.data() + int64_t{batch_fill_} * record_buffer_size_, buffer, record_buffer_size_);
      batch_fill_++;
    }
    recordID = RecordIDOfNumber(record_count_);
    record_count_++;
    CountChange();
    return true;
  } catch (...) {
    return false;
  }
}

void TABSTemporaryRecordManager::WriteBatch() {
  if (batch_fill_ == 0) return;
  if (batch_fill_ > batch_size_)
    RaiseABSError(10126, "Invalid record count = %d. Limit is %d", batch_fill_, batch_size_);
  if (!overflow_) overflow_ = TABSFileStream::CreateTemporary();
  int64_t firstRecord = record_count_ - batch_fill_;
  int64_t offset = (firstRecord - in_memory_count_) * record_buffer_size_;
  if (overflow_->Seek(offset, TABSSeekOrigin::Beginning) != offset)
    RaiseABSError(10128, "Cannot set stream position to %d. Position = %d, Size = %d", offset, overflow_->GetPosition(),
                  overflow_->GetSize());
  int64_t bytes = int64_t{batch_fill_} * record_buffer_size_;
  if (overflow_->Write(batch_.data(), bytes) != bytes) RaiseABSError(10125, "Error writing to stream");
  batch_fill_ = 0;
}

void TABSTemporaryRecordManager::ReadRecord(int64_t number, uint8_t* buffer) {
  if (number < in_memory_count_) {
    std::memcpy(buffer, records_.At(number), record_buffer_size_);
    return;
  }
  try {
    ReadSpilledRecord(number, buffer);
  } catch (const EABSException&) {
    throw;
  } catch (const std::exception&) {
    RaiseABSError(10127, "Error retrieving record");
  }
}

void TABSTemporaryRecordManager::ReadSpilledRecord(int64_t number, uint8_t* buffer) {
  WriteBatch();
  if (!overflow_) RaiseABSError(10127, "Error retrieving record");
  int64_t offset = (number - in_memory_count_) * record_buffer_size_;
  if (overflow_->Seek(offset, TABSSeekOrigin::Beginning) != offset)
    RaiseABSError(10129, "Cannot set stream position to %d. Position = %d, Size = %d", offset, overflow_->GetPosition(),
                  overflow_->GetSize());
  int64_t got = overflow_->Read(buffer, record_buffer_size_);
  if (got != record_buffer_size_)
    RaiseABSError(10130, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                  offset, overflow_->GetSize(), record_buffer_size_, got);
}

bool TABSTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, TABSRecordID) { return false; }

bool TABSTemporaryRecordManager::DeleteRecord(int32_t, TABSRecordID) { return false; }

void TABSTemporaryRecordManager::GetRecord(int32_t, TABSRecordRequest& request) {
  if (record_count_ == 0) {
    request.Result = grEnd;
    return;
  }
  int64_t number = -1;
  TABSGetRecordResult result = grFound;
  if (request.GoToFirst || request.GoToLast) {
    result = MoveFromEdge(request, 0, record_count_ - 1, number);
  } else {
    int64_t current = NumberOfRecordID(request.RecordID);
    switch (request.GetRecordMode) {
      case grmNext:
        if (current + 1 >= record_count_)
          result = grEnd;
        else
          number = current + 1;
        break;
      case grmPrior:
        // From beyond the end (a table emptied and refilled) the step lands on the last record.
        if (current == 0)
          result = grBeginning;
        else
          number = std::min(current - 1, record_count_ - 1);
        break;
      default:
        if (current >= record_count_)
          result = grNotAvailable;
        else
          number = current;
    }
  }
  if (result == grFound && request.RecordBuffer) ReadRecord(number, request.RecordBuffer);  // may raise
  request.Result = result;
  if (result != grFound) return;
  request.RecordID = RecordIDOfNumber(number);
  request.GoToFirst = request.GoToLast = false;
}

int TABSTemporaryRecordManager::CompareRecordIDs(TABSRecordID a, TABSRecordID b) {
  int64_t x = NumberOfRecordID(a), y = NumberOfRecordID(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int64_t TABSTemporaryRecordManager::RecordNumberOf(int32_t, TABSRecordID recordID) {
  int64_t number = NumberOfRecordID(recordID);
  return number < record_count_ ? number + 1 : -1;
}

bool TABSTemporaryRecordManager::GoToRecordNumber(int32_t, int64_t number, TABSRecordID& recordID) {
  recordID = RecordIDOfNumber(number < 2 ? 0 : number - 1);
  return true;
}

int64_t TABSTemporaryRecordManager::PhysicalRecordNumber(int32_t, TABSRecordID recordID) {
  return NumberOfRecordID(recordID) + 1;
}
