// The memory of the PPMd model: one fixed block, cut into a text area and a
// units area.
//
// The model's contexts and symbol lists live in "units" of 12 bytes: a
// context takes one unit, a list of n symbol states (6 bytes each) takes
// (n + 1) / 2 units.  Blocks are handed out in 38 size classes (1, 2, 3, 4,
// 6, 8, 10, 12, 15, 18, 21, 24, 28, 32, ..., 128 units), each with a LIFO
// free list.  Contexts are taken from the top of the units area downwards,
// symbol lists from its bottom upwards; when the two meet, the free lists are
// glued (adjacent free blocks merged and redistributed), then a larger free
// block is split, and last the units area grows down into the text area.
//
// The text area, below the units, keeps the symbols seen so far; a state
// whose successor is not yet a context points into it.  When the text reaches
// the units, or no block can be found, the model restarts from scratch.
//
// Which block is reused, and so when memory runs out, depends on every detail
// here (class sizes, LIFO order, the gluing pass): an encoder and a decoder
// must agree on them to restart at the same symbol.  Sizes are counted in
// 12-byte units and 6-byte states whatever the machine's pointer size, and
// every reference is a 32-bit offset from the start of the block (0 = none).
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
  // Bytes needed beyond the model size: one unit past the end that the
  // gluing pass reads as "not free".
  static constexpr uint32_t kSpareBytes = kUnitSize;

  // Takes a block of `size` + kSpareBytes bytes (not owned) and resets it.
  void Attach(uint8_t* heap, uint32_t size);
  // Forgets every block: the whole memory is free again, the text empty.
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

  // The text area.  TextPos is the offset of the next symbol to write.
  uint32_t TextPos() const { return text_; }
  // Appends a symbol; answers false when the text has reached the units.
  bool AppendText(uint8_t symbol) {
    base_[text_++] = symbol;
    return text_ < units_start_;
  }
  void RewindText() { --text_; }
  uint8_t TextAt(uint32_t ref) const { return base_[ref]; }

 private:
  static constexpr std::array<uint8_t, kIndexCount> kIndex2Units = ppmd_detail::MakeIndex2Units();
  static constexpr std::array<uint8_t, 128> kUnits2Index = ppmd_detail::MakeUnits2Index();
  static_assert(kIndex2Units[kIndexCount - 1] == 128);

  static uint32_t Bytes(unsigned units) { return units * kUnitSize; }
  void InsertNode(uint8_t* block, unsigned index);
  uint8_t* RemoveNode(unsigned index);
  void SplitBlock(uint8_t* block, unsigned oldIndex, unsigned newIndex);
  void GlueFreeBlocks();
  uint8_t* AllocUnitsRare(unsigned index);

  // A free block's header while it waits in a list or is being glued:
  //   0 stamp (0xFFFF while gluing), 2 size in units, 4 next, 8 previous.
  // A block in use starts with a context's symbol count (at most 256) or a
  // state's symbol and frequency (the frequency never reaches 255), so it can
  // never read as a free stamp.
  static uint16_t Stamp(const uint8_t* b) { return Load16(b); }
  static uint16_t NodeUnits(const uint8_t* b) { return Load16(b + 2); }
  static uint32_t Next(const uint8_t* b) { return Load32(b + 4); }
  static uint32_t Prev(const uint8_t* b) { return Load32(b + 8); }
  static void SetStamp(uint8_t* b, uint16_t v) { Store16(b, v); }
  static void SetNodeUnits(uint8_t* b, uint16_t v) { Store16(b + 2, v); }
  static void SetNext(uint8_t* b, uint32_t v) { Store32(b + 4, v); }
  static void SetPrev(uint8_t* b, uint32_t v) { Store32(b + 8, v); }
  static uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
  static void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
  uint32_t text_ = 0;
  uint32_t units_start_ = 0;
  uint32_t lo_unit_ = 0;
  uint32_t hi_unit_ = 0;
  unsigned glue_count_ = 0;
  uint32_t free_list_[kIndexCount] = {};
};
