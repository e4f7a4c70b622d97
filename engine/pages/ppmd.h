// PPMd variant G (compression code 3).
//
// A compressed buffer starts with a 32-bit little-endian parameter word:
// bits 0-3 order - 1, bits 4-11 model memory in MiB - 1, bits 12-15 the
// variant (6, for G); the range-coded data follows.
//
// The model memory is allocated once per process and kept while the next
// buffer asks for the same size; buffers are coded one at a time (callers on
// other threads wait).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/memory_manager.h"

// Compresses at `level` (1 to 9); answers false on failure.
bool PpmdCompressBuffer(uint8_t level, const void* in, size_t inSize, TABSBuffer& out, size_t& outSize);
// Decompresses into a buffer of `expectedSize` bytes; answers false on failure
// or when the parameter word is not of variant G.
bool PpmdDecompressBuffer(const void* in, size_t inSize, TABSBuffer& out, size_t& outSize, int64_t expectedSize);

struct TABSPpmdParameters {
  unsigned order;      // 2 to 16
  unsigned memoryMiB;  // 1 to 256
};

// The order and memory of level 1 to 9; false for another level.
bool PpmdLevelParameters(uint8_t level, TABSPpmdParameters& parameters);
uint32_t PpmdParameterWord(const TABSPpmdParameters& parameters);
// Reads a parameter word; false unless its variant is G and its order 2 to 16.
bool PpmdParseParameterWord(uint32_t word, TABSPpmdParameters& parameters);
