// The engine's accounted allocator.
//
// Every data-sized buffer of the engine (pages, records, BLOB copies,
// compression and scan buffers) comes from the one process-wide
// TABSMemoryManager.  It keeps a running total of the bytes handed out,
// enforces an optional limit and surrounds each block with guard words so
// that a write past the end of a block is caught when the block is freed:
//
//   offset 0      4 bytes  n, the size asked for
//          4      1 byte   code of the system allocator that gave the block
//                          (low half), alignment padding before the block
//                          (high half)
//          5      4 bytes  head guard 0xACCACCAC
//          9      n bytes  data (the caller's address)
//          9 + n  4 bytes  tail guard 0xACCEACCE
//
// The data starts on a 16-byte boundary (up to 15 bytes of padding go before
// the block), so typed values may be kept in it.  Most code holds its blocks
// through TABSBuffer, which frees them on every path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class TABSMemoryManager {
 public:
  // System allocators a block can come from.  Blocks from 1 MiB on are taken
  // straight from the kernel as anonymous mappings, which come zero-filled
  // and go back to the system at once when freed.
  enum Allocator : uint8_t { HeapAllocator = 0, MappedAllocator = 1, AllocatorCount = 2 };
  static constexpr size_t kMappedThreshold = 1 << 20;
  static constexpr size_t kBlockOverhead = 13;

  TABSMemoryManager() = default;
  TABSMemoryManager(const TABSMemoryManager&) = delete;
  TABSMemoryManager& operator=(const TABSMemoryManager&) = delete;

  // The process-wide instance.
  static TABSMemoryManager& Instance();

  // A new block of n bytes (not cleared).  Errors: 30286 for n = 0, 30004
  // above the limit, 30015 when the system has no memory.
  void* Allocate(uint64_t n);
  // The same with the allocator chosen by the caller (30340 for an unknown one).
  void* Allocate(uint64_t n, uint8_t allocator);
  void* AllocateCleared(uint64_t n);
  // The size of a block; 0 for no address; 30005 when `data` is not a block.
  uint64_t SizeOf(const void* data) const;
  // Frees the block and clears the reference.  30001 when `data` is not a
  // block; 30137 when its tail guard was overwritten (the block is freed first).
  void Free(void*& data);
  // Frees without raising (for destructors); answers false on a damaged block.
  bool FreeNoThrow(void*& data) noexcept;
  // Moves the block into one of `newSize` bytes, keeping min(old, new) bytes,
  // zeroing the added ones when asked.  30002 when `data` is not a block.
  void Reallocate(void*& data, uint64_t newSize, bool clearExtension = false);

  // Free physical memory, capped by the limit when one is set.  The system's
  // figure is read again once it is older than kSystemFigureLifetimeMs.
  int64_t AvailableMemory();
  static constexpr int64_t kSystemFigureLifetimeMs = 500;

  int64_t Limit() const { return limit_.load(); }
  void SetLimit(int64_t limit) { limit_.store(limit); }
  int64_t Allocated() const { return allocated_.load(); }
  // Overruns found by FreeNoThrow, which cannot raise them.
  int64_t SilentOverruns() const { return silent_overruns_.load(); }

 private:
  void* AllocateBlock(uint64_t n, uint8_t allocator, int32_t failureCode, const char* failureFormat);
  void Account(uint64_t n);
  // Returns a block with a sound head guard to its allocator; answers
  // whether its tail guard was intact.
  bool ReleaseBlock(void*& data) noexcept;
  static bool HasHeadGuard(const void* data);

  std::atomic<int64_t> limit_{0};
  std::atomic<int64_t> allocated_{0};
  std::atomic<int64_t> last_available_{0};
  std::atomic<int64_t> system_available_{0};
  std::atomic<int64_t> system_read_at_ms_{0};
  std::atomic<int64_t> silent_overruns_{0};
  std::mutex total_lock_;
};

// Overlap-safe byte copy used on page and record buffers.
void ABSMove(const void* source, void* destination, size_t count);

// One block of the engine memory manager, owned: freed when the owner goes.
class TABSBuffer {
 public:
  TABSBuffer() = default;
  explicit TABSBuffer(size_t size, bool cleared = true);
  TABSBuffer(const TABSBuffer&) = delete;
  TABSBuffer& operator=(const TABSBuffer&) = delete;
  TABSBuffer(TABSBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  TABSBuffer& operator=(TABSBuffer&& other) noexcept;
  ~TABSBuffer() { Reset(); }

  uint8_t* data() { return static_cast<uint8_t*>(data_); }
  const uint8_t* data() const { return static_cast<const uint8_t*>(data_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Changes the size, keeping the bytes that fit; new bytes are zero.
  void Resize(size_t size);
  // Frees the block, raising 30137 if it was overrun.
  void Free();
  void Reset() noexcept;

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};
