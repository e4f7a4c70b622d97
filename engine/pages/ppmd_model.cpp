#include "engine/pages/ppmd_model.h"

namespace {

// A symbol's frequency is halved (with all others of its context) when it
// passes this.
constexpr unsigned kMaxFreq = 124;
// The found symbol gains 2 in the suffix of its context only below this.
constexpr unsigned kMaxSuffixRaise = 108;

}  // namespace

void TABSPpmdModel::Start(uint8_t* heap, uint32_t size, int maxOrder) {
  memory_.Attach(heap, size);
  max_order_ = maxOrder;
  init_esc_ = 0;
  num_masked_ = 0;
  Restart();
  restart_count_ = 0;
}

void TABSPpmdModel::ClearMask() {
  esc_count_ = 1;
  std::memset(char_mask_, 0, sizeof char_mask_);
}

// The model from scratch: the root context (order 0) with all 256 symbols at
// frequency 1, and above it a chain of contexts of the symbol 0 up to the
// model order, as if the data were preceded by zeros; the top one is a
// placeholder.  Coding starts in the context just below it.  Run at the start
// and whenever the memory is exhausted; the last initial escape carries over
// a restart.
void TABSPpmdModel::Restart() {
  ++restart_count_;
  ClearMask();
  memory_.Reset();
  prev_success_ = 0;
  order_fall_ = 1;

  // A fresh memory of at least 1 MiB always has room for these.
  uint8_t* root = memory_.AllocContext();
  SetNumStats(root, 256);
  SetSummFreq(root, 256 + 1);
  SetSuffix(root, nullptr);
  uint8_t* stats = memory_.AllocUnits(256 / 2);
  SetStats(root, stats);
  for (unsigned i = 0; i < 256; ++i) SetState(stats + i * kStateSize, i, 1, 0);

  uint8_t* context = root;
  uint8_t* zeroState = stats;
  for (int k = 1; k <= max_order_; ++k) {
    uint8_t* child = memory_.AllocContext();
    SetSuffix(child, context);
    SetSuccessor(zeroState, memory_.RefOf(child));
    if (k < max_order_) {
      SetNumStats(child, 1);
      zeroState = OneState(child);
      SetState(zeroState, 0, 1, 0);
      context = child;
    } else {
      SetNumStats(child, 0);
      SetState(OneState(child), 0, 0, 0);
      top_ = child;
    }
  }
  min_context_ = max_context_ = context;
  found_state_ = zeroState;

  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 16; ++k)
      bin_summ_[i][k] = static_cast<uint16_t>(kPpmdBinaryScale - kPpmdInitBinaryEscape[k] / (i + 2));
  for (unsigned r = 0; r < kPpmdSeeRows; ++r)
    for (unsigned k = 0; k < kPpmdSeeColumns; ++k) see_[r][k].Init(4 * r + 10);
}

// Bounded: a context built from damaged input must not send the search past
// its list.
uint8_t* TABSPpmdModel::FindState(uint8_t* c, unsigned symbol) const {
  const unsigned n = NumStats(c);
  if (n == 1) return Symbol(OneState(c)) == symbol ? OneState(c) : nullptr;
  uint8_t* s = Stats(c);
  for (unsigned i = 0; i < n; ++i, s += kStateSize)
    if (Symbol(s) == symbol) return s;
  return nullptr;
}

// The probability of the symbol of a binary context, chosen by the symbol's
// frequency, by whether the previous symbol was predicted at once, and by
// the symbol count of the suffix.
uint16_t& TABSPpmdModel::BinaryProbability() {
  const uint8_t* s = OneState(min_context_);
  return bin_summ_[Freq(s) - 1][prev_success_ + PpmdSuffixSizeColumn(NumStats(Suffix(min_context_)))];
}

