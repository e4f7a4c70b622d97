#include "engine/pages/compressed_blob_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/crc32.h"
#include "engine/foundation/errors.h"

namespace {

constexpr int64_t kHeaderSize = TABSBlobBlockHeader::kSize;

}  // namespace

void TABSBlobBlockHeader::Store(uint8_t* bytes) const {
  StoreLE<uint32_t>(bytes, compressedSize);
  StoreLE<uint32_t>(bytes + 4, uncompressedSize);
  StoreLE<uint32_t>(bytes + 8, crc32);
  StoreLE<uint64_t>(bytes + 12, distance);
}

TABSBlobBlockHeader TABSBlobBlockHeader::Load(const uint8_t* bytes) {
  TABSBlobBlockHeader header;
  header.compressedSize = LoadLE<uint32_t>(bytes);
  header.uncompressedSize = LoadLE<uint32_t>(bytes + 4);
  header.crc32 = LoadLE<uint32_t>(bytes + 8);
  header.distance = LoadLE<uint64_t>(bytes + 12);
  return header;
}

int32_t TABSCompressedBLOBStream::DefaultBlockSize(uint8_t level) {
  if (level == 0) return 102400;
  if (level <= 3) return 524288;
  if (level <= 6) return 1048576;
  return 1572864;
}

TABSCompressedBLOBStream::TABSCompressedBLOBStream(TABSStream& workStream, bool tolerant, bool isNew,
                                                   const TABSCompressedBLOBParams& params)
    : TABSCompressedBLOBStream(nullptr, workStream, tolerant, isNew, params) {}

TABSCompressedBLOBStream::TABSCompressedBLOBStream(std::unique_ptr<TABSStream> workStream, bool tolerant, bool isNew,
                                                   const TABSCompressedBLOBParams& params)
    : TABSCompressedBLOBStream(std::move(workStream), *workStream, tolerant, isNew, params) {}

TABSCompressedBLOBStream::TABSCompressedBLOBStream(std::unique_ptr<TABSStream>&& owned, TABSStream& workStream,
                                                   bool tolerant, bool isNew, const TABSCompressedBLOBParams& params)
    : owned_work_(std::move(owned)),
      work_(workStream),
      tolerant_(tolerant),
      algorithm_(params.compressionAlgorithm),
      level_(params.compressionMode),
      // A damaged definition may give no block size; the position of a byte
      // in its block needs one, for existing values as for new ones.
      block_size_(params.blockSize > 0 ? params.blockSize : DefaultBlockSize(params.compressionMode)),
      start_(params.startPosition) {
  SeekWork(start_, 10103);
  if (isNew) return;
  if (!Plain()) {
    LoadBlockHeaders(params.blockCount);
    return;
  }
  int64_t available = work_.GetSize() - start_;
  if (available < params.uncompressedSize && !tolerant_)
    RaiseABSError(10081, "Stream size = %d too small. Should be at least = %d", work_.GetSize(),
                  start_ + params.uncompressedSize);
  size_ = std::max<int64_t>(0, std::min(available, params.uncompressedSize));
}

void TABSCompressedBLOBStream::SeekWork(int64_t position, int32_t errorCode, bool withinStream) {
  if ((withinStream && position > work_.GetSize()) || work_.Seek(position, TABSSeekOrigin::Beginning) != position)
    RaiseABSError(errorCode, "Cannot set stream position to %d. Position = %d, Size = %d", position,
                  work_.GetPosition(), work_.GetSize());
}

