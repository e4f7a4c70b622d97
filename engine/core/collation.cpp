#include "engine/core/collation.h"

#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/core/code_page.h"
#include "engine/foundation/memory_manager.h"

namespace {

// Strings up to this many characters are compared without touching the heap.
constexpr int32_t kStackChars = 512;

UCollator* OpenCollator(const std::string& locale, UColAttributeValue strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale.c_str(), &status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    collator = ucol_open("", &status);
  }
  if (U_FAILURE(status) || !collator) throw std::runtime_error("ICU collation data is not available");
  status = U_ZERO_ERROR;
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_STRENGTH, strength, &status);
  return collator;
}

int FromICU(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

bool IsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Characters of a zero-terminated UTF-16LE buffer, at most `length` (all when -1).
int32_t WideLength(const uint8_t* p, int32_t length) {
  int32_t n = 0;
  while ((length < 0 || n < length) && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

// Text widened or copied into an aligned buffer: the stack for ordinary
// lengths, the heap beyond.
class TWideScratch {
 public:
  const char16_t* FromAnsi(std::string_view s) {
    char16_t* out = Reserve(s.size());
    const char16_t* table = AnsiToWideTable();
    for (size_t i = 0; i < s.size(); ++i) out[i] = table[static_cast<uint8_t>(s[i])];
    return out;
  }
  const char16_t* FromBuffer(const uint8_t* p, int32_t n) {
    if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0) return reinterpret_cast<const char16_t*>(p);
    char16_t* out = Reserve(static_cast<size_t>(n));
    std::memcpy(out, p, static_cast<size_t>(n) * 2);
    return out;
  }

 private:
  char16_t* Reserve(size_t n) {
    if (n <= static_cast<size_t>(kStackChars)) return stack_;
    // Blocks of the memory manager start at any address: align the text.
    heap_ = TABSBuffer(n * sizeof(char16_t) + 1, false);
    uint8_t* p = heap_.data();
    return reinterpret_cast<char16_t*>(p + reinterpret_cast<uintptr_t>(p) % alignof(char16_t));
  }
  char16_t stack_[kStackChars];
  TABSBuffer heap_;  // from the engine memory manager, for long text
};

std::string FirstSet(std::initializer_list<const char*> values) {
  for (const char* v : values)
    if (v && *v) return v;
  return {};
}

}  // namespace

TABSCollation::TABSCollation(const std::string& icuLocale) : locale_(icuLocale) {
  tertiary_ = OpenCollator(locale_, UCOL_TERTIARY);
  try {
    secondary_ = OpenCollator(locale_, UCOL_SECONDARY);
  } catch (...) {
    ucol_close(tertiary_);
    throw;
  }
  BuildAnsiClasses();
  BuildAsciiWeights();
}

TABSCollation::~TABSCollation() {
  ucol_close(tertiary_);
  ucol_close(secondary_);
}

const TABSCollation& TABSCollation::UserDefault() {
  static const TABSCollation collation(
      LocaleFromEnvironment(std::getenv("LC_ALL"), std::getenv("LC_COLLATE"), std::getenv("LANG")));
  return collation;
}

std::string TABSCollation::LocaleFromEnvironment(const char* lcAll, const char* lcCollate, const char* lang) {
  std::string value = FirstSet({lcAll, lcCollate, lang});
  // "fr_FR.UTF-8@euro" names the ICU locale "fr_FR".
  value = value.substr(0, value.find_first_of(".@"));
  if (value == "C" || value == "POSIX") return {};
  return value;
}

void TABSCollation::BuildAnsiClasses() {
  for (int strength = 0; strength < 2; ++strength) {
    const UCollator* collator = Collator(strength == 1);
    // Characters with equal sort keys compare equal: they share a class.
    std::vector<std::string> keys;
    for (int b = 0; b < 256; ++b) {
      char16_t c = AnsiCharToWide(static_cast<uint8_t>(b));
      uint8_t key[64];
      int32_t n = ucol_getSortKey(collator, &c, b == 0 ? 0 : 1, key, sizeof key);
      std::string sortKey(reinterpret_cast<const char*>(key), static_cast<size_t>(std::min<int32_t>(n, sizeof key)));
      size_t cls = 0;
      while (cls < keys.size() && keys[cls] != sortKey) ++cls;
      if (cls == keys.size()) keys.push_back(sortKey);
      ansi_class_[strength][b] = static_cast<uint16_t>(cls);
    }
  }
}

// Whether the collator makes contractions or expansions of ASCII characters.
static bool HasAsciiContractions(const UCollator* collator) {
  UErrorCode status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
  bool found = U_FAILURE(status);
  for (UChar32 c = 0x20; c < 0x7F && !found; ++c) found = uset_contains(expansions, c);
  UChar item[64];
  for (int32_t i = 0; i < uset_getItemCount(contractions) && !found; ++i) {
    UChar32 start, end;
    UErrorCode s = U_ZERO_ERROR;
    int32_t n = uset_getItem(contractions, i, &start, &end, item, 64, &s);
    if (n <= 0) continue;  // a range of single code points
    found = std::all_of(item, item + std::min<int32_t>(n, 64), [](UChar u) { return u < 0x80; });
  }
  uset_close(contractions);
  uset_close(expansions);
  return found;
}

void TABSCollation::BuildAsciiWeights() {
  if (HasAsciiContractions(tertiary_)) return;
  UCollator* primary = OpenCollator(locale_, UCOL_PRIMARY);
  std::vector<char16_t> chars(0x7F - 0x20);
  std::iota(chars.begin(), chars.end(), u' ');
  auto rank = [&](const UCollator* collator, std::array<uint8_t, 128>& weights) {
    auto compare = [&](char16_t x, char16_t y) {
      return ucol_strcoll(collator, reinterpret_cast<const UChar*>(&x), 1, reinterpret_cast<const UChar*>(&y), 1);
    };
    std::vector<char16_t> order = chars;
    std::stable_sort(order.begin(), order.end(), [&](char16_t x, char16_t y) { return compare(x, y) == UCOL_LESS; });
    uint8_t weight = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || compare(order[i - 1], order[i]) != UCOL_EQUAL) ++weight;
      weights[order[i]] = weight;
    }
  };
  rank(primary, ascii_primary_);
  rank(tertiary_, ascii_case_);
  ucol_close(primary);
  ascii_tables_ = true;
  ascii_tables_ = AsciiWeightsAgreeWithICU();
}

