#include "engine/pages/ppmd_model.h"

#include <algorithm>
#include <array>

namespace {

// A symbol's frequency is halved (with all others of its context) when it
// passes this.
constexpr unsigned kMaxFreq = 124;

// Row of the SEE table by the number of unmasked symbols - 1: one row each
// for 1, 2 and 3 symbols, then rows covering 1, 2, 3, ... counts (25 rows).
constexpr std::array<uint8_t, 256> MakeNumStatsToSeeRow() {
  std::array<uint8_t, 256> table{};
  unsigned i = 0;
  for (; i < 3; ++i) table[i] = static_cast<uint8_t>(i);
  for (unsigned row = i, left = 1, step = 1; i < 256; ++i) {
    table[i] = static_cast<uint8_t>(row);
    if (--left == 0) {
      left = ++step;
      ++row;
    }
  }
  return table;
}
constexpr std::array<uint8_t, 256> kNumStatsToSeeRow = MakeNumStatsToSeeRow();
static_assert(kNumStatsToSeeRow[255] == 24);

// Part of a binary context's probability index given by the symbol count of
// its suffix - 1: 1, 2, 3 to 11, or more symbols.
constexpr std::array<uint8_t, 256> MakeSuffixSizeToBinaryIndex() {
  std::array<uint8_t, 256> table{};
  table[0] = 0;
  table[1] = 2;
  for (unsigned i = 2; i < 11; ++i) table[i] = 4;
  for (unsigned i = 11; i < 256; ++i) table[i] = 6;
  return table;
}
constexpr std::array<uint8_t, 256> kSuffixSizeToBinaryIndex = MakeSuffixSizeToBinaryIndex();

// Symbols from 0x40 up set this flag in the probability and SEE indexes
// (text mostly lies there, control and digits below).
constexpr uint8_t HighBitsFlag(unsigned symbol) { return symbol >= 0x40 ? 8 : 0; }

}  // namespace

void TABSPpmdModel::Start(uint8_t* heap, uint32_t size, int maxOrder) {
  memory_.Attach(heap, size);
  max_order_ = maxOrder;
  hi_bits_flag_ = 0;
  init_esc_ = 0;
  num_masked_ = 0;
  // The SEE context of the root (all 256 symbols present): escapes there
  // count 1 and the context never adapts.
  dummy_see_.summ = 0;
  dummy_see_.shift = kPpmdPeriodBits;
  dummy_see_.count = 64;
  Restart();
}

void TABSPpmdModel::ClearMask() {
  esc_count_ = 1;
  std::memset(char_mask_, 0, sizeof char_mask_);
}

// The model from scratch: the root context (order 0) with all 256 symbols at
// frequency 1, and fresh escape estimators.  Run at the start and whenever
// the memory is exhausted; the previous symbol (for the high-bits flag) and
// the last initial escape carry over a restart.
void TABSPpmdModel::Restart() {
  ClearMask();
  memory_.Reset();
  init_run_length_ = -std::min(max_order_, 12) - 1;
  run_length_ = init_run_length_;
  prev_success_ = 0;
  order_fall_ = max_order_;

  // A fresh memory of at least 1 MiB always has room for these.
  uint8_t* root = memory_.AllocContext();
  SetNumStats(root, 256);
  SetSummFreq(root, 256 + 1);
  SetSuffix(root, nullptr);
  uint8_t* stats = memory_.AllocUnits(256 / 2);
  SetStats(root, stats);
  for (unsigned i = 0; i < 256; ++i) SetState(stats + i * kStateSize, i, 1, 0);
  min_context_ = max_context_ = root;
  found_state_ = stats;

  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 8; ++k)
      for (unsigned m = 0; m < 64; m += 8)
        bin_summ_[i][k + m] = static_cast<uint16_t>(kPpmdBinaryScale - kPpmdInitBinaryEscape[k] / (i + 2));
  for (unsigned i = 0; i < 25; ++i)
    for (unsigned k = 0; k < 16; ++k) see_[i][k].Init(5 * i + 10);
}

