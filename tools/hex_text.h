// Bytes as lower-case hexadecimal digits, two per byte: how the tools show
// BLOBs, VARBYTES values and digests.
#pragma once

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string HexText(const uint8_t* bytes, size_t count) {
  std::string out;
  out.reserve(count * 2);
  CryptoPP::StringSource(bytes, count, true,
                         new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), /*uppercase=*/false));
  return out;
}