// The SEE context of the current context after `numMasked` symbols were
// masked, and the escape frequency it gives.
TABSPpmdSee* TABSPpmdModel::EscapeEstimator(unsigned numMasked, unsigned& escFreq) {
  const unsigned numStats = NumStats(min_context_);
  if (numStats == 256) {
    escFreq = 1;
    return nullptr;
  }
  const unsigned unmasked = numStats - numMasked;
  const uint8_t* suffix = Suffix(min_context_);
  // Signed: a suffix may hold fewer symbols than the context once rescaling
  // has dropped some of them, and then the flag is clear.
  const int suffixExtra = suffix != nullptr ? static_cast<int>(NumStats(suffix)) - static_cast<int>(numStats) : 0;
  const unsigned column = (static_cast<int>(unmasked) < suffixExtra) + 2 * (SummFreq(min_context_) < 11 * numStats) +
                          4 * (numMasked > unmasked);
  TABSPpmdSee* see = &see_[PpmdSeeRow(unmasked)][column];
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
      if (see != nullptr) see->Age();
      found_state_ = hit;
      UpdateAfterEscape();
      return true;
    }
    if (!coder.Encode(total, escFreq, total + escFreq)) return false;
    if (see != nullptr) see->Credit(total + escFreq);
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
      if (see != nullptr) see->Age();
      const int symbol = static_cast<int>(Symbol(hit));
      found_state_ = hit;
      UpdateAfterEscape();
      return symbol;
    }
    if (target >= total + escFreq) return kDamaged;
    coder.Decode(total, escFreq);
    if (see != nullptr) see->Credit(total + escFreq);
    for (unsigned i = 0; i < count; ++i) char_mask_[Symbol(candidates[i])] = esc_count_;
    num_masked_ = n;
  }
}

// --- updates after a symbol -----------------------------------------------------

void TABSPpmdModel::UpdateFirst() {
  uint8_t* s = found_state_;
  prev_success_ = 2 * Freq(s) > SummFreq(min_context_);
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
  NextContext();
}

void TABSPpmdModel::UpdateAfterEscape() {
  uint8_t* s = found_state_;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  if (Freq(s) > kMaxFreq) Rescale();
  ++esc_count_;  // the masks of this symbol expire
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
  if (order_fall_ == 0) {
    const uint32_t successor = Successor(found_state_);
    if (successor != 0 && !IsPlaceholder(memory_.At(successor))) {
      min_context_ = max_context_ = memory_.At(successor);
      return;
    }
  }
  UpdateModel();
  if (esc_count_ == 0) ClearMask();
}

// The found symbol also gains in the suffix of the context where it was
// found, moving one place forward when it catches up with its neighbour.
// False when the suffix does not hold the symbol (a damaged model).
bool TABSPpmdModel::RaiseInSuffix(unsigned symbol) {
  uint8_t* suffix = Suffix(min_context_);
  if (NumStats(suffix) == 1) {
    uint8_t* s = OneState(suffix);
    SetFreq(s, Freq(s) + (Freq(s) < 32));
    return true;
  }
  uint8_t* s = FindState(suffix, symbol);
  if (s == nullptr) return false;
  if (s != Stats(suffix) && Freq(s) >= Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    s -= kStateSize;
  }
  if (Freq(s) < kMaxSuffixRaise) {
    SetFreq(s, Freq(s) + 2);
    SetSummFreq(suffix, SummFreq(suffix) + 2);
  }
  return true;
}

// Adds the found symbol to every context from the longest real one down to
// (not including) the current one, with a frequency inherited from the
// current context and `successor` as its successor.  False when memory runs
// out.
bool TABSPpmdModel::AddToLongerContexts(unsigned fsFreq, uint32_t successor) {
  const unsigned fsSymbol = Symbol(found_state_);
  const unsigned ns = NumStats(min_context_);
  const unsigned s0 = SummFreq(min_context_) - ns - (fsFreq - 1);
  for (uint8_t* c = max_context_; c != min_context_; c = Suffix(c)) {
    const unsigned ns1 = NumStats(c);
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {  // the list fills its units: one more
        uint8_t* stats = memory_.ExpandUnits(Stats(c), ns1 >> 1);
        if (stats == nullptr) return false;
        SetStats(c, stats);
      }
      const unsigned summ = SummFreq(c);
      SetSummFreq(c, summ + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (summ <= 8 * ns1)));
    } else {
      uint8_t* stats = memory_.AllocUnits(1);
      if (stats == nullptr) return false;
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
  return true;
}