bool TABSCollation::AsciiWeightsAgreeWithICU() const {
  std::mt19937 random(20240709);
  const char pool[] = "aAbBzZ09 -_.,'!~eEiIlLoOsSy";
  std::uniform_int_distribution<int> length(0, 6), pick(0, sizeof pool - 2), any(0x20, 0x7E);
  for (int i = 0; i < 1500; ++i) {
    std::u16string a, b;
    for (int n = length(random); n > 0; --n) a.push_back(static_cast<char16_t>(i % 4 ? pool[pick(random)] : any(random)));
    b = a;
    // Vary the copy a little, so that many pairs share long prefixes.
    for (int edits = 1 + i % 3; edits > 0; --edits) {
      size_t at = b.empty() ? 0 : static_cast<size_t>(random() % (b.size() + 1));
      char16_t c = static_cast<char16_t>(i % 4 ? pool[pick(random)] : any(random));
      if (random() % 2 && at < b.size()) b[at] = c;
      else b.insert(b.begin() + static_cast<ptrdiff_t>(at), c);
    }
    for (bool ci : {false, true}) {
      int fast = CompareAscii(a.data(), a.size(), b.data(), b.size(), ci);
      int icu = FromICU(ucol_strcoll(Collator(ci), reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                     reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size())));
      if (fast != icu) return false;
    }
  }
  return true;
}

// Whether every character is printable ASCII (the characters of the tables).
template <typename Char>
static bool IsPrintableAscii(const Char* s, size_t n) {
  bool all = true;
  for (size_t i = 0; i < n; ++i) all &= static_cast<std::make_unsigned_t<Char>>(s[i]) - 0x20u < 0x5Fu;
  return all;
}

