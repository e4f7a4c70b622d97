// ConvertValue: one value from one storage type to another.
//
// The source is decoded by its class (ANSI text, wide text, integer,
// floating, date/time, logical, currency) and written out in the target
// type.  Failures inside (bad text, values out of range) surface as the
// platform's EConvertError or overflow errors and become 30051; a pair that
// the rules do not cover raises 30052.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/core/code_page.h"
#include "engine/core/date_time.h"
#include "engine/core/number_text.h"
#include "engine/core/value_codec.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/errors.h"

namespace {

// Thrown inside the conversion when the pair has no rule; becomes 30052.
struct TNoConversion {};

[[noreturn]] void NoConversion() { throw TNoConversion{}; }

template <typename T>
TABSBuffer FixedOf(T v) {
  TABSBuffer out(sizeof(T), false);
  StoreLE<T>(out.data(), v);
  return out;
}

TABSBuffer ExtendedOf(long double v) {
  TABSBuffer out(kExtendedSize, false);
  StoreExtended(out.data(), v);
  return out;
}

TABSBuffer PairOf(TABSDateTimePair v) {
  TABSBuffer out(8, false);
  StoreDateTimePair(out.data(), v);
  return out;
}

TABSBuffer AnsiBytes(std::string_view s) {
  TABSBuffer out(s.size() + 1, false);
  std::memcpy(out.data(), s.data(), s.size());
  out.data()[s.size()] = 0;
  return out;
}

TABSBuffer WideBytes(std::u16string_view s) {
  TABSBuffer out((s.size() + 1) * 2, false);
  for (size_t i = 0; i < s.size(); ++i) StoreLE<uint16_t>(out.data() + 2 * i, s[i]);
  StoreLE<uint16_t>(out.data() + 2 * s.size(), 0);
  return out;
}

// The bytes of text as a BLOB value holds them: no terminator, which a
// BLOB column would store as one byte more.
TABSBuffer BlobBytes(TABSBuffer text, size_t terminator) {
  text.Resize(text.size() - terminator);
  return text;
}

// ANSI text written as a string target (or as the bytes of a BLOB).
TABSBuffer TextAs(std::string_view s, TABSStorageType to) {
  switch (to) {
    case astChar:
    case astString:
      return AnsiBytes(s);
    case astBlob:
      return BlobBytes(AnsiBytes(s), 1);
    case astWideChar:
    case astWideString:
      return WideBytes(AnsiToWide(s));
    default:
      NoConversion();
  }
}

int64_t TruncToInt64(long double v) {
  long double t = std::trunc(v);
  if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) throw std::overflow_error("Integer overflow");
  return static_cast<int64_t>(t);
}

int32_t TruncToInt32(long double v) {
  int64_t t = TruncToInt64(v);
  if (t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max())
    throw std::overflow_error("Integer overflow");
  return static_cast<int32_t>(t);
}

// An integer value in any target: truncated to the target's width.
TABSBuffer FromInteger(int64_t v, bool isUnsigned32, TABSStorageType to) {
  switch (to) {
    case astShortint: return FixedOf<int8_t>(static_cast<int8_t>(v));
    case astSmallint: return FixedOf<int16_t>(static_cast<int16_t>(v));
    case astInteger: return FixedOf<int32_t>(static_cast<int32_t>(v));
    case astLargeint: return FixedOf<int64_t>(v);
    case astByte: return FixedOf<uint8_t>(static_cast<uint8_t>(v));
    case astWord: return FixedOf<uint16_t>(static_cast<uint16_t>(v));
    case astCardinal: return FixedOf<uint32_t>(static_cast<uint32_t>(v));
    case astSingle: return FixedOf<float>(static_cast<float>(v));
    case astFloat:
    case astCurrency: return FixedOf<double>(static_cast<double>(v));
    case astExtended: return ExtendedOf(static_cast<long double>(v));
    case astDate:
    case astTime: return FixedOf<int32_t>(static_cast<int32_t>(v));
    case astDateTime: return PairOf({static_cast<int32_t>(v), 0});
    case astLogical: return FixedOf<uint16_t>(v != 0 ? 1 : 0);
    case astChar:
    case astString:
    case astWideChar:
    case astWideString:
      return TextAs(isUnsigned32 ? std::to_string(static_cast<uint32_t>(v)) : std::to_string(v), to);
    default: NoConversion();
  }
}

