// Comparison of values under the locale collation, LIKE and rounding.
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include <functional>
#include <string>

#include "engine/core/code_page.h"
#include "engine/core/collation.h"
#include "engine/core/variant.h"
#include "engine/core/variant_ops.h"
#include "engine/foundation/byte_order.h"
#include "test_support.h"

namespace {

TABSVariant Text(std::string_view v) {
  TABSVariant x;
  x.SetAsString(v);
  return x;
}
TABSVariant WideText(std::u16string_view v) {
  TABSVariant x;
  x.SetAsWideString(v);
  return x;
}
TABSVariant Integer(int32_t v) {
  TABSVariant x;
  x.SetAsInteger(v);
  return x;
}

const TABSCollation& Root() {
  static const TABSCollation root("");
  return root;
}

int CompareAnsi(const char* a, const char* b, bool ci = false, int32_t length = -1) {
  return CompareValues(a, b, astString, astString, Root(), ci, length, false, false);
}

TEST(Collation, LocaleFromEnvironment) {
  struct Case {
    const char *all, *collate, *lang, *locale;
  } cases[] = {
      {nullptr, nullptr, nullptr, ""},          {"", "", "", ""},
      {"C", "fr_FR.UTF-8", nullptr, ""},        {nullptr, nullptr, "POSIX", ""},
      {nullptr, nullptr, "C.UTF-8", ""},        {"fr_FR.UTF-8", "de_DE", "sv_SE", "fr_FR"},
      {nullptr, "de_DE.ISO-8859-1@euro", "sv", "de_DE"}, {"", nullptr, "br_FR.UTF-8", "br_FR"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TABSCollation::LocaleFromEnvironment(c.all, c.collate, c.lang), c.locale)
        << (c.all ? c.all : "-") << " " << (c.collate ? c.collate : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(Collation, StringSortOrder) {
  struct Case {
    const char *a, *b;
    bool caseInsensitive;
    int expected;
  } cases[] = {
      {"10", "5", false, cmpLess},       // text order, not numeric
      {"a", "B", false, cmpLess},        // letters before case
      {"B", "c", false, cmpLess},
      {"abc", "Abc", false, cmpLess},    // lower case first at the third level
      {"abc", "ABC", true, cmpEqual},
      {"e", "\xe9", false, cmpLess},     // accents count ...
      {"e", "\xe9", true, cmpLess},      // ... also ignoring case
      {"a", "a ", false, cmpLess},       // trailing blanks count
      {"ab", "a-b", false, cmpGreater},  // punctuation counts and sorts before letters
      {"a-b", "a b", false, cmpGreater},
      {"cote", "c\xf4te", false, cmpLess},  // accents after the letters
      {"\x80", "E", false, cmpLess},     // the euro sign is a symbol
      {"same", "same", false, cmpEqual},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareAnsi(c.a, c.b, c.caseInsensitive), c.expected) << c.a << " / " << c.b;
}

TEST(Collation, AnsiAndWideAgree) {
  const char* words[] = {"a", "B", "\xe9t\xe9", "ete", "a-b", "ab", "Zoo", "\xdf", "ss", "10", "5", "\x9c", "oe"};
  for (const char* a : words) {
    for (const char* b : words) {
      std::u16string wa = AnsiToWide(a) + u'\0', wb = AnsiToWide(b) + u'\0';
      for (bool ci : {false, true}) {
        int wide = CompareValues(wa.data(), wb.data(), astWideString, astWideString, Root(), ci, -1, false, false);
        EXPECT_EQ(CompareAnsi(a, b, ci), wide) << a << " / " << b << " ci=" << ci;
      }
    }
  }
}

// The engine's comparison against ICU called directly with the same settings,
// over random text that the ASCII tables cover and text that they do not.
TEST(Collation, SameAnswersAsICUInEveryLocale) {
  std::mt19937 random(7);
  const std::string pool = "aAbBcChHzZ09 -'.,_~!eE\xe9\xc9\xe4\x9c";
  for (const char* locale : {"", "fr_FR", "de", "da", "cs", "sv", "br_FR", "tr", "hu"}) {
    TABSCollation collation(locale);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* icu[2] = {ucol_open(locale, &status), ucol_open(locale, &status)};
    ASSERT_TRUE(U_SUCCESS(status)) << locale;
    for (int ci = 0; ci < 2; ++ci) {
      ucol_setAttribute(icu[ci], UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
      ucol_setAttribute(icu[ci], UCOL_STRENGTH, ci ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
    }
    for (int i = 0; i < 3000; ++i) {
      std::string a, b;
      size_t alphabet = i % 2 ? pool.size() : pool.size() - 4;  // half the cases pure ASCII
      for (int n = static_cast<int>(random() % 6); n > 0; --n) a.push_back(pool[random() % alphabet]);
      b = a.substr(0, random() % (a.size() + 1));
      for (int n = static_cast<int>(random() % 3); n > 0; --n) b.push_back(pool[random() % alphabet]);
      std::u16string wa = AnsiToWide(a), wb = AnsiToWide(b);
      for (int ci = 0; ci < 2; ++ci) {
        UCollationResult r = ucol_strcoll(icu[ci], reinterpret_cast<const UChar*>(wa.data()), static_cast<int32_t>(wa.size()),
                                          reinterpret_cast<const UChar*>(wb.data()), static_cast<int32_t>(wb.size()));
        int expected = r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
        ASSERT_EQ(collation.CompareAnsi(a, b, ci == 1), expected) << locale << ": '" << a << "' / '" << b << "' ci=" << ci;
        ASSERT_EQ(collation.CompareWide(wa, wb, ci == 1), expected) << locale << ": '" << a << "' / '" << b << "' ci=" << ci;
        ASSERT_EQ(collation.EqualAnsi(a, b, ci == 1), expected == 0) << locale << ": '" << a << "' / '" << b << "' ci=" << ci;
      }
    }
    ucol_close(icu[0]);
    ucol_close(icu[1]);
  }
}

// Equality found quickly must stay the comparison's: characters ICU
// ignores, accents and case beside printable ASCII.
TEST(Collation, EqualityAgreesWithTheComparison) {
  const char* const pairs[][2] = {{"ab", "ab"}, {"ab", "aB"}, {"ab", "ac"}, {"ab", "abc"}, {"a\x01" "b", "ab"},
                                  {"ab\x7f", "ab"}, {"\xe9t\xe9", "ete"}, {"\xe9t\xe9", "\xc9T\xc9"}, {"", "a"},
                                  {"a b", "ab"}, {"a-b", "ab"}};
  for (const char* locale : {"", "fr_FR", "cs"}) {
    TABSCollation collation(locale);
    for (const auto& pair : pairs)
      for (bool ci : {false, true})
        EXPECT_EQ(collation.EqualAnsi(pair[0], pair[1], ci), collation.CompareAnsi(pair[0], pair[1], ci) == 0)
            << locale << ": '" << pair[0] << "' / '" << pair[1] << "' ci=" << ci;
  }
}

TEST(Collation, AsciiTablesOnlyWithoutAsciiContractions) {
  for (const char* locale : {"", "fr_FR", "de", "sv", "tr"}) EXPECT_TRUE(TABSCollation(locale).UsesAsciiTables()) << locale;
  for (const char* locale : {"cs", "da", "br_FR", "hu"}) EXPECT_FALSE(TABSCollation(locale).UsesAsciiTables()) << locale;
}

TEST(Collation, LocalesOrderDifferently) {
  TABSCollation swedish("sv"), german("de");
  EXPECT_EQ(swedish.CompareAnsi("\xe4", "z", false), 1);  // ä after z in Swedish
  EXPECT_EQ(german.CompareAnsi("\xe4", "z", false), -1);
}

TEST(Collation, LengthLimitsBothSides) {
  EXPECT_EQ(CompareAnsi("abc", "abd", false, 2), cmpEqual);
  EXPECT_EQ(CompareAnsi("a", "ab", false, 2), cmpLess);
  EXPECT_EQ(CompareAnsi("abc", "abd", false, 3), cmpLess);
  EXPECT_EQ(CompareAnsi("abc", "abd", false, 100), cmpLess);
}

TEST(Collation, WideValuesAtAnyAlignment) {
  uint8_t buffer[32] = {};
  std::u16string a = u"d\u00e9j\u00e0";
  for (size_t i = 0; i < a.size(); ++i) StoreLE<uint16_t>(buffer + 1 + 2 * i, a[i]);  // odd address
  std::u16string b = u"deja";
  b.push_back(0);
  EXPECT_EQ(CompareValues(buffer + 1, b.data(), astWideString, astWideString, Root(), false, -1, false, false),
            cmpGreater);
  EXPECT_EQ(CompareValues(buffer + 1, buffer + 1, astWideChar, astWideChar, Root(), false, -1, false, false),
            cmpEqual);
}

TEST(Collation, LongStringsBeyondTheStackBuffer) {
  std::string a(3000, '\xe9'), b = a;
  b.back() = 'e';
  EXPECT_EQ(CompareAnsi(a.c_str(), b.c_str()), cmpGreater);
  EXPECT_EQ(CompareAnsi(a.c_str(), a.c_str()), cmpEqual);
}

TEST(CompareValues, NullCodesComeFirst) {
  int32_t one = 1;
  EXPECT_EQ(CompareValues(nullptr, &one, astInteger, astInteger, Root(), false, -1, true, false), cmpLeftNull);
  EXPECT_EQ(CompareValues(&one, nullptr, astInteger, astInteger, Root(), false, -1, false, true), cmpRightNull);
  EXPECT_EQ(CompareValues(nullptr, nullptr, astBlob, astInteger, Root(), false, -1, true, true), cmpBothNull);
  EXPECT_EQ(NativeErrorOf([&] { CompareValues(nullptr, &one, astInteger, astInteger, Root(), false, -1, false, false); }),
            30140);
  EXPECT_EQ(KeyOrder(cmpLeftNull), -1);
  EXPECT_EQ(KeyOrder(cmpLess), -1);
  EXPECT_EQ(KeyOrder(cmpRightNull), 1);
  EXPECT_EQ(KeyOrder(cmpGreater), 1);
  EXPECT_EQ(KeyOrder(cmpBothNull), 0);
  EXPECT_EQ(KeyOrder(cmpEqual), 0);
}

TEST(CompareValues, ByType) {
  struct Case {
    const char* what;
    std::function<TABSVariant()> left, right;
    int expected;
  } cases[] = {
      {"integer and text compare as text", [] { return Integer(5); }, [] { return Text("10"); }, cmpGreater},
      {"text and date compare as dates",
       [] {
         TABSVariant d;
         d.SetAsDateNumber(CivilToDayNumber(2004, 7, 9));
         return d;
       },
       [] { return Text("2004-07-09"); }, cmpEqual},
      {"signed integers", [] { return Integer(-1); }, [] { return Integer(1); }, cmpLess},
      {"cardinals unsigned",
       [] {
         TABSVariant c;
         c.SetAsCardinal(4000000000u);
         return c;
       },
       [] {
         TABSVariant c;
         c.SetAsCardinal(1);
         return c;
       },
       cmpGreater},
      {"integer and largeint", [] { return Integer(7); },
       [] {
         TABSVariant l;
         l.SetAsLargeint(7);
         return l;
       },
       cmpEqual},
      {"extended",
       [] {
         TABSVariant e;
         e.SetAsExtended(1.0000000000000000001L);
         return e;
       },
       [] {
         TABSVariant e;
         e.SetAsExtended(1.0L);
         return e;
       },
       cmpGreater},
      {"datetime by day then time",
       [] {
         TABSVariant d;
         d.SetAsDateTimePair({5, 10});
         return d;
       },
       [] {
         TABSVariant d;
         d.SetAsDateTimePair({5, 9});
         return d;
       },
       cmpGreater},
      {"logical false first",
       [] {
         TABSVariant b;
         b.SetAsLogical(false);
         return b;
       },
       [] {
         TABSVariant b;
         b.SetData("\x02\x00", 2, TABSVariant::kCopy, astLogical);  // any non-zero word is true
         return b;
       },
       cmpLess},
      {"memo with text",
       [] {
         TABSVariant m;
         m.SetData("abc", 3, TABSVariant::kCopy, astMemo);
         return m;
       },
       [] { return Text("abc"); }, cmpEqual},
      {"wide with ansi", [] { return WideText(u"b"); }, [] { return Text("a"); }, cmpGreater},
      {"char with string",
       [] {
         TABSVariant c(astChar);
         c.SetAsString("abc");
         return c;
       },
       [] { return Text("abd"); }, cmpLess},
      {"shortint with byte",
       [] {
         TABSVariant x;
         x.SetAsShortint(-1);
         return x;
       },
       [] {
         TABSVariant x;
         x.SetAsByte(255);
         return x;
       },
       cmpLess},
      {"cardinal with integer",
       [] {
         TABSVariant x;
         x.SetAsCardinal(4000000000u);
         return x;
       },
       [] { return Integer(-1); }, cmpGreater},
      {"single with float",
       [] {
         TABSVariant x;
         x.SetAsSingle(0.1f);
         return x;
       },
       [] {
         TABSVariant x;
         x.SetAsFloat(0.1);
         return x;
       },
       cmpGreater},
  };
  for (const Case& c : cases) {
    TABSVariant l = c.left(), r = c.right();
    EXPECT_EQ(l.Compare(r, true, false, false), c.expected) << c.what;
  }
}

TEST(CompareValues, IncompatibleAndUncomparableTypes) {
  TABSVariant a(astBlob), b(astBlob);
  a.SetAsString("x");
  b.SetAsString("y");
  EXPECT_EQ(MessageOf([&] { a.Compare(b, true, false, false); }), "Unknown DataType: 'BLOB' - Native error: 30047");
  EXPECT_EQ(MessageOf([&] { Integer(1).Compare(a, true, false, false); }),
            "Cannot compare Incompatible DataTypes: 'INTEGER' and 'BLOB' - Native error: 30044");
}

TEST(VariantCompare, NullAwarenessAndPrefixes) {
  TABSVariant null(astString);
  EXPECT_EQ(null.Compare(Text("a"), true, false, false), cmpLeftNull);
  EXPECT_EQ(null.Compare(Text("a"), false, false, false), cmpLess);
  EXPECT_EQ(Text("a").Compare(null, false, false, false), cmpGreater);
  EXPECT_EQ(null.Compare(TABSVariant(astString), false, false, false), cmpEqual);
  EXPECT_EQ(null.Compare(TABSVariant(astString), true, false, false), cmpBothNull);
  EXPECT_EQ(Text("abc").Compare(Text("ab"), true, true, false), cmpEqual);
  EXPECT_EQ(Text("abc").Compare(Text("ab"), true, false, false), cmpGreater);
  EXPECT_EQ(Text("a").Compare(Text("ab"), true, true, false), cmpLess);
  EXPECT_EQ(Text("ABC").Compare(Text("abc"), true, false, true), cmpEqual);
}

// --- LIKE ---

TEST(Like, Patterns) {
  struct Case {
    const char *text, *pattern;
    bool escape;
    bool matches;
  } cases[] = {
      {"abc", "a%", false, true},     {"abc", "%c", false, true},     {"abc", "_b_", false, true},
      {"abc", "abc%", false, true},   {"abc", "ab", false, false},    {"abc", "abc%%", false, false},
      {"abc", "abc", false, true},    {"abcd", "abc", false, false},  {"abc", "a_c", false, true},
      {"", "%", false, true},         {"", "%%", false, false},       {"", "", false, true},
      {"a", "a%%", false, false},     {"a", "%%", false, true},       {"abc", "%b%", false, true},
      {"abc", "%%c", false, true},    {"abc", "a%b%c", false, true},  {"ac", "a%b%c", false, false},
      {"a%c", "a\\%c", true, true},   {"abc", "a\\%c", true, false},  {"a_c", "a\\_c", true, true},
      {"abc", "a\\_c", true, false},  {"a\\c", "a\\c", false, true},  {"a\\", "a\\", true, true},
      {"Abc", "ab%", false, false},   {"\xe9t\xe9", "_t_", false, true}, {"ete", "\xe9t\xe9", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchLike(std::string_view(c.text), std::string_view(c.pattern), c.escape, false, '\\'), c.matches)
        << c.text << " LIKE " << c.pattern;
    EXPECT_EQ(MatchLike(AnsiToWide(c.text), AnsiToWide(c.pattern), c.escape, false, u'\\'), c.matches)
        << c.text << " LIKE " << c.pattern << " (wide)";
  }
  EXPECT_TRUE(MatchLike(std::string_view("ABC"), std::string_view("ab%"), false, true, '\\'));
  EXPECT_FALSE(MatchLike(std::string_view("\xc9T\xc9"), std::string_view("ete"), false, true, '\\'));
  EXPECT_TRUE(MatchLike(std::u16string_view(u"ABC"), std::u16string_view(u"ab%"), false, true, u'\\'));
}

// The matching rules taken literally, trying every position for each "%".
bool ReferenceLike(std::string_view t, std::string_view p, bool esc) {
  if (p == "%") return true;
  if (t.empty()) return p.empty();
  if (p.empty()) return false;
  if (p[0] == '%') {
    for (size_t i = 0; i < t.size(); ++i)
      if (ReferenceLike(t.substr(i), p.substr(1), esc)) return true;
    return false;
  }
  if (p[0] == '_') return ReferenceLike(t.substr(1), p.substr(1), esc);
  size_t skip = esc && p[0] == '\\' && p.size() > 1 ? 1 : 0;
  return t[0] == p[skip] && ReferenceLike(t.substr(1), p.substr(skip + 1), esc);
}

TEST(Like, AgreesWithTheLiteralRulesOnEverySmallCase) {
  const std::string patternChars = "ab%_\\", textChars = "ab%";
  std::vector<std::string> patterns{""}, texts{""};
  for (size_t len = 0, from = 0; len < 5; ++len) {
    size_t to = patterns.size();
    for (size_t i = from; i < to; ++i)
      for (char c : patternChars) patterns.push_back(patterns[i] + c);
    from = to;
  }
  for (size_t len = 0, from = 0; len < 4; ++len) {
    size_t to = texts.size();
    for (size_t i = from; i < to; ++i)
      for (char c : textChars) texts.push_back(texts[i] + c);
    from = to;
  }
  int mismatches = 0;
  for (const std::string& p : patterns)
    for (const std::string& t : texts)
      for (bool esc : {false, true})
        if (MatchLike(std::string_view(t), std::string_view(p), esc, false, '\\', Root()) != ReferenceLike(t, p, esc))
          if (++mismatches < 10) ADD_FAILURE() << "'" << t << "' LIKE '" << p << "' escape=" << esc;
  EXPECT_EQ(mismatches, 0);
}

// --- rounding ---

TEST(DecimalRound, Modes) {
  struct Case {
    long double x;
    int digits, mode;
    long double expected;
  } cases[] = {
      {2.5L, 0, rmHalfEven, 2},      {3.5L, 0, rmHalfEven, 4},        {2.675, 2, rmHalfEven, 2.68L},
      {1234, -2, rmHalfEven, 1200},  {1250, -2, rmHalfEven, 1200},    {1350, -2, rmHalfEven, 1400},
      {-2.5L, 0, rmHalfDown, -2},    {-2.5L, 0, rmHalfUp, -3},        {2.5L, 0, rmHalfPos, 3},
      {-2.5L, 0, rmHalfPos, -2},     {2.5L, 0, rmHalfNeg, 2},         {-2.5L, 0, rmHalfNeg, -3},
      {-1.2L, 0, rmRndNeg, -2},      {-1.2L, 0, rmRndDown, -1},       {1.2L, 0, rmRndPos, 2},
      {-1.2L, 0, rmRndUp, -2},       {1.2L, 0, rmRndUp, 2},           {2.0L, 0, rmRndNeg, 2},
      {2.0L, 0, rmRndPos, 2},        {1.26L, 1, rmRndDown, 1.2L},     {7.77L, 1, rmNone, 7.77L},
      {2.6L, 0, 42, 3},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(static_cast<double>(DecimalRound(c.x, c.digits, c.mode)), static_cast<double>(c.expected), 1e-12)
        << static_cast<double>(c.x) << " digits " << c.digits << " mode " << c.mode;
  EXPECT_TRUE(std::isnan(DecimalRound(std::numeric_limits<long double>::quiet_NaN(), 2, rmHalfEven)));
  EXPECT_TRUE(std::isinf(DecimalRound(std::numeric_limits<long double>::infinity(), 2, rmHalfEven)));
}

}  // namespace