template <typename Char>
int TABSCollation::CompareAscii(const Char* a, size_t la, const Char* b, size_t lb, bool caseInsensitive) const {
  if (!ascii_tables_ || !IsPrintableAscii(a, la) || !IsPrintableAscii(b, lb)) return kNotAscii;
  auto unit = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c); };
  // Primary weights first: the first difference decides, then the length.
  size_t n = std::min(la, lb);
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = ascii_primary_[unit(a[i])], y = ascii_primary_[unit(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  if (la != lb) return la < lb ? -1 : 1;
  if (caseInsensitive) return 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = ascii_case_[unit(a[i])], y = ascii_case_[unit(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int TABSCollation::CompareUtf16(const char16_t* a, int32_t la, const char16_t* b, int32_t lb,
                                bool caseInsensitive) const {
  return FromICU(ucol_strcoll(Collator(caseInsensitive), reinterpret_cast<const UChar*>(a), la,
                              reinterpret_cast<const UChar*>(b), lb));
}

int TABSCollation::CompareAnsi(const char* a, const char* b, int32_t length, bool caseInsensitive) const {
  size_t la = length < 0 ? std::strlen(a) : strnlen(a, static_cast<size_t>(length));
  size_t lb = length < 0 ? std::strlen(b) : strnlen(b, static_cast<size_t>(length));
  return CompareAnsi(std::string_view(a, la), std::string_view(b, lb), caseInsensitive);
}

int TABSCollation::CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive) const {
  if (a == b) return 0;
  int ascii = CompareAscii(a.data(), a.size(), b.data(), b.size(), caseInsensitive);
  if (ascii != kNotAscii) return ascii;
  if (IsAscii(a) && IsAscii(b)) {
    // ASCII is the same text in UTF-8: no widening needed.
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult r = ucol_strcollUTF8(Collator(caseInsensitive), a.data(), static_cast<int32_t>(a.size()),
                                          b.data(), static_cast<int32_t>(b.size()), &status);
    if (U_SUCCESS(status)) return FromICU(r);
  }
  TWideScratch wa, wb;
  return CompareUtf16(wa.FromAnsi(a), static_cast<int32_t>(a.size()), wb.FromAnsi(b), static_cast<int32_t>(b.size()),
                      caseInsensitive);
}

bool TABSCollation::EqualAnsi(std::string_view a, std::string_view b, bool caseInsensitive) const {
  // Printable ASCII has one weight per character in the tables: texts of
  // it are equal when they have the same length and their characters are
  // equal pair by pair.  One pass tells both, without the comparison's
  // set-up: the texts compared for equality are mostly short.
  if (ascii_tables_) {
    auto printable = [](uint8_t c) { return c - 0x20u < 0x5Fu; };
    const auto* x = reinterpret_cast<const uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const uint8_t*>(b.data());
    bool ascii = true, equal = a.size() == b.size();
    if (equal) {
      for (size_t i = 0; i < a.size() && ascii; ++i) {
        ascii = printable(x[i]) && printable(y[i]);
        equal = equal && AnsiCharsEqual(x[i], y[i], caseInsensitive);
      }
    } else {
      for (size_t i = 0; i < a.size() && ascii; ++i) ascii = printable(x[i]);
      for (size_t i = 0; i < b.size() && ascii; ++i) ascii = printable(y[i]);
    }
    if (ascii) return equal;
  }
  return a == b || CompareAnsi(a, b, caseInsensitive) == 0;
}

int TABSCollation::CompareWide(const uint8_t* a, const uint8_t* b, int32_t length, bool caseInsensitive) const {
  int32_t la = WideLength(a, length), lb = WideLength(b, length);
  if (la == lb && std::memcmp(a, b, static_cast<size_t>(la) * 2) == 0) return 0;
  TWideScratch wa, wb;
  const char16_t* ua = wa.FromBuffer(a, la);
  const char16_t* ub = wb.FromBuffer(b, lb);
  int ascii = CompareAscii(ua, static_cast<size_t>(la), ub, static_cast<size_t>(lb), caseInsensitive);
  if (ascii != kNotAscii) return ascii;
  return CompareUtf16(ua, la, ub, lb, caseInsensitive);
}

int TABSCollation::CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const {
  if (a == b) return 0;
  int ascii = CompareAscii(a.data(), a.size(), b.data(), b.size(), caseInsensitive);
  if (ascii != kNotAscii) return ascii;
  return CompareUtf16(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                      caseInsensitive);
}

bool TABSCollation::WideCharsEqual(char16_t a, char16_t b, bool caseInsensitive) const {
  if (a == b) return true;
  return ucol_strcoll(Collator(caseInsensitive), reinterpret_cast<const UChar*>(&a), 1,
                      reinterpret_cast<const UChar*>(&b), 1) == UCOL_EQUAL;
}
