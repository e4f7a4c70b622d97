/*
 * Copies the rest of a stream into a byte array chunk by chunk, ending at a limit fixed beforehand
 * or at the first read that yields nothing.
 */
#include "app/article_bytes.h"

#include <algorithm>
#include <cstdint>

#include "app/platform/rtf_reader.h"
#include "engine/pages/stream.h"

namespace {

constexpr int64_t kStreamChunk = 64 * 1024;

}  // namespace

QByteArray ReadArticleBytes(TABSStream& stream) {
  const int64_t limit = std::min<int64_t>(TRtfReadLimits{}.maxBytes, stream.GetSize() - stream.GetPosition());
  QByteArray bytes;
  while (bytes.size() < limit) {
    const int64_t want = std::min<int64_t>(kStreamChunk, limit - bytes.size());
    const qsizetype old = bytes.size();
    bytes.resize(old + static_cast<qsizetype>(want));
    const int64_t got = stream.Read(bytes.data() + old, want);
    // Drops the part the read left unfilled; a negative result counts as 0, keeping earlier
    // chunks.
    bytes.resize(old + static_cast<qsizetype>(std::max<int64_t>(got, 0)));
    if (got <= 0) break;
  }
  return bytes;
}