uint8_t* TABSPpmdModel::FindState(uint8_t* c, unsigned symbol) const {
  if (NumStats(c) == 1) return OneState(c);
  uint8_t* s = Stats(c);
  while (Symbol(s) != symbol) s += kStateSize;
  return s;
}

// The probability of the symbol of a binary context, chosen by the symbol's
// frequency and by: the previous symbol was predicted at once (1), the symbol
// count of the suffix (0, 2, 4, 6), the previous symbol is from 0x40 up (8),
// this symbol is from 0x40 up (16), and the current run of predicted symbols
// is short (32, while the run length is negative).
uint16_t& TABSPpmdModel::BinaryProbability() {
  const uint8_t* s = OneState(min_context_);
  hi_bits_flag_ = HighBitsFlag(Symbol(found_state_));
  const unsigned index = prev_success_ + kSuffixSizeToBinaryIndex[NumStats(Suffix(min_context_)) - 1] +
                         hi_bits_flag_ + 2 * HighBitsFlag(Symbol(s)) +
                         (static_cast<unsigned>(run_length_ >> 26) & 0x20);
  return bin_summ_[Freq(s) - 1][index];
}

// The SEE context of the current context after `numMasked` symbols were
// masked, and the escape frequency it gives.
TABSPpmdSee* TABSPpmdModel::EscapeEstimator(unsigned numMasked, unsigned& escFreq) {
  const unsigned numStats = NumStats(min_context_);
  if (numStats == 256) {
    escFreq = 1;
    return &dummy_see_;
  }
  const unsigned unmasked = numStats - numMasked;
  const uint8_t* suffix = Suffix(min_context_);
  // Signed: a suffix may hold fewer symbols than the context once rescaling
  // has dropped some of them, and then the flag is clear.
  const int suffixExtra = suffix != nullptr ? static_cast<int>(NumStats(suffix)) - static_cast<int>(numStats) : 0;
  const unsigned column = (static_cast<int>(unmasked) < suffixExtra) + 2 * (SummFreq(min_context_) < 11 * numStats) +
                          4 * (numMasked > unmasked) + hi_bits_flag_;
  TABSPpmdSee* see = &see_[kNumStatsToSeeRow[unmasked - 1]][column];
  escFreq = see->TakeMean();
  return see;
}

// --- coding ----------------------------------------------------------------------

