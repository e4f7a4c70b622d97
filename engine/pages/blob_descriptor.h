// What every kind of table keeps about a stored BLOB value beside its
// compressed stream: how many blocks the stream has, how many bytes it takes
// as stored and how long the value is once decompressed.
#pragma once

#include <cstdint>

struct TABSBlobDescriptor {
  uint32_t BlockCount = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;
};
