#include "engine/pages/ppmd_allocator.h"

void TABSPpmdAllocator::Attach(uint8_t* heap, uint32_t size) {
  base_ = heap;
  units_ = size / kUnitSize;
  std::memset(base_, 0, kSpareBytes);
  Reset();
}

void TABSPpmdAllocator::Reset() {
  std::memset(free_list_, 0, sizeof free_list_);
  lo_unit_ = kSpareBytes + Bytes(kReserveBlocks * 128);
  hi_unit_ = kSpareBytes + Bytes(units_);
  reserve_released_ = false;
}

void TABSPpmdAllocator::InsertNode(uint8_t* block, unsigned index) {
  SetNext(block, free_list_[index]);
  free_list_[index] = RefOf(block);
}

uint8_t* TABSPpmdAllocator::RemoveNode(unsigned index) {
  uint8_t* block = At(free_list_[index]);
  free_list_[index] = Next(block);
  return block;
}

// Keeps the first `newIndex`-class part of a block of class `oldIndex` and
// returns the rest to the free lists: when the rest is not itself a class
// size, as the largest class below it followed by the (1 to 3 unit) remainder.
void TABSPpmdAllocator::SplitBlock(uint8_t* block, unsigned oldIndex, unsigned newIndex) {
  unsigned diff = kIndex2Units[oldIndex] - kIndex2Units[newIndex];
  uint8_t* rest = block + Bytes(kIndex2Units[newIndex]);
  unsigned i = kUnits2Index[diff - 1];
  if (kIndex2Units[i] != diff) {
    InsertNode(rest, --i);
    rest += Bytes(kIndex2Units[i]);
    diff -= kIndex2Units[i];
  }
  InsertNode(rest, kUnits2Index[diff - 1]);
}

// The slow path when neither the class's free list nor the gap can serve.
// The reserve goes onto the largest class's list lowest block first, so that
// the highest is reused first; then a block of a larger class is split (the
// requested class itself was just found empty).
uint8_t* TABSPpmdAllocator::AllocUnitsRare(unsigned index) {
  if (!reserve_released_) {
    reserve_released_ = true;
    uint8_t* block = At(kSpareBytes);
    for (unsigned k = 0; k < kReserveBlocks; ++k, block += Bytes(128)) InsertNode(block, kIndexCount - 1);
  }
  for (unsigned i = index + 1; i < kIndexCount; ++i) {
    if (free_list_[i] != 0) {
      uint8_t* block = RemoveNode(i);
      SplitBlock(block, i, index);
      return block;
    }
  }
  return nullptr;
}

uint8_t* TABSPpmdAllocator::AllocContext() {
  if (hi_unit_ != lo_unit_) {
    hi_unit_ -= kUnitSize;
    return At(hi_unit_);
  }
  return AllocUnits(1);
}

uint8_t* TABSPpmdAllocator::AllocUnits(unsigned nu) {
  const unsigned index = kUnits2Index[nu - 1];
  if (free_list_[index] != 0) return RemoveNode(index);
  const uint32_t bytes = Bytes(kIndex2Units[index]);
  if (hi_unit_ - lo_unit_ >= bytes) {
    uint8_t* block = At(lo_unit_);
    lo_unit_ += bytes;
    return block;
  }
  return AllocUnitsRare(index);
}

uint8_t* TABSPpmdAllocator::ExpandUnits(uint8_t* old, unsigned oldNu) {
  const unsigned i0 = kUnits2Index[oldNu - 1];
  const unsigned i1 = kUnits2Index[oldNu];
  if (i0 == i1) return old;
  uint8_t* block = AllocUnits(oldNu + 1);
  if (block != nullptr) {
    std::memcpy(block, old, Bytes(oldNu));
    InsertNode(old, i0);
  }
  return block;
}

uint8_t* TABSPpmdAllocator::ShrinkUnits(uint8_t* old, unsigned oldNu, unsigned newNu) {
  const unsigned i0 = kUnits2Index[oldNu - 1];
  const unsigned i1 = kUnits2Index[newNu - 1];
  if (i0 == i1) return old;
  if (free_list_[i1] != 0) {
    uint8_t* block = RemoveNode(i1);
    std::memcpy(block, old, Bytes(newNu));
    InsertNode(old, i0);
    return block;
  }
  SplitBlock(old, i0, i1);
  return old;
}
