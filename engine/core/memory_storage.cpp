#include "engine/core/memory_storage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/core/stream_io.h"
#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/stream.h"

// ---------------------------------------------------------------------------
// TABSRecordArray

TABSRecordArray::TABSRecordArray(uint32_t recordSize, int32_t chunkRecords)
    : record_size_(recordSize), chunk_records_(std::max(chunkRecords, 1)) {}

void TABSRecordArray::Grow(int64_t capacity) {
  while (capacity_ < capacity) {
    int64_t lastStart = chunks_.empty() ? 0 : static_cast<int64_t>(chunks_.size() - 1) * chunk_records_;
    if (!chunks_.empty() && capacity_ - lastStart < chunk_records_) {
      // A chunk cut short by an earlier, capped growth is filled up first.
      int64_t records = std::min(chunk_records_, capacity - lastStart);
      chunks_.back().Resize(static_cast<size_t>(records * record_size_));
      capacity_ = lastStart + records;
      continue;
    }
    int64_t records = std::min(chunk_records_, capacity - capacity_);
    chunks_.emplace_back(static_cast<size_t>(records * record_size_), true);
    capacity_ += records;
  }
}

void TABSRecordArray::Clear() {
  chunks_.clear();
  capacity_ = 0;
}

// ---------------------------------------------------------------------------
// TABSMemoryPageManager

TABSMemoryPageManager::TABSMemoryPageManager() { SetPageGeometry(kPageSize, 0); }

TABSMemoryPageManager::~TABSMemoryPageManager() = default;

void TABSMemoryPageManager::GrowTo(int32_t pageNo) {
  if (pageNo < PageCapacity()) return;
  int64_t target = PageCapacity();
  while (target <= pageNo) target += growth_step_;
  // The new buffers are made first, so that a failure leaves the array as it was.
  std::vector<TABSBuffer> added;
  added.reserve(static_cast<size_t>(target - PageCapacity()));
  for (int64_t i = PageCapacity(); i < target; ++i) added.emplace_back(PageSize(), true);
  allocated_.Resize(static_cast<int32_t>(target));
  buffers_.reserve(static_cast<size_t>(target));
  for (TABSBuffer& buffer : added) buffers_.push_back(std::move(buffer));
}

void TABSMemoryPageManager::AllocatePage(TABSPage* page) {
  int32_t pageNo = allocated_.FirstClearBit();
  if (pageNo < 0) pageNo = highest_page_no_ + 1;
  AllocatePageNo(page, pageNo);
}

void TABSMemoryPageManager::AllocatePageNo(TABSPage* page, int32_t pageNo) {
  if (pageNo < 0) RaiseABSError(20064, "Invalid page number");
  GrowTo(pageNo);
  if (allocated_.IsSet(pageNo)) RaiseABSError(20037, "Page allocation not released");
  allocated_.SetBit(pageNo);
  allocated_count_++;
  highest_page_no_ = std::max(highest_page_no_, pageNo);
  uint8_t* buffer = buffers_[static_cast<size_t>(pageNo)].data();
  std::memset(buffer, 0, PageSize());
  page->PageNo = pageNo;
  page->LendBuffer(buffer);
}

void TABSMemoryPageManager::FreePage(int32_t pageNo) {
  bool wasAllocated = allocated_.IsSet(pageNo);
  allocated_.ClearBit(pageNo);  // 10395 for a number outside the array
  if (wasAllocated) allocated_count_--;
}

void TABSMemoryPageManager::ReadPage(TABSPage* page) {
  if (!IsAllocated(page->PageNo)) RaiseABSError(10392, "Page allocation not released");
  page->LendBuffer(buffers_[static_cast<size_t>(page->PageNo)].data());
}

void TABSMemoryPageManager::WritePage(TABSPage* page) {
  if (!IsAllocated(page->PageNo)) RaiseABSError(10393, "Page allocation not released");
  // A page normally works on the array's buffer; one whose buffer was
  // enlarged (B-tree work) holds a copy that goes back here.
  uint8_t* buffer = buffers_[static_cast<size_t>(page->PageNo)].data();
  if (page->Buffer() != buffer) std::memcpy(buffer, page->Buffer(), PageSize());
}

void TABSMemoryPageManager::ForgetCachedPages() {
  for (int32_t pageNo = 0; pageNo <= highest_page_no_; ++pageNo) ForgetPage(pageNo);
}

void TABSMemoryPageManager::Clear() {
  ForgetCachedPages();
  allocated_.ClearAll();
  allocated_count_ = 0;
  highest_page_no_ = -1;
}

void TABSMemoryPageManager::SaveToStream(TABSStream& stream) {
  WriteItem<int32_t>(stream, PageCapacity(), 10411);
  WriteItem<int32_t>(stream, highest_page_no_, 10411);
  WriteItem<int32_t>(stream, growth_step_, 10411);
  WriteItem<uint16_t>(stream, PageSize(), 10411);
  WriteItem<uint16_t>(stream, PageHeaderSize(), 10411);
  WriteItem<int32_t>(stream, allocated_count_, 10411);
  allocated_.SaveToStream(stream);
  for (const TABSBuffer& buffer : buffers_) WriteExact(stream, buffer.data(), PageSize(), 10411);
}

