#include "engine/pages/ppmd_allocator.h"

namespace {

constexpr uint16_t kFreeStamp = 0xFFFF;

}  // namespace

void TABSPpmdAllocator::Attach(uint8_t* heap, uint32_t size) {
  base_ = heap;
  size_ = size;
  Reset();
}

void TABSPpmdAllocator::Reset() {
  std::memset(free_list_, 0, sizeof free_list_);
  // Seven eighths of the memory, in whole units, at the top for the units;
  // the rest at the bottom for the text.
  const uint32_t unitsBytes = kUnitSize * (size_ / 8 / kUnitSize * 7);
  text_ = 0;
  hi_unit_ = size_;
  lo_unit_ = units_start_ = size_ - unitsBytes;
  glue_count_ = 0;
  // The unit past the end reads as a block in use, so that gluing stops there.
  SetStamp(base_ + size_, 0);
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

// Merges physically adjacent free blocks.  Every free block is moved from its
// list onto one ring (each new block right after the head, so the ring holds
// the lists from the last class back to the first, each list reversed), marked
// with the free stamp; then, walking the ring from the head, each block
// swallows the free blocks that follow it in memory (up to 65535 units); last
// the ring is emptied from the head, each block cut into 128-unit pieces and
// a class-sized rest.  The ring's head is the spare unit past the end.
void TABSPpmdAllocator::GlueFreeBlocks() {
  const uint32_t head = size_;
  uint8_t* headBlock = At(head);
  if (lo_unit_ != hi_unit_) SetStamp(At(lo_unit_), 0);  // the unused gap is not free
  SetNext(headBlock, head);
  SetPrev(headBlock, head);
  for (unsigned i = 0; i < kIndexCount; ++i) {
    while (free_list_[i] != 0) {
      uint8_t* block = RemoveNode(i);
      const uint32_t ref = RefOf(block);
      const uint32_t after = Next(headBlock);
      SetPrev(block, head);
      SetNext(block, after);
      SetPrev(At(after), ref);
      SetNext(headBlock, ref);
      SetStamp(block, kFreeStamp);
      SetNodeUnits(block, kIndex2Units[i]);
    }
  }
  for (uint32_t ref = Next(headBlock); ref != head; ref = Next(At(ref))) {
    uint8_t* block = At(ref);
    for (;;) {
      uint8_t* neighbour = block + Bytes(NodeUnits(block));
      if (Stamp(neighbour) != kFreeStamp || NodeUnits(block) + NodeUnits(neighbour) >= 0x10000) break;
      SetNext(At(Prev(neighbour)), Next(neighbour));  // unlink the neighbour
      SetPrev(At(Next(neighbour)), Prev(neighbour));
      SetNodeUnits(block, static_cast<uint16_t>(NodeUnits(block) + NodeUnits(neighbour)));
    }
  }
  for (uint32_t ref = Next(headBlock); ref != head; ref = Next(headBlock)) {
    uint8_t* block = At(ref);
    SetNext(headBlock, Next(block));
    SetPrev(At(Next(block)), head);
    unsigned units = NodeUnits(block);
    for (; units > 128; units -= 128, block += Bytes(128)) InsertNode(block, kIndexCount - 1);
    unsigned i = kUnits2Index[units - 1];
    if (kIndex2Units[i] != units) {
      const unsigned rest = units - kIndex2Units[--i];
      InsertNode(block + Bytes(units - rest), rest - 1);
    }
    InsertNode(block, i);
  }
}

// The slow path when neither the free list of the class nor the gap between
// the two ends can serve: glue once every 255 failures, then split a larger
// free block, then take the units from the top of the text area.
uint8_t* TABSPpmdAllocator::AllocUnitsRare(unsigned index) {
  if (glue_count_ == 0) {
    glue_count_ = 255;
    GlueFreeBlocks();
    if (free_list_[index] != 0) return RemoveNode(index);
  }
  unsigned i = index;
  do {
    if (++i == kIndexCount) {
      --glue_count_;
      const uint32_t bytes = Bytes(kIndex2Units[index]);
      if (units_start_ - text_ > bytes) {
        units_start_ -= bytes;
        return At(units_start_);
      }
      return nullptr;
    }
  } while (free_list_[i] == 0);
  uint8_t* block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

uint8_t* TABSPpmdAllocator::AllocContext() {
  if (hi_unit_ != lo_unit_) {
    hi_unit_ -= kUnitSize;
    return At(hi_unit_);
  }
  if (free_list_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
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
