// The carry-less range coder of the PPMd model (compression code 3).
//
// The coder keeps a 32-bit `low` and `range`.  Instead of propagating a carry
// into bytes already written, it shrinks the range whenever the top byte of
// the interval is not yet settled and the range has fallen below 2^15: the
// range is cut to the distance from `low` to the next multiple of 2^15, so
// `low + range` can never carry past the byte being shifted out.  Bytes leave
// the encoder as soon as the top byte of low and low + range agree.
//
// The encoder writes into a caller's fixed buffer and reports an overflow
// instead of growing it; the decoder reads a fixed input and reports any read
// past its end (a correct stream never needs one, because the encoder's four
// final bytes cover everything the decoder looks at).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kPpmdCoderTop = 1u << 24;
constexpr uint32_t kPpmdCoderBottom = 1u << 15;

class TABSPpmdRangeEncoder {
 public:
  TABSPpmdRangeEncoder(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // Codes the interval [start, start + size) of `total`.  Answers false when
  // the total leaves no room in the range (a model fault, never expected).
  bool Encode(uint32_t start, uint32_t size, uint32_t total) {
    range_ /= total;
    if (range_ == 0) return false;
    low_ += start * range_;
    range_ *= size;
    Normalize();
    return true;
  }
  // Codes one of two outcomes whose first has probability `size0` / 2^14.
  void EncodeBit(uint32_t size0, bool second) {
    range_ >>= 14;
    if (second) {
      low_ += size0 * range_;
      range_ *= (1u << 14) - size0;
    } else {
      range_ *= size0;
    }
    Normalize();
  }
  // Writes the four bytes of `low` that the decoder still needs.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

  size_t size() const { return size_; }
  bool overflowed() const { return overflowed_; }

 private:
  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kPpmdCoderTop ||
           (range_ < kPpmdCoderBottom && ((range_ = (0u - low_) & (kPpmdCoderBottom - 1)), true))) {
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Put(uint8_t byte) {
    if (size_ < capacity_)
      out_[size_++] = byte;
    else
      overflowed_ = true;
  }

  uint8_t* out_;
  size_t capacity_;
  size_t size_ = 0;
  bool overflowed_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class TABSPpmdRangeDecoder {
 public:
  TABSPpmdRangeDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Get();
  }

  // The position of the coded value within `total`; answers false when the
  // range cannot hold the total.  The caller checks the count against the
  // total (a damaged stream may give any count).
  bool Threshold(uint32_t total, uint32_t& count) {
    range_ /= total;
    if (range_ == 0) return false;
    count = (code_ - low_) / range_;
    return true;
  }
  // Removes the interval chosen after Threshold.
  void Decode(uint32_t start, uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    Normalize();
  }
  // Decodes one of two outcomes whose first has probability `size0` / 2^14;
  // answers true for the second.
  bool DecodeBit(uint32_t size0) {
    range_ >>= 14;
    bool second = (code_ - low_) / range_ >= size0;
    if (second) {
      low_ += size0 * range_;
      range_ *= (1u << 14) - size0;
    } else {
      range_ *= size0;
    }
    Normalize();
    return second;
  }

  // True once the decoder needed a byte beyond its input.
  bool overrun() const { return overrun_; }

 private:
  void Normalize() {
    while ((low_ ^ (low_ + range_)) < kPpmdCoderTop ||
           (range_ < kPpmdCoderBottom && ((range_ = (0u - low_) & (kPpmdCoderBottom - 1)), true))) {
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  uint32_t Get() {
    if (pos_ < size_) return in_[pos_++];
    overrun_ = true;
    return 0;
  }

  const uint8_t* in_;
  size_t size_;
  size_t pos_ = 0;
  bool overrun_ = false;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};
