#include "engine/foundation/memory_manager.h"

#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "engine/foundation/errors.h"

namespace {

constexpr uint32_t kHeadGuard = 0xACCACCAC;
constexpr uint32_t kTailGuard = 0xACCEACCE;
constexpr size_t kHeader = 9;
constexpr size_t kAlignment = 16;

uint8_t* BlockOf(const void* data) { return static_cast<uint8_t*>(const_cast<void*>(data)) - kHeader; }

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Free physical memory as the kernel estimates it for new work.
int64_t SystemAvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t value = 0;
  std::string unit;
  while (meminfo >> key >> value) {
    std::getline(meminfo, unit);
    if (key == "MemAvailable:") return value * 1024;
  }
  return 256LL << 20;  // no /proc: assume a modest machine
}

}  // namespace

TABSMemoryManager& TABSMemoryManager::Instance() {
  // Never destroyed: engine objects that live until the process ends (the
  // "TEMP" and "MEMORY" databases among them) give their blocks back while
  // static objects are being destroyed, in whatever order.
  static TABSMemoryManager* const manager = new TABSMemoryManager;
  return *manager;
}

bool TABSMemoryManager::HasHeadGuard(const void* data) { return Load32(BlockOf(data) + 5) == kHeadGuard; }

void TABSMemoryManager::Account(uint64_t n) {
  int64_t limit = limit_.load();
  if (limit <= 0) {
    allocated_ += static_cast<int64_t>(n);
    return;
  }
  // With a limit, the test and the update form one step, so that concurrent
  // allocations cannot pass the limit together.
  std::lock_guard<std::mutex> guard(total_lock_);
  if (limit > 0 && allocated_.load() + static_cast<int64_t>(n) > limit)
    RaiseABSError(30004, "Memory limit exceeded (Limit = %d bytes)", limit);
  allocated_ += static_cast<int64_t>(n);
}

void* TABSMemoryManager::Allocate(uint64_t n) {
  return Allocate(n, n >= kMappedThreshold ? MappedAllocator : HeapAllocator);
}

void* TABSMemoryManager::Allocate(uint64_t n, uint8_t allocator) {
  return AllocateBlock(n, allocator, 30015, "GetMem error: %s");
}

void* TABSMemoryManager::AllocateBlock(uint64_t n, uint8_t allocator, int32_t failureCode, const char* failureFormat) {
  if (n == 0) RaiseABSError(30286, "Cannot allocate 0 bytes");
  if (allocator >= AllocatorCount) RaiseABSError(30340, "Unknown GetMem method type: %d", allocator);
  if (n > UINT32_MAX - kBlockOverhead)
    RaiseABSError(failureCode, failureFormat, std::string("Out of memory: block of ") + std::to_string(n) + " bytes");
  Account(n);
  size_t total = static_cast<size_t>(n) + kBlockOverhead + kAlignment - 1;
  uint8_t* raw = nullptr;
  if (allocator == MappedAllocator) {
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    raw = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  } else {
    raw = static_cast<uint8_t*>(std::malloc(total));
  }
  if (!raw) {
    int error = errno;
    allocated_ -= static_cast<int64_t>(n);
    RaiseABSError(failureCode, failureFormat, std::string(std::strerror(error)));
  }
  // The data starts on a 16-byte boundary, so that callers may keep typed
  // values in it; the padding before the block is noted in the upper half of
  // the allocator byte.
  uintptr_t data = (reinterpret_cast<uintptr_t>(raw) + kHeader + kAlignment - 1) & ~uintptr_t{kAlignment - 1};
  uint8_t* block = reinterpret_cast<uint8_t*>(data) - kHeader;
  uint8_t padding = static_cast<uint8_t>(block - raw);
  Store32(block, static_cast<uint32_t>(n));
  block[4] = static_cast<uint8_t>(allocator | (padding << 4));
  Store32(block + 5, kHeadGuard);
  Store32(block + kHeader + n, kTailGuard);
  return block + kHeader;
}

