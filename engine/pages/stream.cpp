/*
 * The base class builds size queries and block copies out of the virtual Read, Write and Seek,
 * while the memory stream implements these over one growing buffer. In the memory stream size_
 * marks the end of the content and position_ may lie past it. The buffer beyond size_ holds
 * undefined bytes, so Write and SetSize clear a gap before it becomes content.
 */
#include "engine/pages/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

int64_t TABSStream::GetSize() {
  // The size is found by seeking to the end, so the position is saved first and restored
  // afterwards.
  int64_t position = GetPosition();
  int64_t size = Seek(0, TABSSeekOrigin::End);
  Seek(position, TABSSeekOrigin::Beginning);
  return size;
}

int64_t TABSStream::CopyFrom(TABSStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // Covers an empty source as well as a negative count, and keeps the division in the progress
  // report away from 0.
  if (count <= 0) return 0;
  TABSBuffer block(static_cast<size_t>(std::min(copy_block_size_, count)), false);
  int64_t copied = 0;
  while (copied < count) {
    int64_t chunk = std::min<int64_t>(static_cast<int64_t>(block.size()), count - copied);
    int64_t got = source.Read(block.data(), chunk);
    if (got <= 0) break;
    int64_t put = Write(block.data(), got);
    if (put > 0) copied += put;
    // A short write ends the copy, after the bytes that did arrive were counted.
    if (put != got) break;
    ReportProgress(static_cast<int>(copied * 100 / count));
  }
  return copied;
}

int64_t TABSMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, buffer_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

void TABSMemoryStream::Reserve(int64_t capacity) {
  int64_t current = static_cast<int64_t>(buffer_.size());
  if (capacity <= current) return;
  // Growing by at least half keeps repeated appends cheap. With 4096 bytes held and 5000 asked
  // for, half more gives 6144, which is rounded up to 8192.
  int64_t grown = std::max(capacity, current + current / 2);
  grown = (grown + 4095) & ~int64_t{4095};
  // The bytes past the old end are never read before being written or
  // cleared, so the move into the bigger block skips clearing them.
  TABSBuffer bigger(static_cast<size_t>(grown), false);
  if (size_ > 0) std::memcpy(bigger.data(), buffer_.data(), static_cast<size_t>(size_));
  buffer_ = std::move(bigger);
}

int64_t TABSMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || position_ > std::numeric_limits<int64_t>::max() - count) return 0;
  int64_t end = position_ + count;
  // Must come before the buffer's address is taken, because it may replace the block.
  Reserve(end);
  // A write past the end leaves zero bytes in the gap, never stale ones of
  // an earlier, longer content.
  if (position_ > size_) std::memset(buffer_.data() + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(buffer_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

int64_t TABSMemoryStream::Seek(int64_t offset, TABSSeekOrigin origin) {
  int64_t base = origin == TABSSeekOrigin::Beginning ? 0 : origin == TABSSeekOrigin::Current ? position_ : size_;
  // The sum would overflow, so the position stops at the largest value; Write then refuses any
  // bytes there.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)
    position_ = std::numeric_limits<int64_t>::max();
  else
    position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TABSMemoryStream::SetSize(int64_t size) {
  size = std::max<int64_t>(0, size);
  Reserve(size);
  // Bytes past the old end may be left from longer content or from an uncleared block.
  if (size > size_) std::memset(buffer_.data() + size_, 0, static_cast<size_t>(size - size_));
  size_ = size;
  position_ = std::min(position_, size_);
}

void TABSMemoryStream::Clear() {
  buffer_.Reset();
  size_ = 0;
  position_ = 0;
}