bool TABSPpmdModel::Encode(TABSPpmdRangeEncoder& coder, int symbol) {
  if (NumStats(min_context_) != 1) {
    uint8_t* s = Stats(min_context_);
    const unsigned summ = SummFreq(min_context_);
    if (static_cast<int>(Symbol(s)) == symbol) {
      if (!coder.Encode(0, Freq(s), summ)) return false;
      found_state_ = s;
      UpdateFirst();
      return true;
    }
    prev_success_ = 0;
    unsigned low = Freq(s);
    for (unsigned i = NumStats(min_context_) - 1; i > 0; --i) {
      s += kStateSize;
      if (static_cast<int>(Symbol(s)) == symbol) {
        if (!coder.Encode(low, Freq(s), summ)) return false;
        found_state_ = s;
        UpdateOther();
        return true;
      }
      low += Freq(s);
    }
    hi_bits_flag_ = HighBitsFlag(Symbol(found_state_));
    const uint8_t* stats = Stats(min_context_);
    for (unsigned i = 0, n = NumStats(min_context_); i < n; ++i) char_mask_[Symbol(stats + i * kStateSize)] = esc_count_;
    num_masked_ = NumStats(min_context_);
    if (!coder.Encode(low, summ - low, summ)) return false;
  } else {
    uint16_t& probability = BinaryProbability();
    uint8_t* s = OneState(min_context_);
    if (static_cast<int>(Symbol(s)) == symbol) {
      coder.EncodeBit(probability, false);
      probability = PpmdBinaryHit(probability);
      found_state_ = s;
      UpdateBinary();
      return true;
    }
    coder.EncodeBit(probability, true);
    probability = PpmdBinaryMiss(probability);
    init_esc_ = kPpmdExpEscape[probability >> 10];
    char_mask_[Symbol(s)] = esc_count_;
    num_masked_ = 1;
    prev_success_ = 0;
  }
  found_state_ = nullptr;

  for (;;) {
    do {
      ++order_fall_;
      uint8_t* suffix = Suffix(min_context_);
      if (suffix == nullptr) return true;  // escaped from the root: the end marker
      min_context_ = suffix;
    } while (NumStats(min_context_) == num_masked_);

    unsigned escFreq;
    TABSPpmdSee* see = EscapeEstimator(num_masked_, escFreq);
    uint8_t* s = Stats(min_context_);
    const unsigned n = NumStats(min_context_);
    uint8_t* hit = nullptr;
    unsigned low = 0, total = 0;
    for (unsigned i = 0; i < n; ++i, s += kStateSize) {
      if (char_mask_[Symbol(s)] == esc_count_) continue;
      if (static_cast<int>(Symbol(s)) == symbol) {
        hit = s;
        low = total;
      }
      total += Freq(s);
    }
    if (hit != nullptr) {
      if (!coder.Encode(low, Freq(hit), total + escFreq)) return false;
      see->Age();
      found_state_ = hit;
      UpdateAfterEscape();
      return true;
    }
    if (!coder.Encode(total, escFreq, total + escFreq)) return false;
    see->Credit(total + escFreq);
    s = Stats(min_context_);
    for (unsigned i = 0; i < n; ++i, s += kStateSize) char_mask_[Symbol(s)] = esc_count_;
    num_masked_ = n;
  }
}

int TABSPpmdModel::Decode(TABSPpmdRangeDecoder& coder) {
  if (NumStats(min_context_) != 1) {
    uint8_t* s = Stats(min_context_);
    const unsigned summ = SummFreq(min_context_);
    uint32_t count;
    if (!coder.Threshold(summ, count)) return kDamaged;
    unsigned high = Freq(s);
    if (count < high) {
      coder.Decode(0, high);
      const int symbol = static_cast<int>(Symbol(s));
      found_state_ = s;
      UpdateFirst();
      return symbol;
    }
    prev_success_ = 0;
    for (unsigned i = NumStats(min_context_) - 1; i > 0; --i) {
      s += kStateSize;
      high += Freq(s);
      if (count < high) {
        coder.Decode(high - Freq(s), Freq(s));
        const int symbol = static_cast<int>(Symbol(s));
        found_state_ = s;
        UpdateOther();
        return symbol;
      }
    }
    if (count >= summ) return kDamaged;
    hi_bits_flag_ = HighBitsFlag(Symbol(found_state_));
    coder.Decode(high, summ - high);
    const uint8_t* stats = Stats(min_context_);
    for (unsigned i = 0, n = NumStats(min_context_); i < n; ++i) char_mask_[Symbol(stats + i * kStateSize)] = esc_count_;
    num_masked_ = NumStats(min_context_);
  } else {
    uint16_t& probability = BinaryProbability();
    uint8_t* s = OneState(min_context_);
    if (!coder.DecodeBit(probability)) {
      probability = PpmdBinaryHit(probability);
      const int symbol = static_cast<int>(Symbol(s));
      found_state_ = s;
      UpdateBinary();
      return symbol;
    }
    probability = PpmdBinaryMiss(probability);
    init_esc_ = kPpmdExpEscape[probability >> 10];
    char_mask_[Symbol(s)] = esc_count_;
    num_masked_ = 1;
    prev_success_ = 0;
  }
  found_state_ = nullptr;

  uint8_t* candidates[256];
  for (;;) {
    do {
      ++order_fall_;
      uint8_t* suffix = Suffix(min_context_);
      if (suffix == nullptr) return kEndOfData;
      min_context_ = suffix;
    } while (NumStats(min_context_) == num_masked_);

    unsigned escFreq;
    TABSPpmdSee* see = EscapeEstimator(num_masked_, escFreq);
    uint8_t* s = Stats(min_context_);
    const unsigned n = NumStats(min_context_);
    unsigned count = 0, total = 0;
    for (unsigned i = 0; i < n; ++i, s += kStateSize) {
      if (char_mask_[Symbol(s)] == esc_count_) continue;
      total += Freq(s);
      candidates[count++] = s;
    }
    uint32_t target;
    if (!coder.Threshold(total + escFreq, target)) return kDamaged;
    if (target < total) {
      unsigned high = 0, k = 0;
      while ((high += Freq(candidates[k])) <= target) ++k;
      uint8_t* hit = candidates[k];
      coder.Decode(high - Freq(hit), Freq(hit));
      see->Age();
      const int symbol = static_cast<int>(Symbol(hit));
      found_state_ = hit;
      UpdateAfterEscape();
      return symbol;
    }
    if (target >= total + escFreq) return kDamaged;
    coder.Decode(total, escFreq);
    see->Credit(total + escFreq);
    for (unsigned i = 0; i < count; ++i) char_mask_[Symbol(candidates[i])] = esc_count_;
    num_masked_ = n;
  }
}

