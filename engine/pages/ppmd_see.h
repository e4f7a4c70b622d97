// Escape estimation of the PPMd model: the secondary escape estimation (SEE)
// of contexts with several symbols, and the adaptive probabilities of
// contexts with one symbol ("binary" contexts).
//
// A context with several symbols, reached after an escape (some of its
// symbols masked), does not trust its own escape count: the escape frequency
// comes from one of 25 x 16 SEE contexts chosen by the number of unmasked
// symbols, whether the context has fewer symbols than its suffix, whether its
// total is small, whether more symbols were masked than remain, and whether
// the previous symbol was above 0x3F.  Each keeps a scaled sum whose mean is
// the escape frequency; the scale shift grows from 3 to 7 as the context
// matures, so young estimates adapt quickly.
//
// A context with one symbol codes a binary choice (the symbol or an escape)
// with a 14-bit probability taken from a 128 x 64 table indexed by the
// symbol's frequency and by the shape of the surroundings (see the model).
#pragma once

#include <cstdint>

constexpr unsigned kPpmdIntervalBits = 7;
constexpr unsigned kPpmdPeriodBits = 7;
constexpr unsigned kPpmdBinaryScale = 1u << (kPpmdIntervalBits + kPpmdPeriodBits);  // 2^14

struct TABSPpmdSee {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;

  // Starts with a mean of `initialMean` at the fastest adaptation.
  void Init(unsigned initialMean) {
    shift = kPpmdPeriodBits - 4;
    summ = static_cast<uint16_t>(initialMean << shift);
    count = 4;
  }
  // The escape frequency to code with; it is taken out of the sum, which the
  // caller then credits with what was coded (see Credit).
  unsigned TakeMean() {
    const unsigned mean = summ >> shift;
    summ = static_cast<uint16_t>(summ - mean);
    return mean + (mean == 0);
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

// Initial escape probabilities of binary contexts, by the low three bits of
// the probability index (previous success and number of symbols of the
// suffix); the table starts at kPpmdBinaryScale - value / (frequency + 1).
constexpr uint16_t kPpmdInitBinaryEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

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