void TABSCompressedBLOBStream::LoadBlockHeaders(int32_t blockCount) {
  int64_t position = start_;
  for (int32_t i = 0; i < blockCount; ++i) {
    int64_t workSize = work_.GetSize();
    uint8_t bytes[kHeaderSize];
    if (workSize - position < kHeaderSize || work_.Read(bytes, kHeaderSize) != kHeaderSize) {
      if (tolerant_) return;  // the blocks read so far are the value
      // A start position near the top of the range must not overflow the message.
      int64_t needed = position > INT64_MAX - kHeaderSize ? INT64_MAX : position + kHeaderSize;
      RaiseABSError(10082, "Stream size = %d too small. Should be at least = %d", workSize, needed);
    }
    TABSBlobBlockHeader header = TABSBlobBlockHeader::Load(bytes);
    blocks_.push_back({header, position});
    size_ += header.uncompressedSize;
    // A distance shorter than a header would make the chain stand still or
    // run backwards (no stored value has one); such a chain, like one that
    // leads past the largest position, cannot be followed.
    bool forward = header.distance >= uint64_t(kHeaderSize) &&
                   header.distance <= uint64_t(std::numeric_limits<int64_t>::max() - position);
    int64_t next = forward ? position + static_cast<int64_t>(header.distance) : -1;
    if (!forward || work_.Seek(next, TABSSeekOrigin::Beginning) != next)
      RaiseABSError(10083, "Cannot set stream position to %d. Position = %d, Size = %d",
                    static_cast<uint64_t>(position) + header.distance, work_.GetPosition(), workSize);
    position = next;
  }
}

int64_t TABSCompressedBLOBStream::EndOfBlocks() const {
  if (blocks_.empty()) return start_;
  return blocks_.back().position + static_cast<int64_t>(blocks_.back().header.distance);
}

int64_t TABSCompressedBLOBStream::CompressedSize() const {
  if (Plain()) return size_;
  int64_t total = 0;
  for (const TBlock& block : blocks_) total += block.header.compressedSize;
  return total;
}

int64_t TABSCompressedBLOBStream::StoredSize() const {
  if (Plain()) return size_;
  int64_t total = 0;
  for (const TBlock& block : blocks_) total += kHeaderSize + block.header.compressedSize;
  return total;
}

double TABSCompressedBLOBStream::CompressionRatio() const {
  if (size_ <= 0) return 0;
  return (1.0 - static_cast<double>(CompressedSize()) / static_cast<double>(size_)) * 100.0;
}

void TABSCompressedBLOBStream::KeepBlock(size_t index, TABSBuffer content) {
  cached_ = std::move(content);
  cached_index_ = index;
}

void TABSCompressedBLOBStream::ForgetBlock() {
  cached_.Reset();
  cached_index_ = SIZE_MAX;
}