// --- updates after a symbol -----------------------------------------------------

void TABSPpmdModel::UpdateFirst() {
  uint8_t* s = found_state_;
  prev_success_ = 2 * Freq(s) > SummFreq(min_context_);
  run_length_ += static_cast<int>(prev_success_);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  SetFreq(s, Freq(s) + 4);
  if (Freq(s) > kMaxFreq) Rescale();
  NextContext();
}

// The symbol moves one place towards the front when it overtakes its
// neighbour; the context is rescaled only then.
void TABSPpmdModel::UpdateOther() {
  uint8_t* s = found_state_;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    found_state_ = s - kStateSize;
    if (Freq(found_state_) > kMaxFreq) Rescale();
  }
  NextContext();
}

void TABSPpmdModel::UpdateBinary() {
  uint8_t* s = found_state_;
  SetFreq(s, Freq(s) + (Freq(s) < 128));
  prev_success_ = 1;
  ++run_length_;
  NextContext();
}

void TABSPpmdModel::UpdateAfterEscape() {
  uint8_t* s = found_state_;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  if (Freq(s) > kMaxFreq) Rescale();
  ++esc_count_;  // the masks of this symbol expire
  run_length_ = init_run_length_;
  NextContext();
}

// Halves the frequencies of the current context (rounding up, except at the
// model order where a frequency of 1 falls to 0), keeps the list sorted by
// frequency, drops symbols whose frequency fell to 0 and halves the escape
// count.  The found symbol goes first.
void TABSPpmdModel::Rescale() {
  uint8_t* stats = Stats(min_context_);
  uint8_t* s = found_state_;
  {
    uint8_t moved[kStateSize];
    std::memcpy(moved, s, kStateSize);
    for (; s != stats; s -= kStateSize) CopyState(s, s - kStateSize);
    CopyState(stats, moved);
  }
  const unsigned numStats = NumStats(min_context_);
  int escFreq = static_cast<int>(SummFreq(min_context_)) - static_cast<int>(Freq(stats));
  const unsigned adder = order_fall_ != 0;
  unsigned freq = (Freq(stats) + 4 + adder) >> 1;
  SetFreq(stats, freq);
  unsigned sumFreq = freq;
  s = stats;
  for (unsigned i = numStats - 1; i > 0; --i) {
    s += kStateSize;
    escFreq -= static_cast<int>(Freq(s));
    freq = (Freq(s) + adder) >> 1;
    SetFreq(s, freq);
    sumFreq += freq;
    if (freq > Freq(s - kStateSize)) {
      uint8_t moved[kStateSize];
      std::memcpy(moved, s, kStateSize);
      uint8_t* to = s;
      do {
        CopyState(to, to - kStateSize);
        to -= kStateSize;
      } while (to != stats && freq > Freq(to - kStateSize));
      CopyState(to, moved);
    }
  }
  if (Freq(s) == 0) {
    unsigned zeros = 0;
    do {
      ++zeros;
      s -= kStateSize;
    } while (Freq(s) == 0);
    escFreq += static_cast<int>(zeros);
    const unsigned kept = numStats - zeros;
    SetNumStats(min_context_, kept);
    if (kept == 1) {
      uint8_t only[kStateSize];
      std::memcpy(only, stats, kStateSize);
      unsigned f = only[1];
      do {
        f -= f >> 1;
        escFreq >>= 1;
      } while (escFreq > 1);
      only[1] = static_cast<uint8_t>(f);
      memory_.FreeUnits(stats, (numStats + 1) >> 1);
      found_state_ = OneState(min_context_);
      CopyState(found_state_, only);
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1, n1 = (kept + 1) >> 1;
    if (n0 != n1) SetStats(min_context_, memory_.ShrinkUnits(stats, n0, n1));
  }
  SetSummFreq(min_context_, sumFreq + static_cast<unsigned>(escFreq - (escFreq >> 1)));
  found_state_ = Stats(min_context_);
}

// After a symbol: at the model order with a known longer context, just move
// there; otherwise update the tree.
void TABSPpmdModel::NextContext() {
  const uint32_t successor = Successor(found_state_);
  if (order_fall_ == 0 && successor > memory_.TextPos()) {
    min_context_ = max_context_ = memory_.At(successor);
    return;
  }
  UpdateModel();
  if (esc_count_ == 0) ClearMask();
}

// Creates the chain of contexts that the found symbol's successor stood for
// while it pointed into the text: from the deepest suffix whose state for the
// symbol already has a real successor, one new one-symbol context per level
// up to the current one.  The symbol of each new context is the next text
// byte, its frequency inherited from the context found (information
// inheritance).  `suffixState`, when known, is the state of the symbol in the
// suffix of the current context.  nullptr when memory is exhausted.
uint8_t* TABSPpmdModel::CreateSuccessors(bool skip, uint8_t* suffixState) {
  uint8_t* c = min_context_;
  const uint32_t upBranch = Successor(found_state_);
  const unsigned symbol = Symbol(found_state_);
  uint8_t* pending[64];  // at most one per level of the model order
  unsigned numPending = 0;
  if (!skip) pending[numPending++] = found_state_;

  uint8_t* s = suffixState;
  if (s != nullptr) c = Suffix(c);
  for (;;) {
    if (s == nullptr) {
      uint8_t* suffix = Suffix(c);
      if (suffix == nullptr) break;
      c = suffix;
      s = FindState(c, symbol);
    }
    if (Successor(s) != upBranch) {
      c = memory_.At(Successor(s));
      break;
    }
    pending[numPending++] = s;
    s = nullptr;
  }
  if (numPending == 0) return c;

  const unsigned upSymbol = memory_.TextAt(upBranch);
  unsigned upFreq;
  if (NumStats(c) == 1) {
    upFreq = Freq(OneState(c));
  } else {
    const uint8_t* up = FindState(c, upSymbol);
    const unsigned cf = Freq(up) - 1;
    const unsigned s0 = SummFreq(c) - NumStats(c) - cf;
    upFreq = 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
  }
  do {
    uint8_t* child = memory_.AllocContext();
    if (child == nullptr) return nullptr;
    SetNumStats(child, 1);
    SetState(OneState(child), upSymbol, upFreq, upBranch + 1);
    SetSuffix(child, c);
    SetSuccessor(pending[--numPending], memory_.RefOf(child));
    c = child;
  } while (numPending != 0);
  return c;
}

// Adds the found symbol to every context from the longest one down to (not
// including) the one where it was found, with a frequency inherited from that
// context, and moves to the successor.  Restarts the model when memory runs
// out.
void TABSPpmdModel::UpdateModel() {
  const unsigned fsSymbol = Symbol(found_state_);
  const unsigned fsFreq = Freq(found_state_);
  uint32_t fsSuccessor = Successor(found_state_);

  // The symbol also gains in the suffix of the context where it was found.
  uint8_t* suffixState = nullptr;
  uint8_t* suffix = Suffix(min_context_);
  if (fsFreq < kMaxFreq / 4 && suffix != nullptr) {
    if (NumStats(suffix) != 1) {
      uint8_t* s = Stats(suffix);
      if (Symbol(s) != fsSymbol) {
        do s += kStateSize;
        while (Symbol(s) != fsSymbol);
        if (Freq(s) >= Freq(s - kStateSize)) {
          SwapStates(s, s - kStateSize);
          s -= kStateSize;
        }
      }
      if (Freq(s) < kMaxFreq - 9) {
        SetFreq(s, Freq(s) + 2);
        SetSummFreq(suffix, SummFreq(suffix) + 2);
      }
      suffixState = s;
    } else {
      uint8_t* s = OneState(suffix);
      SetFreq(s, Freq(s) + (Freq(s) < 32));
      suffixState = s;
    }
  }

  if (order_fall_ == 0) {
    uint8_t* c = CreateSuccessors(true, suffixState);
    if (c == nullptr) return Restart();
    SetSuccessor(found_state_, memory_.RefOf(c));
    min_context_ = max_context_ = c;
    return;
  }

  if (!memory_.AppendText(static_cast<uint8_t>(fsSymbol))) return Restart();
  uint32_t successor = memory_.TextPos();
  if (fsSuccessor != 0) {
    if (fsSuccessor <= memory_.TextPos()) {  // still a text position
      uint8_t* c = CreateSuccessors(false, suffixState);
      if (c == nullptr) return Restart();
      fsSuccessor = memory_.RefOf(c);
    }
    if (--order_fall_ == 0) {
      successor = fsSuccessor;
      if (max_context_ != min_context_) memory_.RewindText();
    }
  } else {
    SetSuccessor(found_state_, successor);
    fsSuccessor = memory_.RefOf(min_context_);
  }

  const unsigned ns = NumStats(min_context_);
  const unsigned s0 = SummFreq(min_context_) - ns - (fsFreq - 1);
  for (uint8_t* c = max_context_; c != min_context_; c = Suffix(c)) {
    const unsigned ns1 = NumStats(c);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {  // the list fills its units: one more
        uint8_t* stats = memory_.ExpandUnits(Stats(c), ns1 >> 1);
        if (stats == nullptr) return Restart();
        SetStats(c, stats);
      }
      const unsigned summ = SummFreq(c);
      SetSummFreq(c, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
    } else {
      uint8_t* stats = memory_.AllocUnits(1);
      if (stats == nullptr) return Restart();
      CopyState(stats, OneState(c));
      SetStats(c, stats);
      unsigned f = Freq(stats);
      f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
      SetFreq(stats, f);
      SetSummFreq(c, f + init_esc_ + (ns > 3));
    }
    const unsigned summ = SummFreq(c);
    unsigned cf = 2 * fsFreq * (summ + 6);
    const unsigned sf = s0 + summ;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(c, summ + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(c, summ + cf);
    }
    SetState(Stats(c) + ns1 * kStateSize, fsSymbol, cf, successor);
    SetNumStats(c, ns1 + 1);
  }
  max_context_ = min_context_ = memory_.At(fsSuccessor);
}
