#include "engine/pages/ppmd.h"

#include <mutex>
#include <new>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/errors.h"
#include "engine/pages/ppmd_model.h"

namespace {

constexpr TABSPpmdParameters kLevels[9] = {{2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};
constexpr unsigned kVariantG = 6;  // the variant letter counted from A = 0
constexpr size_t kWordSize = 4;

// The model and its memory, shared by the process.  The memory stays while
// the buffers ask for the same size, because a model of up to 100 MiB costs
// more to map than a small buffer costs to code.
class TABSPpmdWorkspace {
 public:
  static TABSPpmdWorkspace& Instance() {
    static TABSPpmdWorkspace workspace;
    return workspace;
  }

  // Locks the workspace for one buffer and starts a fresh model of `order`
  // over a memory of `memoryMiB`.  Raises the memory manager's errors.
  class TUse {
   public:
    TUse(TABSPpmdWorkspace& workspace, const TABSPpmdParameters& parameters)
        : workspace_(workspace), guard_(workspace.lock_) {
      const uint32_t size = parameters.memoryMiB << 20;
      if (workspace_.memory_size_ != size) {
        workspace_.memory_.Reset();
        workspace_.memory_size_ = 0;
        workspace_.memory_ = TABSBuffer(size + TABSPpmdAllocator::kSpareBytes, false);
        workspace_.memory_size_ = size;
      }
      workspace_.model_.Start(workspace_.memory_.data(), size, static_cast<int>(parameters.order));
    }
    TABSPpmdModel& model() { return workspace_.model_; }

   private:
    TABSPpmdWorkspace& workspace_;
    std::lock_guard<std::mutex> guard_;
  };

 private:
  // The memory manager is created first so that it outlives the kept memory.
  TABSPpmdWorkspace() { TABSMemoryManager::Instance(); }

  std::mutex lock_;
  TABSBuffer memory_;
  uint32_t memory_size_ = 0;
  TABSPpmdModel model_;
};

}  // namespace

bool PpmdLevelParameters(uint8_t level, TABSPpmdParameters& parameters) {
  if (level < 1 || level > 9) return false;
  parameters = kLevels[level - 1];
  return true;
}

uint32_t PpmdParameterWord(const TABSPpmdParameters& parameters) {
  return (parameters.order - 1) | ((parameters.memoryMiB - 1) << 4) | (kVariantG << 12);
}

// Orders below 2 are outside the variant's range (the field could say 1).
bool PpmdParseParameterWord(uint32_t word, TABSPpmdParameters& parameters) {
  if (((word >> 12) & 0xF) != kVariantG) return false;
  parameters.order = (word & 0xF) + 1;
  parameters.memoryMiB = ((word >> 4) & 0xFF) + 1;
  return parameters.order >= static_cast<unsigned>(TABSPpmdModel::kMinOrder);
}

bool PpmdCompressBuffer(uint8_t level, const void* in, size_t inSize, TABSBuffer& out, size_t& outSize) {
  outSize = 0;
  TABSPpmdParameters parameters;
  if (!PpmdLevelParameters(level, parameters) || (in == nullptr && inSize > 0)) return false;
  try {
    const size_t capacity = inSize + inSize / 20 + 50;
    TABSBuffer buffer(capacity, false);
    StoreLE<uint32_t>(buffer.data(), PpmdParameterWord(parameters));
    TABSPpmdRangeEncoder coder(buffer.data() + kWordSize, capacity - kWordSize);
    {
      TABSPpmdWorkspace::TUse use(TABSPpmdWorkspace::Instance(), parameters);
      TABSPpmdModel& model = use.model();
      const uint8_t* bytes = static_cast<const uint8_t*>(in);
      for (size_t i = 0; i < inSize; ++i) {
        if (!model.Encode(coder, bytes[i])) return false;
        if ((i & 0xFFF) == 0 && coder.overflowed()) return false;  // it will not fit: stop early
      }
      // The end marker lets a reader that does not know the size stop.
      if (!model.Encode(coder, TABSPpmdModel::kEndOfData)) return false;
    }
    coder.Flush();
    if (coder.overflowed()) return false;
    outSize = kWordSize + coder.size();
    out = std::move(buffer);
    return true;
  } catch (const EABSException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Decodes exactly `expectedSize` bytes, so the work is bounded whatever the
// input; an end marker before that, a coded value that fits no symbol, or a
// read past the input means the buffer is damaged.
bool PpmdDecompressBuffer(const void* in, size_t inSize, TABSBuffer& out, size_t& outSize, int64_t expectedSize) {
  outSize = 0;
  TABSPpmdParameters parameters;
  if (in == nullptr || inSize < kWordSize || expectedSize < 0) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(in);
  if (!PpmdParseParameterWord(LoadLE<uint32_t>(bytes), parameters)) return false;
  try {
    const size_t size = static_cast<size_t>(expectedSize);
    TABSBuffer buffer(size, false);
    if (size > 0) {
      TABSPpmdWorkspace::TUse use(TABSPpmdWorkspace::Instance(), parameters);
      TABSPpmdModel& model = use.model();
      TABSPpmdRangeDecoder coder(bytes + kWordSize, inSize - kWordSize);
      uint8_t* data = buffer.data();
      for (size_t i = 0; i < size; ++i) {
        const int symbol = model.Decode(coder);
        if (symbol < 0 || coder.overrun()) return false;
        data[i] = static_cast<uint8_t>(symbol);
      }
    }
    out = std::move(buffer);
    outSize = size;
    return true;
  } catch (const EABSException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
