// Locale-aware string comparison of values and keys.
//
// Strings compare with the ICU collation of a locale in string-sort mode:
// punctuation and blanks count (alternate handling non-ignorable), accents
// and case count (tertiary strength).  Case-insensitive comparison uses the
// secondary strength, so accents still count.  ANSI text is Windows-1252,
// wide text UTF-16.
//
// The engine always compares under the user's default locale, taken from
// LC_ALL, LC_COLLATE or LANG (the first that is set); unset, "C" and
// "POSIX" give the root collation.  Collators are created once and shared:
// ICU's comparison functions are safe to call from several threads on one
// collator.
//
// Comparisons are on the hot paths of index keys, so they allocate nothing
// for strings of ordinary length, and equal strings are answered without
// asking ICU.  Printable ASCII text compares through tables of per-character
// weights taken from the collator itself: every such character has one
// primary weight and no secondary weight, so comparing the primary weights,
// then (unless case is ignored) the case weights, gives ICU's answer.  The
// tables are used only when the locale has no contraction or expansion made
// of ASCII characters (Czech "ch", Danish "aa", Breton "c'h" turn them off)
// and when they agree with ICU on a sample of strings.  Other text is
// widened through a table into a stack buffer for ICU.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct UCollator;

class TABSCollation {
 public:
  // A collation for an ICU locale name ("fr_FR", "de", "" for root).
  explicit TABSCollation(const std::string& icuLocale);
  ~TABSCollation();
  TABSCollation(const TABSCollation&) = delete;
  TABSCollation& operator=(const TABSCollation&) = delete;

  // The user's default locale; created on first use.
  static const TABSCollation& UserDefault();
  // The ICU locale name for the environment values (LC_ALL, LC_COLLATE, LANG).
  static std::string LocaleFromEnvironment(const char* lcAll, const char* lcCollate, const char* lang);

  const std::string& LocaleName() const { return locale_; }
  // Whether printable ASCII text compares through the weight tables.
  bool UsesAsciiTables() const { return ascii_tables_; }

  // -1, 0 or 1.  Lengths are in characters; -1 means up to the terminator
  // (for the pointer forms) and each side stops at its terminator anyway.
  int CompareAnsi(const char* a, const char* b, int32_t length, bool caseInsensitive) const;
  int CompareAnsi(std::string_view a, std::string_view b, bool caseInsensitive) const;
  // Whether CompareAnsi would answer 0, found with less work: the same
  // bytes are equal, printable ASCII is answered by the tables alone.
  bool EqualAnsi(std::string_view a, std::string_view b, bool caseInsensitive) const;
  // Wide text in buffer encoding (UTF-16LE, any alignment).
  int CompareWide(const uint8_t* a, const uint8_t* b, int32_t length, bool caseInsensitive) const;
  int CompareWide(std::u16string_view a, std::u16string_view b, bool caseInsensitive) const;

  // Single characters compared as one-character strings (for LIKE).
  bool AnsiCharsEqual(uint8_t a, uint8_t b, bool caseInsensitive) const {
    return a == b || ansi_class_[caseInsensitive][a] == ansi_class_[caseInsensitive][b];
  }
  bool WideCharsEqual(char16_t a, char16_t b, bool caseInsensitive) const;

 private:
  const UCollator* Collator(bool caseInsensitive) const { return caseInsensitive ? secondary_ : tertiary_; }
  int CompareUtf16(const char16_t* a, int32_t la, const char16_t* b, int32_t lb, bool caseInsensitive) const;
  void BuildAnsiClasses();
  void BuildAsciiWeights();
  bool AsciiWeightsAgreeWithICU() const;
  // The ASCII answer (-1, 0, 1), or kNotAscii when a character is outside the tables.
  static constexpr int kNotAscii = 2;
  template <typename Char>
  int CompareAscii(const Char* a, size_t la, const Char* b, size_t lb, bool caseInsensitive) const;

  std::string locale_;
  UCollator* tertiary_ = nullptr;
  UCollator* secondary_ = nullptr;
  // Equivalence classes of the 256 ANSI characters at each strength: two
  // characters compare equal exactly when their classes are equal.
  std::array<std::array<uint16_t, 256>, 2> ansi_class_{};
  // Weights of the printable ASCII characters (0 = not in the tables).
  bool ascii_tables_ = false;
  std::array<uint8_t, 128> ascii_primary_{};
  std::array<uint8_t, 128> ascii_case_{};
};
