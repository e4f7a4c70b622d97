// Escape estimation of the PPMd model: the secondary escape estimation (SEE)
// of contexts with several symbols, and the adaptive probabilities of
// contexts with one symbol ("binary" contexts).
//
// A context with several symbols, reached after an escape (some of its
// symbols masked), does not trust its own escape count: the escape frequency
// comes from one of 43 x 8 SEE contexts, the row chosen by the number of
// unmasked symbols (finely for few, coarsely for many), the column by whether
// the context has fewer symbols than its suffix, whether its total is small,
// and whether more symbols were masked than remain.  Each keeps a scaled sum
// whose mean is the escape frequency; the scale shift grows from 3 to 7 as
// the context matures, so young estimates adapt quickly.
//
// A context with one symbol codes a binary choice (the symbol or an escape)
// with a 14-bit probability from a 128 x 16 table, indexed by the symbol's
// frequency and by whether the previous symbol was predicted at once and how
// many symbols the suffix holds.
#pragma once

#include <cstdint>

constexpr unsigned kPpmdIntervalBits = 7;
constexpr unsigned kPpmdPeriodBits = 7;
constexpr unsigned kPpmdBinaryScale = 1u << (kPpmdIntervalBits + kPpmdPeriodBits);  // 2^14

constexpr unsigned kPpmdSeeRows = 43;
constexpr unsigned kPpmdSeeColumns = 8;

struct TABSPpmdSee {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;

  // Starts with a mean of `initialMean` at the fastest adaptation.
  void Init(unsigned initialMean) {
    shift = kPpmdPeriodBits - 4;
    summ = static_cast<uint16_t>(initialMean << shift);
    count = 3;
  }
  // The escape frequency to code with; the mean is taken out of the sum,
  // which the caller then credits with what was coded (see Credit).  Only the
  // mean's low ten bits count, and never as 0.
  unsigned TakeMean() {
    const unsigned mean = summ >> shift;
    summ = static_cast<uint16_t>(summ - mean);
    const unsigned freq = mean & 0x3FF;
    return freq != 0 ? freq : 1;
  }
  // After an escape: the sum gains the whole total of the coded interval.
  void Credit(unsigned total) { summ = static_cast<uint16_t>(summ + total); }
  // After a symbol: the context ages; every 3 << shift uses the shift grows by
  // one (up to 7) and the sum doubles to keep its mean.
  void Age() {
    if (shift < kPpmdPeriodBits && --count == 0) {
      summ = static_cast<uint16_t>(summ * 2);
      count = static_cast<uint8_t>(3 << shift++);
    }
  }
};

// The SEE row of a context with `unmasked` symbols left after an escape.
constexpr unsigned PpmdSeeRow(unsigned unmasked) {
  const unsigned n = unmasked - 1;
  if (n < 4) return n;
  if (n < 12) return 4 + (n - 4) / 2;
  if (n < 44) return 8 + (n - 12) / 4;
  return 16 + (n - 44) / 8;
}
static_assert(PpmdSeeRow(256) == kPpmdSeeRows - 1);

// The column of a binary probability given by the symbol count of the
// suffix: 1, 2, 3, 4, 5, 6, 7 to 50, or more.
constexpr unsigned PpmdSuffixSizeColumn(unsigned suffixSymbols) {
  if (suffixSymbols <= 6) return 2 * (suffixSymbols - 1);
  return suffixSymbols <= 50 ? 12 : 14;
}

// Initial escape weights of binary contexts by column; a probability starts
// at kPpmdBinaryScale - weight / (frequency + 1).
constexpr uint16_t kPpmdInitBinaryEscape[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                                0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// The initial escape count of a context that grows from one symbol to two,
// by the top four bits of the binary probability it escaped from.
constexpr uint8_t kPpmdExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Moves a binary probability towards the symbol (after a hit) or away from it
// (after an escape) by about 1/128 of the distance.
inline uint16_t PpmdBinaryHit(uint16_t p) {
  return static_cast<uint16_t>(p + (1u << kPpmdIntervalBits) - ((p + (1u << (kPpmdPeriodBits - 2))) >> kPpmdPeriodBits));
}
inline uint16_t PpmdBinaryMiss(uint16_t p) {
  return static_cast<uint16_t>(p - ((p + (1u << (kPpmdPeriodBits - 2))) >> kPpmdPeriodBits));
}
