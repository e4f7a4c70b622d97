// The memory of the PPMd model: one fixed block cut into 12-byte units.
//
// Every object of the model lives in units: a context takes one unit, a list
// of n symbol states (6 bytes each) takes (n + 1) / 2 units.  Blocks are
// handed out in 38 size classes (1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24,
// 28, 32, ..., 128 units), each with a last-in first-out free list.
//
// The lowest 128 x 128 units are a reserve; above it lies the gap, which
// shrinks from both ends: contexts are cut from its top, symbol lists from its
// bottom.  A request that neither its class's free list nor the gap can serve
// first releases the reserve (once per model, as 128 free blocks of 128
// units), then splits a free block of a larger class; when none is left the
// model has run out of memory and starts again.
//
// Which block is reused, and so the symbol at which memory runs out, depends
// on every detail here (class sizes, list order, the reserve): an encoder and
// a decoder must agree on them to restart at the same symbol.  Sizes are
// counted in 12-byte units and 6-byte states whatever the machine's pointer
// size, and every reference is a 32-bit offset (0 = none).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace ppmd_detail {

constexpr unsigned kIndexCount = 38;

// Size classes: steps of 1 unit up to 4, of 2 up to 12, of 3 up to 24, then
// of 4 up to 128.
constexpr std::array<uint8_t, kIndexCount> MakeIndex2Units() {
  std::array<uint8_t, kIndexCount> table{};
  unsigned units = 0, i = 0;
  for (unsigned step = 1; step <= 3; ++step)
    for (int k = 0; k < 4; ++k) table[i++] = static_cast<uint8_t>(units += step);
  while (i < kIndexCount) table[i++] = static_cast<uint8_t>(units += 4);
  return table;
}

// For n + 1 units, the smallest class that holds them.
constexpr std::array<uint8_t, 128> MakeUnits2Index() {
  constexpr std::array<uint8_t, kIndexCount> index2Units = MakeIndex2Units();
  std::array<uint8_t, 128> table{};
  unsigned index = 0;
  for (unsigned n = 0; n < 128; ++n) {
    if (index2Units[index] < n + 1) ++index;
    table[n] = static_cast<uint8_t>(index);
  }
  return table;
}

}  // namespace ppmd_detail

class TABSPpmdAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr unsigned kIndexCount = ppmd_detail::kIndexCount;
  // Bytes needed before the model: one unit that no block uses, so that no
  // block has the reference 0.
  static constexpr uint32_t kSpareBytes = kUnitSize;

  // Takes a block of kSpareBytes + `size` bytes (not owned) and resets it.
  void Attach(uint8_t* heap, uint32_t size);
  // Forgets every block: the gap spans everything above the reserve again.
  void Reset();

  uint8_t* At(uint32_t ref) const { return base_ + ref; }
  uint32_t RefOf(const uint8_t* p) const { return static_cast<uint32_t>(p - base_); }

  // One unit for a context; nullptr when memory is exhausted.
  uint8_t* AllocContext();
  // A block of `nu` units (1 to 128); nullptr when memory is exhausted.
  uint8_t* AllocUnits(unsigned nu);
  // Makes room for one more unit after `oldNu`, moving the block when its
  // size class changes; nullptr when memory is exhausted (the old block stays).
  uint8_t* ExpandUnits(uint8_t* old, unsigned oldNu);
  // Shrinks a block from `oldNu` to `newNu` units, moving it when a block of
  // the smaller class is free.
  uint8_t* ShrinkUnits(uint8_t* old, unsigned oldNu, unsigned newNu);
  void FreeUnits(uint8_t* block, unsigned nu) { InsertNode(block, kUnits2Index[nu - 1]); }

 private:
  static constexpr std::array<uint8_t, kIndexCount> kIndex2Units = ppmd_detail::MakeIndex2Units();
  static constexpr std::array<uint8_t, 128> kUnits2Index = ppmd_detail::MakeUnits2Index();
  static_assert(kIndex2Units[kIndexCount - 1] == 128);
  static constexpr unsigned kReserveBlocks = 128;  // of 128 units each

  static uint32_t Bytes(unsigned units) { return units * kUnitSize; }
  void InsertNode(uint8_t* block, unsigned index);
  uint8_t* RemoveNode(unsigned index);
  void SplitBlock(uint8_t* block, unsigned oldIndex, unsigned newIndex);
  uint8_t* AllocUnitsRare(unsigned index);

  // A free block keeps the reference of the next block of its list at
  // offset 4 (where a context keeps its states, clear of the symbol count).
  static uint32_t Next(const uint8_t* b) {
    uint32_t v;
    std::memcpy(&v, b + 4, 4);
    return v;
  }
  static void SetNext(uint8_t* b, uint32_t v) { std::memcpy(b + 4, &v, 4); }

  uint8_t* base_ = nullptr;  // reference 0; the model starts one unit above
  uint32_t units_ = 0;       // units in the model
  uint32_t lo_unit_ = 0;     // the gap, as references
  uint32_t hi_unit_ = 0;
  bool reserve_released_ = false;
  uint32_t free_list_[kIndexCount] = {};
};
