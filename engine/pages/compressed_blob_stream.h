// TABSCompressedBLOBStream: the uncompressed bytes of one BLOB value over a
// work stream that holds its stored form.
//
// Stored form.  With compression code 0 the stored form is the value itself.
// With any other code it is a chain of blocks, each a 20-byte header
//
//   offset 0   4  compressed size c
//          4   4  uncompressed size u
//          8   4  engine CRC32 of the u uncompressed bytes
//         12   8  distance from this header to the next one (20 + c)
//
// followed by the c compressed bytes, a standard zlib, bzip2 or PPMd stream
// of its own.  Every block holds `blockSize` uncompressed bytes except the
// last, which may hold fewer, so position p lies in block p / blockSize.
// The value ends the work stream: appending writes after its last block and
// cutting shortens the work stream.
//
// Reading decompresses one block at a time (the last one read is kept) and
// checks it then, so a damaged block fails only the reads that touch it:
// 10086 its bytes are missing, 10087 they do not decompress, 10088 the
// decompressed length is not the header's, 10089 the CRC differs.  A read
// that can yield no byte (at or after the end) fails with 10090; with code 0
// reading is a plain read of the work stream instead.
//
// Writing appends: a write below the current size writes nothing and
// answers 0 (code 0 excepted, where writing is a plain write); a write beyond
// the end first extends the value with zeros.  A partly filled last block is
// decompressed, filled up and rewritten in place before new blocks follow.
//
// The stream borrows its work stream, or owns it when handed over.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/memory_manager.h"
#include "engine/pages/compression.h"
#include "engine/pages/stream.h"

// The 20-byte header in front of every compressed block.
struct TABSBlobBlockHeader {
  static constexpr int64_t kSize = 20;

  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t crc32 = 0;
  uint64_t distance = 0;  // to the next header: kSize + compressedSize

  void Store(uint8_t* bytes) const;
  static TABSBlobBlockHeader Load(const uint8_t* bytes);
};

// What the engine knows about a stored value besides its bytes, and where
// its stored form starts in the work stream.
struct TABSCompressedBLOBParams {
  int32_t blockSize = 0;  // uncompressed bytes per block; 0 or less: the default for the level
  int32_t blockCount = 0;
  int64_t uncompressedSize = 0;
  int64_t startPosition = 0;
  uint8_t compressionAlgorithm = kCompressionNone;
  uint8_t compressionMode = 0;  // the level
};

class TABSCompressedBLOBStream : public TABSStream {
 public:
  struct TBlock {
    TABSBlobBlockHeader header;
    int64_t position;  // of the header in the work stream
  };

  // Opens a value over `workStream`.  A new value starts empty; an existing
  // one checks (code 0) or loads its block headers.  A tolerant stream takes
  // a stored form that ends early as the shorter value it holds; a strict
  // one fails (10081 for code 0, 10082 otherwise).  Other failures: 10103
  // the start position cannot be reached, 10083 the chain of blocks leads
  // outside the stream or backwards.
  TABSCompressedBLOBStream(TABSStream& workStream, bool tolerant, bool isNew, const TABSCompressedBLOBParams& params);
  // The same, owning the work stream.
  TABSCompressedBLOBStream(std::unique_ptr<TABSStream> workStream, bool tolerant, bool isNew,
                           const TABSCompressedBLOBParams& params);

  // The block size of a new value whose field gives none: 102400 for level
  // 0, 524288 for levels 1 to 3, 1048576 for 4 to 6, 1572864 above.
  static int32_t DefaultBlockSize(uint8_t level);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override;
  int64_t GetSize() override { return size_; }
  // Smaller cuts the value, larger extends it with zero bytes.
  void SetSize(int64_t size) override;

  TABSStream& WorkStream() { return work_; }
  bool Tolerant() const { return tolerant_; }
  uint8_t CompressionAlgorithm() const { return algorithm_; }
  uint8_t CompressionMode() const { return level_; }
  int32_t BlockSize() const { return block_size_; }
  int64_t StartPosition() const { return start_; }
  int32_t BlockCount() const { return static_cast<int32_t>(blocks_.size()); }
  const std::vector<TBlock>& Blocks() const { return blocks_; }
  int64_t UncompressedSize() const { return size_; }
  // The sum of the blocks' compressed sizes (code 0: the size).
  int64_t CompressedSize() const;
  // The bytes of the stored form: the sum of 20 + c (code 0: the size).
  int64_t StoredSize() const;
  // (1 - compressed / uncompressed) x 100, for display; 0 for an empty value.
  double CompressionRatio() const;

 private:
  TABSCompressedBLOBStream(std::unique_ptr<TABSStream>&& owned, TABSStream& workStream, bool tolerant, bool isNew,
                           const TABSCompressedBLOBParams& params);

  bool Plain() const { return algorithm_ == kCompressionNone; }
  int64_t EndOfBlocks() const;
  // Positions the work stream; `withinStream` refuses positions past its end.
  void SeekWork(int64_t position, int32_t errorCode, bool withinStream = false);
  void LoadBlockHeaders(int32_t blockCount);
  // The decompressed bytes of block `index`, checked.
  const uint8_t* LoadBlock(size_t index);
  void KeepBlock(size_t index, TABSBuffer content);
  void ForgetBlock();

  // Compresses `count` bytes into a block whose header goes to `position`.
  TBlock CompressBlock(const uint8_t* data, int64_t count, int64_t position, TABSBuffer& packed);
  // Writes a block at the end of the value.
  void AppendBlock(const uint8_t* data, int64_t count);
  // Writes a block over the last one (or, when cutting, where it started)
  // and makes it the end of the work stream.
  TBlock RewriteBlock(const uint8_t* data, int64_t count, int64_t position);
  // Appends `count` bytes at the end of the value.
  void AppendBytes(const uint8_t* data, int64_t count);
  void Extend(int64_t newSize);
  void Cut(int64_t newSize);

  std::unique_ptr<TABSStream> owned_work_;
  TABSStream& work_;
  bool tolerant_;
  uint8_t algorithm_;
  uint8_t level_;
  int32_t block_size_;
  int64_t start_;
  std::vector<TBlock> blocks_;
  int64_t size_ = 0;
  int64_t position_ = 0;
  // The last block decompressed or written, for reads and appends that
  // touch it again.
  size_t cached_index_ = SIZE_MAX;
  TABSBuffer cached_;
};
