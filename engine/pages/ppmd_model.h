// The PPMd model (PPM with information inheritance, variant G) of
// compression code 3.
//
// The model predicts each byte from the longest context seen before, up to
// the model order, and falls back ("escapes") to shorter contexts, masking
// the symbols already refused.  Contexts form a tree: each context has a
// suffix (the same context one byte shorter) and a list of symbol states
// (symbol, frequency, successor = the context one byte longer).  A new
// context inherits an initial frequency for its symbol from its suffix
// (information inheritance), escapes are estimated by SEE, and a context of
// one symbol codes a binary choice.
//
// A longer context is only built once it is needed.  Until then a state's
// successor is a placeholder: a unit shaped like a one-symbol context but
// marked as none (symbol count 0), whose state records the byte that followed
// and links to the placeholder of the byte after it.  The newest placeholder
// (the "top") stands for the model-order context of the current position;
// the "order fall" counts how many orders the current context lies below it.
// When a state's placeholder is needed, the contexts it stands for are
// created from the byte it recorded (CreateSuccessors).
//
// When the memory is exhausted the model starts again from scratch, at the
// same symbol in the encoder and the decoder; so the memory size (not its
// content) and the order must match.  The stream ends with the end marker (an
// escape from every context, the root included), as a file coder of the
// variant writes it; the engine's decoder knows the size and decodes exactly
// that many bytes.  Masks use a generation byte instead of clearing 256
// flags per escape; it is only a faster way to clear them.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/pages/ppmd_allocator.h"
#include "engine/pages/ppmd_range_coder.h"
#include "engine/pages/ppmd_see.h"

class TABSPpmdModel {
 public:
  static constexpr int kMinOrder = 2;
  static constexpr int kMaxOrder = 16;
  static constexpr int kEndOfData = -1;
  static constexpr int kDamaged = -2;

  // Starts a new model of order `maxOrder` over `heap` (kSpareBytes + `size`
  // bytes, see TABSPpmdAllocator; not owned).
  void Start(uint8_t* heap, uint32_t size, int maxOrder);

  // Codes one byte, or with kEndOfData the end marker.  Answers false only on
  // a coder fault.
  bool Encode(TABSPpmdRangeEncoder& coder, int symbol);
  // Decodes one byte; kEndOfData at the end marker, kDamaged when the coded
  // value fits no symbol.
  int Decode(TABSPpmdRangeDecoder& coder);

  // How many times the model ran out of memory and started again since Start.
  unsigned RestartCount() const { return restart_count_; }

 private:
  // --- access to contexts and states in the model memory --------------------
  // Context (one unit): 0 symbol count (2 bytes, 0 for a placeholder),
  // 2 total frequency (2), 4 states (4), 8 suffix (4); a context of one
  // symbol (and a placeholder) keeps that state in place of the total and
  // the states reference, at offset 2.
  // State (6 bytes): 0 symbol, 1 frequency, 2 successor (4).
  static constexpr unsigned kStateSize = 6;
  static uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void Store16(uint8_t* p, unsigned v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
  }
  static void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

  static unsigned NumStats(const uint8_t* c) { return Load16(c); }
  static void SetNumStats(uint8_t* c, unsigned n) { Store16(c, n); }
  static bool IsPlaceholder(const uint8_t* c) { return NumStats(c) == 0; }
  static unsigned SummFreq(const uint8_t* c) { return Load16(c + 2); }
  static void SetSummFreq(uint8_t* c, unsigned n) { Store16(c + 2, n); }
  static uint8_t* OneState(uint8_t* c) { return c + 2; }
  uint8_t* Stats(const uint8_t* c) const { return memory_.At(Load32(c + 4)); }
  void SetStats(uint8_t* c, const uint8_t* s) { Store32(c + 4, memory_.RefOf(s)); }
  uint8_t* Suffix(const uint8_t* c) const {
    const uint32_t ref = Load32(c + 8);
    return ref != 0 ? memory_.At(ref) : nullptr;
  }
  void SetSuffix(uint8_t* c, const uint8_t* suffix) { Store32(c + 8, suffix != nullptr ? memory_.RefOf(suffix) : 0); }

  static unsigned Symbol(const uint8_t* s) { return s[0]; }
  static unsigned Freq(const uint8_t* s) { return s[1]; }
  static void SetFreq(uint8_t* s, unsigned f) { s[1] = static_cast<uint8_t>(f); }
  static uint32_t Successor(const uint8_t* s) { return Load32(s + 2); }
  static void SetSuccessor(uint8_t* s, uint32_t ref) { Store32(s + 2, ref); }
  static void SetState(uint8_t* s, unsigned symbol, unsigned freq, uint32_t successor) {
    s[0] = static_cast<uint8_t>(symbol);
    s[1] = static_cast<uint8_t>(freq);
    Store32(s + 2, successor);
  }
  static void CopyState(uint8_t* to, const uint8_t* from) { std::memmove(to, from, kStateSize); }
  static void SwapStates(uint8_t* a, uint8_t* b) {
    uint8_t t[kStateSize];
    std::memcpy(t, a, kStateSize);
    std::memcpy(a, b, kStateSize);
    std::memcpy(b, t, kStateSize);
  }
  // The state of `symbol` in a real context; nullptr when it has none.
  uint8_t* FindState(uint8_t* c, unsigned symbol) const;
  // The successor of a state as a placeholder, or nullptr when it has none or
  // it is a real context.
  uint8_t* PlaceholderSuccessor(const uint8_t* s) const {
    const uint32_t ref = Successor(s);
    return ref != 0 && IsPlaceholder(memory_.At(ref)) ? memory_.At(ref) : nullptr;
  }

  // --- the model --------------------------------------------------------------
  // How CreateSuccessors starts its walk down the suffixes: with the found
  // state, or skipping the levels whose contexts the placeholder itself
  // becomes (at order fall 0).
  enum class TSkip { kNone, kFoundState, kFoundAndSuffix };

  void Restart();
  void ClearMask();
  uint16_t& BinaryProbability();
  TABSPpmdSee* EscapeEstimator(unsigned numMasked, unsigned& escFreq);
  void UpdateFirst();    // the symbol was the first of its context
  void UpdateOther();    // another symbol of the first context tried
  void UpdateBinary();   // the symbol of a binary context
  void UpdateAfterEscape();
  void Rescale();
  void NextContext();
  void UpdateModel();
  bool RaiseInSuffix(unsigned symbol);
  bool AddToLongerContexts(unsigned fsFreq, uint32_t successor);
  bool CreateSuccessors(TSkip skip);

  TABSPpmdAllocator memory_;
  uint8_t* min_context_ = nullptr;  // the context being coded
  uint8_t* max_context_ = nullptr;  // the longest real context of the current position
  uint8_t* top_ = nullptr;          // the model-order context of the position (a placeholder unless order fall is 0)
  uint8_t* found_state_ = nullptr;  // the state of the last symbol coded
  int max_order_ = 0;
  int order_fall_ = 0;
  unsigned restart_count_ = 0;
  unsigned init_esc_ = 0;
  unsigned prev_success_ = 0;
  unsigned num_masked_ = 0;
  uint8_t esc_count_ = 1;  // generation of the masks in char_mask_
  uint8_t char_mask_[256] = {};
  uint16_t bin_summ_[128][16] = {};
  TABSPpmdSee see_[kPpmdSeeRows][kPpmdSeeColumns] = {};
};
