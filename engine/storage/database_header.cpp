#include "engine/storage/database_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/byte_order.h"

bool ABSIsKnownFormatVersion(double version) {
  return std::isfinite(version) && version >= kOldestKnownFormatVersion && version <= kFormatVersion;
}

uint32_t ABSMaxPagesPerExtent(uint16_t pageSize) {
  constexpr int64_t kPageHeader = 40;
  const int64_t dataSize = int64_t{pageSize} - kPageHeader;
  if (dataSize <= 0) return 0;
  const int64_t byPFS = 8 * dataSize, byPageNumbers = (int64_t{1} << 31) / (4 * dataSize);
  return static_cast<uint32_t>(std::min({byPFS, byPageNumbers, int64_t{UINT16_MAX}}));
}

TABSDatabaseHeader::TABSDatabaseHeader() { std::memcpy(Signature, kDatabaseSignature, kSignatureLength); }

bool TABSDatabaseHeader::HasSignature() const {
  return std::memcmp(Signature, kDatabaseSignature, kSignatureLength) == 0;
}

void TABSDatabaseHeader::Encode(uint8_t* out) const {
  std::memset(out, 0, kFileHeaderSize);
  std::memcpy(out, Signature, kSignatureLength);
  StoreLE<int16_t>(out + 16, HeaderSize);
  StoreLE<double>(out + 18, FormatVersion);
  StoreLE<uint16_t>(out + 26, PageSize);
  StoreLE<uint16_t>(out + 28, PagesPerExtent);
  StoreLE<int32_t>(out + 30, TotalPageCount);
  StoreLE<int32_t>(out + 34, LastUsedPageNo);
  StoreLE<int32_t>(out + 38, CommitCounter);
  out[42] = State;
  out[43] = EncryptedFlag;
}

void TABSDatabaseHeader::Decode(const uint8_t* in) {
  std::memcpy(Signature, in, kSignatureLength);
  HeaderSize = LoadLE<int16_t>(in + 16);
  FormatVersion = LoadLE<double>(in + 18);
  PageSize = LoadLE<uint16_t>(in + 26);
  PagesPerExtent = LoadLE<uint16_t>(in + 28);
  TotalPageCount = LoadLE<int32_t>(in + 30);
  LastUsedPageNo = LoadLE<int32_t>(in + 34);
  CommitCounter = LoadLE<int32_t>(in + 38);
  State = in[42];
  EncryptedFlag = in[43];
}

void TABSCryptoBlock::Encode(uint8_t* out) const {
  std::memset(out, 0, kCryptoBlockSize);
  StoreLE<int16_t>(out, BlockSize);
  out[2] = CipherCode;
  std::memcpy(out + 4, CheckBlock, kCheckBlockSize);
  StoreLE<uint32_t>(out + 260, CheckCRC);
}

void TABSCryptoBlock::Decode(const uint8_t* in) {
  BlockSize = LoadLE<int16_t>(in);
  CipherCode = in[2];
  std::memcpy(CheckBlock, in + 4, kCheckBlockSize);
  CheckCRC = LoadLE<uint32_t>(in + 260);
}