const uint8_t* TABSCompressedBLOBStream::LoadBlock(size_t index) {
  if (cached_index_ == index) return cached_.data();
  const TBlock& block = blocks_[index];
  const TABSBlobBlockHeader& header = block.header;
  int64_t dataPosition = block.position + kHeaderSize;
  SeekWork(dataPosition, 10091);
  // The bytes present are counted before any are read, so that a damaged
  // compressed size cannot make the stream take a buffer for bytes that
  // are not there.
  int64_t workSize = work_.GetSize();
  int64_t available = std::max<int64_t>(0, workSize - dataPosition);
  TABSBuffer packed;
  int64_t got = available;
  if (available >= header.compressedSize) {
    packed = TABSBuffer(header.compressedSize, false);
    got = work_.Read(packed.data(), header.compressedSize);
  }
  if (got != header.compressedSize)
    RaiseABSError(10086, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                  dataPosition, workSize, header.compressedSize, got);

  // The header's size bounds the output: a block never holds more, so
  // decompression stops as soon as it would (a block is never empty, so a
  // size of 0 bounds it at one byte, which then fails the size check).
  TABSBuffer content;
  size_t contentSize = 0;
  if (!ABSDecompressBuffer(algorithm_, packed.data(), header.compressedSize, content, contentSize,
                           std::max<int64_t>(header.uncompressedSize, 1)))
    RaiseABSError(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d", algorithm_,
                  header.compressedSize, header.uncompressedSize);
  if (contentSize != header.uncompressedSize)
    RaiseABSError(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d", contentSize,
                  header.uncompressedSize);
  uint32_t crc = ABSCrc32(content.data(), contentSize);
  if (crc != header.crc32)
    RaiseABSError(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", crc, header.crc32);
  KeepBlock(index, std::move(content));
  return cached_.data();
}

TABSCompressedBLOBStream::TBlock TABSCompressedBLOBStream::CompressBlock(const uint8_t* data, int64_t count,
                                                                         int64_t position, TABSBuffer& packed) {
  TBlock block{};
  block.position = position;
  block.header.uncompressedSize = static_cast<uint32_t>(count);
  block.header.crc32 = ABSCrc32(data, static_cast<size_t>(count));
  size_t packedSize = 0;
  if (!ABSCompressBuffer(algorithm_, level_, data, static_cast<size_t>(count), packed, packedSize) ||
      packedSize > UINT32_MAX)
    RaiseABSError(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d", algorithm_,
                  level_, count, packedSize);
  block.header.compressedSize = static_cast<uint32_t>(packedSize);
  block.header.distance = kHeaderSize + packedSize;
  return block;
}

void TABSCompressedBLOBStream::AppendBlock(const uint8_t* data, int64_t count) {
  // A damaged last header can lead past the end of the work stream; a block
  // written there would leave a gap of any size in front of it.
  SeekWork(EndOfBlocks(), 10099, true);
  TABSBuffer packed;
  TBlock block = CompressBlock(data, count, EndOfBlocks(), packed);
  uint8_t header[kHeaderSize];
  block.header.Store(header);
  if (work_.Write(header, kHeaderSize) != kHeaderSize) RaiseABSError(10095, "Error writing to stream");
  int64_t packedSize = block.header.compressedSize;
  if (work_.Write(packed.data(), packedSize) != packedSize) RaiseABSError(10096, "Error writing to stream");
  blocks_.push_back(block);
}

TABSCompressedBLOBStream::TBlock TABSCompressedBLOBStream::RewriteBlock(const uint8_t* data, int64_t count,
                                                                        int64_t position) {
  TABSBuffer packed;
  TBlock block = CompressBlock(data, count, position, packed);
  SeekWork(position, 10102);
  uint8_t header[kHeaderSize];
  block.header.Store(header);
  int64_t written = work_.Write(header, kHeaderSize);
  if (written != kHeaderSize)
    RaiseABSError(10100, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                  position, work_.GetSize(), kHeaderSize, written);
  int64_t packedSize = block.header.compressedSize;
  written = work_.Write(packed.data(), packedSize);
  if (written != packedSize)
    RaiseABSError(10101, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                  position + kHeaderSize, work_.GetSize(), packedSize, written);
  // A block that shrank leaves bytes of its old form behind; the value ends
  // the work stream, so they go.
  int64_t end = position + static_cast<int64_t>(block.header.distance);
  if (work_.GetSize() > end) work_.SetSize(end);
  if (work_.GetSize() != end) RaiseABSError(10093, "Invalid stream size = %d. Should be = %d", work_.GetSize(), end);
  return block;
}

void TABSCompressedBLOBStream::AppendBytes(const uint8_t* data, int64_t count) {
  // Fill up a partly filled last block first, in place.
  if (count > 0 && !blocks_.empty() && blocks_.back().header.uncompressedSize < uint32_t(block_size_)) {
    size_t last = blocks_.size() - 1;
    int64_t held = blocks_.back().header.uncompressedSize;
    int64_t taken = std::min<int64_t>(block_size_ - held, count);
    const uint8_t* content = LoadBlock(last);
    TABSBuffer filled(static_cast<size_t>(held + taken), false);
    std::memcpy(filled.data(), content, static_cast<size_t>(held));
    std::memcpy(filled.data() + held, data, static_cast<size_t>(taken));
    ForgetBlock();
    blocks_[last] = RewriteBlock(filled.data(), held + taken, blocks_[last].position);
    size_ += taken;
    if (held + taken < block_size_) KeepBlock(last, std::move(filled));
    data += taken;
    count -= taken;
  }
  // Then whole blocks, the last one possibly partial.
  while (count > 0) {
    int64_t piece = std::min<int64_t>(block_size_, count);
    AppendBlock(data, piece);
    size_ += piece;
    if (piece < block_size_) {
      // Kept so that the next append fills it up without decompressing it.
      TABSBuffer content(static_cast<size_t>(piece), false);
      std::memcpy(content.data(), data, static_cast<size_t>(piece));
      KeepBlock(blocks_.size() - 1, std::move(content));
    }
    data += piece;
    count -= piece;
  }
}

void TABSCompressedBLOBStream::Extend(int64_t newSize) {
  if (newSize <= size_)
    RaiseABSError(10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d", newSize,
                  size_, newSize - size_);
  if (Plain()) {
    work_.SetSize(start_ + newSize);
    size_ = newSize;
    return;
  }
  TABSBuffer zeros(static_cast<size_t>(std::min<int64_t>(block_size_, newSize - size_)), true);
  while (size_ < newSize) {
    int64_t piece = std::min<int64_t>(static_cast<int64_t>(zeros.size()), newSize - size_);
    // Stop at block boundaries, so that every block is compressed once.
    int64_t toBoundary = block_size_ - size_ % block_size_;
    AppendBytes(zeros.data(), std::min(piece, toBoundary));
  }
}

void TABSCompressedBLOBStream::Cut(int64_t newSize) {
  ForgetBlock();
  if (Plain()) {
    int64_t end = start_ + newSize;
    work_.SetSize(end);
    if (work_.GetSize() != end) RaiseABSError(10092, "Invalid stream size = %d. Should be = %d", work_.GetSize(), end);
    size_ = newSize;
    return;
  }
  size_t kept = static_cast<size_t>(newSize / block_size_);
  int64_t retained = newSize % block_size_;
  if (kept >= blocks_.size()) return;  // damaged sizes: nothing lies past the new end
  TABSBuffer shortened;
  if (retained > 0) {
    retained = std::min<int64_t>(retained, blocks_[kept].header.uncompressedSize);
    const uint8_t* content = LoadBlock(kept);
    shortened = TABSBuffer(static_cast<size_t>(retained), false);
    std::memcpy(shortened.data(), content, static_cast<size_t>(retained));
    ForgetBlock();
  }
  int64_t cutAt = blocks_[kept].position;
  work_.SetSize(cutAt);
  if (work_.GetSize() != cutAt) RaiseABSError(10092, "Invalid stream size = %d. Should be = %d", work_.GetSize(), cutAt);
  blocks_.resize(kept);
  if (retained > 0) {
    blocks_.push_back(RewriteBlock(shortened.data(), retained, cutAt));
    KeepBlock(kept, std::move(shortened));
  }
  size_ = 0;
  for (const TBlock& block : blocks_) size_ += block.header.uncompressedSize;
}

int64_t TABSCompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (Plain()) {
    if (position_ >= size_) return 0;
    SeekWork(start_ + position_, 10079);
    int64_t got = work_.Read(buffer, std::min(count, size_ - position_));
    if (got > 0) position_ += got;
    return std::max<int64_t>(got, 0);
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count && position_ < size_) {
    size_t index = static_cast<size_t>(position_ / block_size_);
    int64_t offset = position_ % block_size_;
    if (index >= blocks_.size()) break;
    const uint8_t* content = LoadBlock(index);
    int64_t inBlock = static_cast<int64_t>(blocks_[index].header.uncompressedSize) - offset;
    if (inBlock <= 0) break;  // a damaged header: the block is shorter than its place
    int64_t n = std::min({inBlock, count - done, size_ - position_});
    std::memcpy(out + done, content + offset, static_cast<size_t>(n));
    done += n;
    position_ += n;
  }
  if (done == 0) RaiseABSError(10090, "Cannot read from stream. ReadSize = %d", count);
  return done;
}

int64_t TABSCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (Plain()) {
    SeekWork(start_ + position_, 10094);
    int64_t written = work_.Write(buffer, count);
    if (written != count)
      RaiseABSError(10097, "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
                    start_ + position_, work_.GetSize(), count, written);
    position_ += written;
    size_ = std::max(size_, position_);
    return written;
  }
  if (position_ < size_ || position_ > std::numeric_limits<int64_t>::max() - count) return 0;
  if (position_ > size_) Extend(position_);
  AppendBytes(static_cast<const uint8_t*>(buffer), count);
  position_ += count;
  return count;
}

int64_t TABSCompressedBLOBStream::Seek(int64_t offset, TABSSeekOrigin origin) {
  int64_t base = origin == TABSSeekOrigin::Beginning ? 0 : origin == TABSSeekOrigin::Current ? position_ : size_;
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)
    position_ = std::numeric_limits<int64_t>::max();
  else
    position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TABSCompressedBLOBStream::SetSize(int64_t size) {
  size = std::max<int64_t>(0, size);
  if (size < size_)
    Cut(size);
  else if (size > size_)
    Extend(size);
  position_ = std::min(position_, size_);
}