// Builds the contexts that the found state's placeholder stands for.  From
// the current context down the suffixes, the states of the found symbol that
// still point to that placeholder are collected, up to the first whose
// successor is a real context (the base) or the root.  The placeholder's
// state (the byte that came next) takes a frequency inherited from the base;
// then each collected state, deepest first, gets a new one-symbol context
// holding a copy of that state, whose suffix is the context built before it.
// With a skip (order fall 0) the levels skipped need no new context: the
// placeholder itself becomes the context above the last one built, which
// its states already point to.  False when memory runs out.
bool TABSPpmdModel::CreateSuccessors(TSkip skip) {
  uint8_t* placeholder = memory_.At(Successor(found_state_));
  const uint32_t placeholderRef = Successor(found_state_);
  const unsigned symbol = Symbol(found_state_);
  uint8_t* pending[kMaxOrder + 1];
  unsigned numPending = 0;

  uint8_t* c = min_context_;
  if (skip == TSkip::kNone) pending[numPending++] = found_state_;
  if (skip == TSkip::kFoundAndSuffix) c = Suffix(c);
  while (c != nullptr && Suffix(c) != nullptr) {
    c = Suffix(c);
    uint8_t* s = FindState(c, symbol);
    if (s == nullptr) return false;
    const uint32_t successor = Successor(s);
    if (successor != placeholderRef) {
      if (successor == 0) return false;
      c = memory_.At(successor);
      break;
    }
    if (numPending == kMaxOrder + 1) return false;
    pending[numPending++] = s;
  }
  if (c == nullptr || IsPlaceholder(c)) return false;

  uint8_t* upState = OneState(placeholder);
  if (NumStats(c) == 1) {
    SetFreq(upState, Freq(OneState(c)));
  } else {
    const uint8_t* up = FindState(c, Symbol(upState));
    unsigned freq = 1;
    if (up != nullptr) {
      const unsigned cf = Freq(up) - 1;
      const unsigned s0 = SummFreq(c) - NumStats(c) - cf;
      freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
    }
    SetFreq(upState, freq);
  }
  while (numPending != 0) {
    uint8_t* child = memory_.AllocContext();
    if (child == nullptr) return false;
    SetNumStats(child, 1);
    CopyState(OneState(child), upState);
    SetSuffix(child, c);
    SetSuccessor(pending[--numPending], memory_.RefOf(child));
    c = child;
  }
  if (skip != TSkip::kNone) {
    SetNumStats(placeholder, 1);
    SetSuffix(placeholder, c);
  }
  return true;
}

// Brings the tree up to date after the found symbol and moves to the context
// of the next position.  Restarts the model when memory runs out.
void TABSPpmdModel::UpdateModel() {
  const unsigned fsSymbol = Symbol(found_state_);
  const unsigned fsFreq = Freq(found_state_);
  const uint32_t fsSuccessor = Successor(found_state_);

  if (fsFreq < kMaxFreq / 4 && Suffix(min_context_) != nullptr && !RaiseInSuffix(fsSymbol)) return Restart();

  if (order_fall_ == 0) {
    if (!CreateSuccessors(TSkip::kFoundAndSuffix)) return Restart();
    min_context_ = max_context_ = memory_.At(Successor(found_state_));
    return;
  }

  uint32_t next;
  if (--order_fall_ == 0) {
    next = fsSuccessor;
  } else {
    uint8_t* placeholder = memory_.AllocContext();
    if (placeholder == nullptr) return Restart();
    SetNumStats(placeholder, 0);
    SetState(OneState(placeholder), 0, 0, 0);
    SetSuffix(placeholder, nullptr);
    next = memory_.RefOf(placeholder);
  }
  if (top_ != nullptr && IsPlaceholder(top_)) {
    uint8_t* s = OneState(top_);
    s[0] = static_cast<uint8_t>(fsSymbol);
    SetSuccessor(s, next);
  }
  if (!AddToLongerContexts(fsFreq, next)) return Restart();

  if (fsSuccessor != 0 && IsPlaceholder(memory_.At(fsSuccessor))) {
    if (!CreateSuccessors(order_fall_ == 0 ? TSkip::kFoundState : TSkip::kNone)) return Restart();
    min_context_ = memory_.At(Successor(found_state_));
  } else if (fsSuccessor == 0) {
    SetSuccessor(found_state_, next);
    ++order_fall_;
  } else {
    min_context_ = memory_.At(fsSuccessor);
  }
  max_context_ = min_context_;
  top_ = next != 0 ? memory_.At(next) : nullptr;
}