void TABSMemoryPageManager::LoadFromStream(TABSStream& stream) {
  int64_t position = stream.GetPosition();
  int32_t capacity = ReadItem<int32_t>(stream, 10402);
  int32_t highest = ReadItem<int32_t>(stream, 10402);
  int32_t growthStep = ReadItem<int32_t>(stream, 10402);
  uint16_t pageSize = ReadItem<uint16_t>(stream, 10402);
  uint16_t headerSize = ReadItem<uint16_t>(stream, 10402);
  int32_t allocatedCount = ReadItem<int32_t>(stream, 10402);
  // Counts that no saved manager has mean the stream is not one.
  if (capacity < 0 || highest < -1 || highest >= capacity || growthStep <= 0 || pageSize == 0 ||
      headerSize > pageSize || allocatedCount < 0 || allocatedCount > capacity)
    RaiseReadError(stream, position, 20, 20, 10402);
  TABSBitsArray allocated;
  allocated.LoadFromStream(stream);
  allocated.Resize(capacity);
  // Everything is read before anything is replaced: a stream that ends
  // early leaves the manager as it was.
  std::vector<TABSBuffer> buffers;
  buffers.reserve(static_cast<size_t>(capacity));
  for (int32_t i = 0; i < capacity; ++i) {
    buffers.emplace_back(pageSize, false);
    ReadExact(stream, buffers.back().data(), pageSize, 10412);
  }
  ForgetCachedPages();
  SetPageGeometry(pageSize, headerSize);
  buffers_ = std::move(buffers);
  allocated_ = std::move(allocated);
  allocated_count_ = allocated_.Count();
  highest_page_no_ = highest;
  growth_step_ = growthStep;
}

// ---------------------------------------------------------------------------
// TABSMemoryRecordManager

namespace {

std::array<uint8_t, 256> MakeClearBitsPerByte() {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) table[value] = static_cast<uint8_t>(8 - TABSBitsArray::kBitsPerByte[value]);
  return table;
}

}  // namespace

const std::array<uint8_t, 256> TABSMemoryRecordManager::kClearBitsPerByte = MakeClearBitsPerByte();

TABSMemoryRecordManager::TABSMemoryRecordManager(uint32_t recordSize, int32_t growthStep)
    : TABSBaseRecordManager(recordSize), slots_(recordSize, growthStep), growth_step_(std::max(growthStep, 1)) {
  if (recordSize == 0) RaiseABSError(10011, "Invalid record size = 0");
}

void TABSMemoryRecordManager::Clear(int32_t) {
  slots_.Clear();
  capacity_ = 0;
  free_slots_.Resize(0);
  lowest_slot_ = highest_slot_ = 0;
  record_count_ = 0;
  never_deleted_ = true;
  CountChange();
}

void TABSMemoryRecordManager::Grow() {
  int64_t capacity = int64_t{capacity_} + growth_step_;
  // Slot numbers are the 32-bit part of a RecordID.
  if (capacity > INT32_MAX) throw std::length_error("memory table slots exhausted");
  slots_.Grow(capacity);
  free_slots_.Resize(static_cast<int32_t>(capacity));
  for (int32_t slot = capacity_; slot < capacity; ++slot) free_slots_.SetBit(slot);
  capacity_ = static_cast<int32_t>(capacity);
}

bool TABSMemoryRecordManager::InsertRecord(int32_t, const uint8_t* buffer, TABSRecordID& recordID) {
  try {
    int32_t slot = record_count_ == 0 ? 0 : highest_slot_ + 1;
    if (slot >= capacity_) Grow();
    std::memcpy(slots_.At(slot), buffer, record_buffer_size_);
    free_slots_.ClearBit(slot);
    if (record_count_ == 0) lowest_slot_ = slot;
    highest_slot_ = slot;
    record_count_++;
    CountChange();
    recordID = RecordIDOfSlot(slot);
    return true;
  } catch (...) {
    return false;
  }
}

bool TABSMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* buffer, TABSRecordID recordID) {
  int32_t slot = SlotOf(recordID);
  // A free slot inside the live range holds no record to update.
  if (record_count_ == 0 || slot < lowest_slot_ || slot > highest_slot_ || !IsLive(slot)) return false;
  std::memcpy(slots_.At(slot), buffer, record_buffer_size_);
  CountChange();
  return true;
}

bool TABSMemoryRecordManager::DeleteRecord(int32_t, TABSRecordID recordID) {
  int32_t slot = SlotOf(recordID);
  if (record_count_ == 0 || slot < lowest_slot_ || slot > highest_slot_ || !IsLive(slot)) return false;
  free_slots_.SetBit(slot);
  record_count_--;
  if (record_count_ == 0) {
    lowest_slot_ = highest_slot_ = 0;
  } else {
    if (slot == lowest_slot_) lowest_slot_ = free_slots_.NextClearBit(slot + 1);
    if (slot == highest_slot_) highest_slot_ = free_slots_.PriorClearBit(slot - 1);
  }
  never_deleted_ = false;
  CountChange();
  return true;
}