// A floating value in any target but text.
TABSBuffer FromFloat(long double v, TABSStorageType to) {
  switch (to) {
    case astShortint:
    case astSmallint:
    case astInteger:
    case astLargeint:
    case astByte:
    case astWord:
    case astCardinal: return FromInteger(TruncToInt64(v), false, to);
    case astSingle: return FixedOf<float>(static_cast<float>(v));
    case astFloat:
    case astCurrency: return FixedOf<double>(static_cast<double>(v));
    case astExtended: return ExtendedOf(v);
    case astDate: return FixedOf<int32_t>(TruncToInt32(v));
    case astTime: return FixedOf<int32_t>(static_cast<int32_t>(TruncToInt64(v) % kMSecsPerDay));
    case astDateTime: {
      int32_t day = TruncToInt32(v);
      return PairOf({day, static_cast<int32_t>(std::trunc((v - std::trunc(v)) * kMSecsPerDay))});
    }
    case astLogical: return FixedOf<uint16_t>(v != 0 ? 1 : 0);
    default: NoConversion();
  }
}

TFloatPrecision PrecisionOf(TABSStorageType t) {
  return t == astSingle ? TFloatPrecision::Single : t == astFloat ? TFloatPrecision::Double : TFloatPrecision::Extended;
}

TABSBuffer FromFloatSource(long double v, TABSStorageType from, TABSStorageType to) {
  if (IsStringStorage(to)) return TextAs(FloatToText(v, PrecisionOf(from)), to);
  return FromFloat(v, to);
}

bool IsNumberTarget(TABSStorageType to) { return IsNumericStorage(to); }

TABSBuffer FromDate(int32_t day, TABSStorageType to) {
  if (IsStringStorage(to)) return TextAs(DayNumberToText(day), to);
  if (IsNumberTarget(to)) return FromInteger(day, false, to);
  if (to == astDate) return FixedOf<int32_t>(day);
  if (to == astDateTime) return PairOf({day, 0});
  NoConversion();
}

TABSBuffer FromTime(int32_t ms, TABSStorageType to) {
  if (IsStringStorage(to)) return TextAs(TimeNumberToText(ms), to);
  if (IsNumberTarget(to)) return FromInteger(ms, false, to);
  if (to == astTime) return FixedOf<int32_t>(ms);
  if (to == astDateTime) return PairOf({kDateDelta, ms});
  NoConversion();
}

TABSBuffer FromDateTime(TABSDateTimePair v, TABSStorageType to) {
  if (IsStringStorage(to)) return TextAs(DateTimePairToText(v), to);
  if (IsIntegerStorage(to)) return FromInteger(v.Date, false, to);
  if (IsNumberTarget(to)) return FromFloat(v.Date + static_cast<long double>(v.Time) / kMSecsPerDay, to);
  if (to == astDate) return FixedOf<int32_t>(v.Date);
  if (to == astTime) return FixedOf<int32_t>(v.Time);
  if (to == astDateTime) return PairOf(v);
  NoConversion();
}

TABSBuffer FromLogical(bool v, TABSStorageType to) {
  if (IsStringStorage(to)) return TextAs(BoolToText(v), to);
  if (IsNumberTarget(to)) return FromInteger(v ? 1 : 0, false, to);
  if (to == astLogical) return FixedOf<uint16_t>(v ? 1 : 0);
  NoConversion();
}

TABSBuffer FromCurrency(double v, TABSStorageType to) {
  if (IsStringStorage(to)) return TextAs(CurrencyToText(v), to);
  if (IsNumberTarget(to)) return FromFloat(v, to);
  NoConversion();
}

// How a text source reads dates and LARGEINT.
struct TTextRules {
  bool fixedDateForms;   // try the fixed forms before the locale's
  bool largeintAs32Bit;  // MEMO sources parse LARGEINT as a 32-bit integer
};

// ANSI text in every target but text and BLOB.
TABSBuffer FromText(std::string_view s, TTextRules rules, TABSStorageType to) {
  switch (to) {
    case astShortint:
    case astSmallint:
    case astInteger:
    case astByte:
    case astWord:
    case astCardinal: return FromInteger(StrToInt(s), false, to);
    case astLargeint: return FixedOf<int64_t>(rules.largeintAs32Bit ? StrToInt(s) : StrToInt64(s));
    case astSingle:
    case astFloat:
    case astExtended: return FromFloat(StrToFloat(s), to);
    case astDate: {
      std::optional<TDateTime> v;
      if (rules.fixedDateForms) v = ParseFixedDateTime(s);
      if (!v && rules.fixedDateForms) v = ParseFixedDate(s);
      return FixedOf<int32_t>(DateTimeToDayNumber(v ? *v : TextToDate(s)));
    }
    case astTime: {
      std::optional<TDateTime> v;
      if (rules.fixedDateForms) v = ParseFixedTime(s);
      return FixedOf<int32_t>(DateTimeToTimeNumber(v ? *v : TextToTime(s)));
    }
    case astDateTime: {
      std::optional<TDateTime> v;
      if (rules.fixedDateForms) v = ParseFixedDateTime(s);
      if (!v && rules.fixedDateForms) v = ParseFixedDate(s);
      return PairOf(DateTimeToPair(v ? *v : TextToDateTime(s)));
    }
    case astLogical: {
      std::string upper = AnsiUpperCase(s);
      return FixedOf<uint16_t>(upper == "1" || upper == "TRUE" ? 1 : 0);
    }
    case astCurrency: return FixedOf<double>(StrToCurrency(s));
    default: NoConversion();
  }
}

