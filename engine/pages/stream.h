// The engine's byte streams.
//
// TABSStream is the base of every stream the engine reads or writes: memory,
// files, temporary spill streams and compressed BLOB values.  Besides the
// usual read, write, seek and size it carries a lock (for streams shared
// between cursors), the block size used when copying between streams, and an
// optional progress callback that receives a percentage.
//
// Positions may lie beyond the end: a read there answers 0 bytes, a write
// there first fills the gap with zero bytes.  A seek to a negative position
// stops at 0.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/foundation/memory_manager.h"

enum class TABSSeekOrigin { Beginning, Current, End };

class TABSStream {
 public:
  static constexpr int64_t kCopyBlockSize = 102400;

  TABSStream() = default;
  TABSStream(const TABSStream&) = delete;
  TABSStream& operator=(const TABSStream&) = delete;
  virtual ~TABSStream() = default;

  // Reads up to `count` bytes at the position; answers the count read.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes at the position; answers the count written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; answers the new position.
  virtual int64_t Seek(int64_t offset, TABSSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  // Cuts the stream or extends it with zero bytes.
  virtual void SetSize(int64_t size) = 0;
  // A hint that the stream is about to grow to `size` bytes, so that a
  // stream in memory can take its room at once; nothing by default.
  virtual void ExpectSize(int64_t /*size*/) {}

  int64_t GetPosition() { return Seek(0, TABSSeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, TABSSeekOrigin::Beginning); }

  // Copies `count` bytes (all from the start of `source` when count is 0)
  // from the source's position in blocks of the copy block size, reporting
  // progress; answers the count copied, less than asked when the source ends
  // early or this stream takes fewer bytes.
  int64_t CopyFrom(TABSStream& source, int64_t count);

  // The stream's own critical section, re-entrant, for callers that share a
  // stream between threads.  TABSStreamLock holds it for a scope.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

  int64_t CopyBlockSize() const { return copy_block_size_; }
  void SetCopyBlockSize(int64_t size) { copy_block_size_ = size > 0 ? size : kCopyBlockSize; }
  void SetProgress(std::function<void(int percent)> progress) { progress_ = std::move(progress); }

 protected:
  void ReportProgress(int percent) {
    if (progress_) progress_(percent);
  }

 private:
  std::recursive_mutex lock_;
  int64_t copy_block_size_ = kCopyBlockSize;
  std::function<void(int)> progress_;
};

// Holds a stream's lock for the lifetime of the guard.
class TABSStreamLock {
 public:
  explicit TABSStreamLock(TABSStream& stream) : stream_(stream) { stream_.Lock(); }
  ~TABSStreamLock() { stream_.Unlock(); }
  TABSStreamLock(const TABSStreamLock&) = delete;
  TABSStreamLock& operator=(const TABSStreamLock&) = delete;

 private:
  TABSStream& stream_;
};

// A stream over a buffer of the engine memory manager.  The buffer grows
// geometrically (in 4096-byte steps) so that appending costs amortised
// constant time; it is never shrunk except by Clear.
class TABSMemoryStream : public TABSStream {
 public:
  TABSMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  void SetSize(int64_t size) override;

  // Reserves room for `capacity` bytes without changing the size.
  void SetCapacity(int64_t capacity) { Reserve(capacity); }
  void ExpectSize(int64_t size) override { Reserve(size); }
  int64_t Capacity() const { return static_cast<int64_t>(buffer_.size()); }

  // The bytes of the stream (null while nothing was ever stored).
  uint8_t* Memory() { return buffer_.data(); }
  const uint8_t* Memory() const { return buffer_.data(); }
  // Gives the buffer back and empties the stream.
  void Clear();

 private:
  void Reserve(int64_t capacity);

  TABSBuffer buffer_;
  int64_t size_ = 0;
  int64_t position_ = 0;
};