void* TABSMemoryManager::AllocateCleared(uint64_t n) {
  void* data = Allocate(n);
  // Fresh mappings are already zero.
  if ((static_cast<uint8_t*>(data)[-5] & 0x0F) != MappedAllocator) std::memset(data, 0, n);
  return data;
}

uint64_t TABSMemoryManager::SizeOf(const void* data) const {
  if (!data) return 0;
  if (!HasHeadGuard(data)) RaiseABSError(30005, "Invalid pointer");
  return Load32(BlockOf(data));
}

bool TABSMemoryManager::ReleaseBlock(void*& data) noexcept {
  uint8_t* block = BlockOf(data);
  uint32_t n = Load32(block);
  bool intact = Load32(block + kHeader + n) == kTailGuard;
  allocated_ -= n;
  uint8_t* raw = block - (block[4] >> 4);
  if ((block[4] & 0x0F) == MappedAllocator)
    munmap(raw, n + kBlockOverhead + kAlignment - 1);
  else
    std::free(raw);
  data = nullptr;
  return intact;
}

bool TABSMemoryManager::FreeNoThrow(void*& data) noexcept {
  if (!data) return true;
  if (HasHeadGuard(data) && ReleaseBlock(data)) return true;
  ++silent_overruns_;
  return false;
}

void TABSMemoryManager::Free(void*& data) {
  if (!data) return;
  if (!HasHeadGuard(data)) RaiseABSError(30001, "Invalid pointer");
  // The block goes back to the system before the overrun is reported.
  if (!ReleaseBlock(data)) RaiseABSError(30137, "Memory overrun detected");
}

void TABSMemoryManager::Reallocate(void*& data, uint64_t newSize, bool clearExtension) {
  if (!data) {
    data = clearExtension ? AllocateCleared(newSize) : Allocate(newSize);
    return;
  }
  if (!HasHeadGuard(data)) RaiseABSError(30002, "Invalid pointer");
  uint64_t oldSize = Load32(BlockOf(data));
  void* fresh = AllocateBlock(newSize, newSize >= kMappedThreshold ? MappedAllocator : HeapAllocator, 30014,
                              "ReallocMem error: %s");
  std::memcpy(fresh, data, oldSize < newSize ? oldSize : newSize);
  if (clearExtension && newSize > oldSize) std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, newSize - oldSize);
  Free(data);
  data = fresh;
}

int64_t TABSMemoryManager::AvailableMemory() {
  // Every page manager asks when it is made (a table's temporary pages, a
  // query's result): reading /proc each time cost tens of microseconds per
  // table opened, while the figure is an estimate that moves slowly.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t available = system_available_.load();
  if (available <= 0 || now - system_read_at_ms_.load() >= kSystemFigureLifetimeMs) {
    available = SystemAvailableMemory();
    system_available_ = available;
    system_read_at_ms_ = now;
  }
  int64_t limit = limit_.load();
  if (limit > 0 && limit < available) available = limit;
  last_available_ = available;
  return available;
}

void ABSMove(const void* source, void* destination, size_t count) { std::memmove(destination, source, count); }

TABSBuffer::TABSBuffer(size_t size, bool cleared) : size_(size) {
  if (size > 0)
    data_ = cleared ? TABSMemoryManager::Instance().AllocateCleared(size) : TABSMemoryManager::Instance().Allocate(size);
}

TABSBuffer& TABSBuffer::operator=(TABSBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void TABSBuffer::Resize(size_t size) {
  if (size == size_) return;
  if (size == 0) {
    Free();
    return;
  }
  TABSMemoryManager::Instance().Reallocate(data_, size, true);
  size_ = size;
}

void TABSBuffer::Free() {
  size_ = 0;
  TABSMemoryManager::Instance().Free(data_);
}

void TABSBuffer::Reset() noexcept {
  size_ = 0;
  TABSMemoryManager::Instance().FreeNoThrow(data_);
}