std::string_view AnsiSource(const uint8_t* p, int32_t size) {
  return {reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(size))};
}

std::u16string WideSource(const uint8_t* p, int32_t size) {
  std::u16string s;
  for (int32_t i = 0; i + 1 < size; i += 2) {
    char16_t c = LoadLE<uint16_t>(p + i);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

TABSBuffer Convert(const uint8_t* p, int32_t size, TABSStorageType from, TABSStorageType to) {
  if (to == astMemo || to == astWideMemo || to == astBytes || to == astVarBytes) NoConversion();
  switch (from) {
    case astChar:
    case astString:
    case astMemo: {
      std::string_view s = AnsiSource(p, size);
      if (IsStringStorage(to) || to == astBlob) return TextAs(s, to);
      return FromText(s, {from != astMemo, from == astMemo}, to);
    }
    case astWideChar:
    case astWideString:
    case astWideMemo: {
      std::u16string s = WideSource(p, size);
      if (IsWideStringStorage(to)) return WideBytes(s);
      if (to == astBlob) return BlobBytes(WideBytes(s), 2);
      std::string ansi = WideToAnsi(s);
      if (IsStringStorage(to)) return AnsiBytes(ansi);
      return FromText(ansi, {false, from == astWideMemo}, to);
    }
    case astShortint: return FromInteger(LoadLE<int8_t>(p), false, to);
    case astSmallint: return FromInteger(LoadLE<int16_t>(p), false, to);
    case astInteger: return FromInteger(LoadLE<int32_t>(p), false, to);
    case astLargeint: return FromInteger(LoadLE<int64_t>(p), false, to);
    case astByte: return FromInteger(LoadLE<uint8_t>(p), false, to);
    case astWord: return FromInteger(LoadLE<uint16_t>(p), false, to);
    case astCardinal: return FromInteger(LoadLE<uint32_t>(p), true, to);
    case astSingle: return FromFloatSource(LoadLE<float>(p), from, to);
    case astFloat: return FromFloatSource(LoadLE<double>(p), from, to);
    case astExtended: return FromFloatSource(LoadExtended(p), from, to);
    case astDate: return FromDate(LoadLE<int32_t>(p), to);
    case astTime: return FromTime(LoadLE<int32_t>(p), to);
    case astDateTime: return FromDateTime(LoadDateTimePair(p), to);
    case astLogical: return FromLogical(LoadLE<uint16_t>(p) != 0, to);
    case astCurrency: return FromCurrency(LoadLE<double>(p), to);
    default: NoConversion();
  }
}

}  // namespace

TABSBuffer ConvertValue(const void* bytes, int32_t size, TABSStorageType from, TABSStorageType to) {
  auto raise = [&](int32_t code) {
    RaiseABSError(code, "Cannot cast from '%s' to '%s'", StorageTypeName(from), StorageTypeName(to));
  };
  if (!bytes) RaiseABSError(30140, "Value is Null");
  try {
    return Convert(static_cast<const uint8_t*>(bytes), size, from, to);
  } catch (const TNoConversion&) {
    raise(30052);
  } catch (const EConvertError&) {
    raise(30051);
  } catch (const std::overflow_error&) {
    raise(30051);
  } catch (const std::range_error&) {
    raise(30051);
  }
  return {};
}

int32_t RawValueSize(const void* bytes, TABSStorageType type) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  switch (type) {
    case astChar:
    case astString:
    case astBytes:
    case astVarBytes:
      return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(p))) + 1;
    case astMemo:
      return static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(p)));
    case astWideChar:
    case astWideString:
    case astWideMemo: {
      int32_t n = 0;
      while ((p[2 * n] | p[2 * n + 1]) != 0) ++n;
      return type == astWideMemo ? n * 2 : (n + 1) * 2;
    }
    default:
      return type >= astShortint && type <= kLastStorageType ? StorageSize(type, 0) : 0;
  }
}
