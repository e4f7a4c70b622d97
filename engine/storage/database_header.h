// The fixed regions at the start of a database file.
//
// A database may start at a byte offset B inside a larger file; all offsets
// here are relative to B.  In the files the engine creates B is 0:
//
//   offset  size  region
//        0    76  file header
//       76   280  CryptoBlock (password check)
//      356    20  LockArea (bytes used as lock positions; size stored first)
//      376     4  NextObjectID counter
//      380         page area: page n at 380 + n * PageSize
//
// When a file is opened the offsets are derived from the sizes stored in it
// (HeaderSize, the CryptoBlock's size, the LockArea's size), not assumed.
#pragma once

#include <cstdint>
#include <string>

constexpr char kDatabaseSignature[] = "ROZ0OVURIVODOZUR";
constexpr int kSignatureLength = 16;
constexpr int16_t kFileHeaderSize = 76;
constexpr int16_t kCryptoBlockSize = 280;
constexpr int16_t kLockAreaSize = 20;
constexpr int kCheckBlockSize = 256;
constexpr double kFormatVersion = 5.18;
// Files older than this ask for a repair at open.
constexpr double kOldestSoundFormatVersion = 2.99;
// The versions this engine can read: from the first format to its own.  A
// value outside (NaN, infinities, a later format) is no file it knows.
constexpr double kOldestKnownFormatVersion = 1.0;
bool ABSIsKnownFormatVersion(double version);
// The largest PagesPerExtent a page size allows: an extent spans at most
// the pages one PFS page maps (8 D, D = PageSize - 40), and the pages one
// EAM page maps (4 D per extent) are all page numbers (below 2^31).  0 for
// a page size too small for a page header.
uint32_t ABSMaxPagesPerExtent(uint16_t pageSize);
constexpr uint8_t kStateConsistent = 2;
constexpr uint8_t kStateCommitting = 1;

// The password of a database and the cipher of its pages.
struct TABSPassword {
  std::string Password;
  uint8_t CipherCode = 0;
};

struct TABSDatabaseHeader {
  char Signature[kSignatureLength];
  int16_t HeaderSize = kFileHeaderSize;
  double FormatVersion = kFormatVersion;
  uint16_t PageSize = 4096;
  uint16_t PagesPerExtent = 8;
  int32_t TotalPageCount = 0;
  int32_t LastUsedPageNo = -1;
  int32_t CommitCounter = 0;
  uint8_t State = kStateConsistent;
  uint8_t EncryptedFlag = 0;

  TABSDatabaseHeader();
  void Encode(uint8_t* out) const;  // 76 bytes
  void Decode(const uint8_t* in);
  bool HasSignature() const;
  std::string SignatureText() const { return std::string(Signature, kSignatureLength); }
};

struct TABSCryptoBlock {
  int16_t BlockSize = kCryptoBlockSize;
  uint8_t CipherCode = 0;
  uint8_t CheckBlock[kCheckBlockSize] = {};
  uint32_t CheckCRC = 0;

  void Encode(uint8_t* out) const;  // 280 bytes
  void Decode(const uint8_t* in);
};