void TABSMemoryRecordManager::GetRecord(int32_t, TABSRecordRequest& request) {
  if (record_count_ == 0) {
    request.Result = grEnd;
    return;
  }
  int32_t slot = -1;
  TABSGetRecordResult result = grFound;
  if (request.GoToFirst || request.GoToLast) {
    int64_t edge = -1;
    result = MoveFromEdge(request, lowest_slot_, highest_slot_, edge);
    slot = static_cast<int32_t>(edge);
  } else {
    int32_t current = SlotOf(request.RecordID);
    switch (request.GetRecordMode) {
      case grmNext:
        // The next live slot: none beyond the highest one.
        if (current >= highest_slot_) {
          result = grEnd;
        } else {
          slot = current < lowest_slot_ ? lowest_slot_ : free_slots_.NextClearBit(current + 1);
        }
        break;
      case grmPrior:
        if (current <= lowest_slot_) {
          result = grBeginning;
        } else {
          slot = current > highest_slot_ ? highest_slot_ : free_slots_.PriorClearBit(current - 1);
        }
        break;
      default:
        if (current < lowest_slot_ || current > highest_slot_ || !IsLive(current))
          result = grNotAvailable;
        else
          slot = current;
    }
  }
  request.Result = result;
  if (result != grFound) return;
  request.RecordID = RecordIDOfSlot(slot);
  request.GoToFirst = request.GoToLast = false;
  if (request.RecordBuffer) std::memcpy(request.RecordBuffer, slots_.At(slot), record_buffer_size_);
}

int TABSMemoryRecordManager::CompareRecordIDs(TABSRecordID a, TABSRecordID b) {
  int32_t x = SlotOf(a), y = SlotOf(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int64_t TABSMemoryRecordManager::RecordNumberOf(int32_t, TABSRecordID recordID) {
  if (record_count_ == 0) return -1;
  if (record_count_ == 1 || highest_slot_ == lowest_slot_) return 1;
  // The slot's place in the live range, scaled to the record count: the
  // lowest live slot is record 1 and the highest is the last record.
  double share = double(SlotOf(recordID) - lowest_slot_) / double(highest_slot_ - lowest_slot_);
  int64_t estimate = std::llround(share * double(record_count_ - 1)) + 1;
  return std::clamp<int64_t>(estimate, 1, record_count_);
}

int64_t TABSMemoryRecordManager::LiveSlotsUpTo(int32_t slot) const {
  slot = std::min(slot, capacity_ - 1);
  if (slot < 0) return 0;
  const uint8_t* bytes = free_slots_.Bytes();
  int32_t bits = slot + 1;
  int32_t fullBytes = bits >> 3;
  int64_t live = 0;
  int32_t i = 0;
  // Whole words first (64 slots each), then the bytes through the table.
  for (; i + 8 <= fullBytes; i += 8) live += 64 - std::popcount(LoadLE<uint64_t>(bytes + i));
  for (; i < fullBytes; ++i) live += kClearBitsPerByte[bytes[i]];
  if (int32_t rest = bits & 7) {
    // The bits after the slot are counted as free.
    uint8_t outside = static_cast<uint8_t>(0xFFu << rest);
    live += kClearBitsPerByte[bytes[fullBytes] | outside];
  }
  return live;
}

int32_t TABSMemoryRecordManager::SlotOfNumber(int64_t number) const {
  if (number < 1 || number > record_count_) return -1;
  if (never_deleted_) return static_cast<int32_t>(number - 1);
  const uint8_t* bytes = free_slots_.Bytes();
  int32_t byteCount = free_slots_.ByteCount();
  int64_t live = 0;
  int32_t i = 0;
  for (; i + 8 <= byteCount; i += 8) {
    int32_t inWord = 64 - std::popcount(LoadLE<uint64_t>(bytes + i));
    if (live + inWord >= number) break;
    live += inWord;
  }
  for (; i < byteCount; ++i) {
    int32_t inByte = kClearBitsPerByte[bytes[i]];
    if (live + inByte < number) {
      live += inByte;
      continue;
    }
    for (int32_t bit = 0; bit < 8; ++bit)
      if (!((bytes[i] >> bit) & 1) && ++live == number) return i * 8 + bit;
  }
  return -1;
}

bool TABSMemoryRecordManager::GoToRecordNumber(int32_t, int64_t number, TABSRecordID& recordID) {
  int32_t slot = SlotOfNumber(std::max<int64_t>(number, 1));
  if (slot < 0) return false;
  recordID = RecordIDOfSlot(slot);
  return true;
}

int64_t TABSMemoryRecordManager::PhysicalRecordNumber(int32_t, TABSRecordID recordID) {
  int32_t slot = SlotOf(recordID);
  if (slot < 0) return -1;
  if (never_deleted_) return int64_t{slot} + 1;
  return LiveSlotsUpTo(slot);
}
