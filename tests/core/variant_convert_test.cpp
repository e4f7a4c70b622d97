// Conversions between storage types and the common type of two operands.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>
#include <fstream>
#include <sstream>

#include "engine/core/date_time.h"
#include "engine/core/value_codec.h"
#include "engine/core/variant.h"
#include "engine/core/variant_ops.h"
#include "test_support.h"

namespace {

// A source value built through the setter of its own type.
using TMaker = std::function<TABSVariant()>;

// The variant gets its type before the setter runs, so a t other than astString has the text
// converted on the way in. The lambda captures v and t by value, which lets a maker sit in a case
// table and be called after Str has returned.
TMaker Str(std::string v, TABSStorageType t = astString) {
  return [=] {
    TABSVariant x(t);
    x.SetAsString(v);
    return x;
  };
}
TMaker Wide(std::u16string v) {
  return [=] {
    TABSVariant x;
    x.SetAsWideString(v);
    return x;
  };
}
// Memo text goes in through SetData as bare bytes, so its size is the character count with no
// terminator, unlike the values that Str and Wide build.
TMaker Memo(std::string v, TABSStorageType t = astMemo) {
  return [=] {
    TABSVariant x;
    if (t == astMemo) {
      x.SetData(v.data(), static_cast<int32_t>(v.size()), TABSVariant::kCopy, astMemo);
    } else {
      // Widens char by char without a code page, so v has to be plain ASCII for the wide text to
      // match it.
      std::u16string w(v.begin(), v.end());
      // SetData counts bytes, hence twice the number of units: "wm" gives 4. The copy is needed
      // because w dies when the lambda returns.
      x.SetData(w.data(), static_cast<int32_t>(w.size() * 2), TABSVariant::kCopy, astWideMemo);
    }
    return x;
  };
}
// The setter arrives as a member pointer and is called on an untyped variant, so the value ends up
// in that setter's own storage type. This is what lets the one-line makers below differ in nothing
// but the setter they name.
template <typename Setter, typename T>
TMaker Of(Setter set, T v) {
  return [=] {
    TABSVariant x;
    (x.*set)(v);
    return x;
  };
}
TMaker Int(int32_t v) { return Of(&TABSVariant::SetAsInteger, v); }
TMaker Large(int64_t v) { return Of(&TABSVariant::SetAsLargeint, v); }
TMaker Card(uint32_t v) { return Of(&TABSVariant::SetAsCardinal, v); }
TMaker Short(int8_t v) { return Of(&TABSVariant::SetAsShortint, v); }
TMaker Dbl(double v) { return Of(&TABSVariant::SetAsFloat, v); }
TMaker Sgl(float v) { return Of(&TABSVariant::SetAsSingle, v); }
TMaker Ext(long double v) { return Of(&TABSVariant::SetAsExtended, v); }
TMaker Money(double v) { return Of(&TABSVariant::SetAsCurrency, v); }
TMaker Bool(bool v) { return Of(&TABSVariant::SetAsLogical, v); }
TMaker Day(int32_t v) { return Of(&TABSVariant::SetAsDateNumber, v); }
TMaker Ms(int32_t v) { return Of(&TABSVariant::SetAsTimeNumber, v); }
TMaker Stamp(int32_t day, int32_t ms) { return Of(&TABSVariant::SetAsDateTimePair, TABSDateTimePair{day, ms}); }

// Builds a fresh value, so cases cannot affect one another, and converts it in place. The type
// check is non-fatal and the value is still returned; an exception from ConvertTo ends the calling
// test as a failure.
TABSVariant Converted(const TMaker& make, TABSStorageType to) {
  TABSVariant v = make();
  v.ConvertTo(to);
  EXPECT_EQ(v.ValueType(), to);
  return v;
}

// The integer held by a converted value, read in its own type.
int64_t RawInteger(const TABSVariant& v) {
  // Reads the stored bytes instead of calling a typed getter, because getters convert too and
  // could hide a wrong width or sign.
  const uint8_t* p = v.Data();
  switch (v.ValueType()) {
    case astShortint: return LoadLE<int8_t>(p);
    case astSmallint: return LoadLE<int16_t>(p);
    case astInteger:
    case astDate:
    case astTime: return LoadLE<int32_t>(p);
    case astLargeint: return LoadLE<int64_t>(p);
    case astByte: return LoadLE<uint8_t>(p);
    case astWord:
    // A logical takes two bytes, so it is read like a WORD and compares as 0 or 1.
    case astLogical: return LoadLE<uint16_t>(p);
    case astCardinal: return LoadLE<uint32_t>(p);
    // Records the failure and yields 0, so the remaining cases of the table still run.
    default: ADD_FAILURE() << "not an integer type"; return 0;
  }
}

const int32_t k20040709 = CivilToDayNumber(2004, 7, 9);

TEST(Conversion, IntoText) {
  struct Case {
    const char* what;
    TMaker source;
    const char* text;
  } cases[] = {
      {"integer", Int(-12), "-12"},
      {"cardinal as unsigned", Card(4000000000u), "4000000000"},
      {"largeint", Large(-9000000000LL), "-9000000000"},
      {"float", Dbl(3.25), "3.25"},
      {"float shortest", Dbl(0.1), "0.1"},
      {"single shortest", Sgl(0.1f), "0.1"},
      {"extended", Ext(2.5L), "2.5"},
      {"large float", Dbl(1.5e20), "1.5E+20"},
      {"small float", Dbl(1e-7), "1E-7"},
      {"whole float", Dbl(100000), "100000"},
      {"currency 4 decimals", Money(1.23456), "1.2346"},
      {"currency whole", Money(12), "12"},
      {"logical", Bool(true), "True"},
      {"logical false", Bool(false), "False"},
      {"date", Day(k20040709), "2004-07-09"},
      {"time", Ms(47103000), "13:05:03"},
      {"datetime", Stamp(k20040709, 47103000), "2004-07-09 13:05:03"},
      {"memo", Memo("memo text"), "memo text"},
      {"wide", Wide(u"d\u00e9j\u00e0"), "d\xe9j\xe0"},
      {"wide unmappable", Wide(u"\u0416"), "?"},
      {"wide memo", Memo("wm", astWideMemo), "wm"},
  };
  for (const Case& c : cases) {
    TABSVariant v = Converted(c.source, astString);
    EXPECT_EQ(v.GetAsString(), c.text) << c.what;
    // The stored size includes the terminator, so "-12" must take 4 bytes. Comparing the text
    // alone would not notice a missing or doubled terminator.
    EXPECT_EQ(v.DataSize(), static_cast<int32_t>(std::strlen(c.text)) + 1) << c.what;
  }
  // The reverse direction of the "wide" case above, through the same single-byte code page.
  TABSVariant w = Converted(Str("d\xe9j\xe0"), astWideString);
  EXPECT_EQ(w.GetAsWideString(), u"d\u00e9j\u00e0");
  // Byte 0x80 must become the euro sign, as in Windows-1252. A plain widening of the byte would
  // give U+0080 instead.
  TABSVariant e = Converted(Str("\x80"), astWideChar);
  EXPECT_EQ(e.GetAsWideString(), u"\u20ac");
}

// Text for a narrow type is parsed as a 32-bit number and then cut to the target's width without
// an error: "300" as SHORTINT keeps the low byte, 300 - 256 = 44. Integers are cut the same way,
// 65537 - 65536 = 1 for WORD. Floats drop their fraction toward zero, and a float taken as a time
// is reduced modulo 86400000, so 86400005 leaves 5.
TEST(Conversion, IntoIntegers) {
  struct Case {
    const char* what;
    TMaker source;
    TABSStorageType to;
    // Signed 64 bits hold the expected value of each case, including the CARDINAL 4000000000,
    // which would turn negative in 32 bits.
    int64_t value;
  } cases[] = {
      {"text", Str("12"), astInteger, 12},
      {"text with sign and blanks", Str("  -7"), astSmallint, -7},
      {"text truncated to width", Str("300"), astShortint, 44},
      {"hex text", Str("$1F"), astInteger, 31},
      {"64-bit text", Str("9000000000"), astLargeint, 9000000000LL},
      {"memo parses largeint as 32-bit", Memo("12"), astLargeint, 12},
      {"wide text", Wide(u"77"), astWord, 77},
      {"integer truncated", Int(65537), astWord, 1},
      {"negative to byte", Short(-1), astByte, 255},
      {"cardinal widened", Card(4000000000u), astLargeint, 4000000000LL},
      {"float toward zero", Dbl(-2.9), astInteger, -2},
      {"extended toward zero", Ext(7.99L), astByte, 7},
      {"currency", Money(12.75), astInteger, 12},
      {"logical", Bool(true), astInteger, 1},
      {"date is its day", Day(730000), astLargeint, 730000},
      {"time is its milliseconds", Ms(1234), astInteger, 1234},
      {"datetime is its day", Stamp(5, 6), astInteger, 5},
      {"integer as date", Int(730000), astDate, 730000},
      {"integer as time", Int(1000), astTime, 1000},
      {"float as date", Dbl(730000.75), astDate, 730000},
      {"float as time wraps a day", Dbl(86400005.0), astTime, 5},
      {"text TRUE", Str("true"), astLogical, 1},
      {"text 1", Str("1"), astLogical, 1},
      {"other text false", Str("yes"), astLogical, 0},
      {"non-zero integer", Int(-3), astLogical, 1},
      {"non-zero float", Dbl(0.5), astLogical, 1},
  };
  // The converted temporary lives until the end of the full expression, so the data pointer that
  // RawInteger reads stays valid.
  for (const Case& c : cases) EXPECT_EQ(RawInteger(Converted(c.source, c.to)), c.value) << c.what;
}

// A date-time becomes its day number plus the part of the day that has passed: 43200000 of
// 86400000 ms is one half, so day 10 gives 10.5. Text may carry blanks around it, an exponent or a
// leading dot.
TEST(Conversion, IntoFloats) {
  struct Case {
    const char* what;
    TMaker source;
    TABSStorageType to;
    long double value;
  } cases[] = {
      {"text", Str("3.25"), astFloat, 3.25L},
      {"text exponent", Str(" -1.5e3 "), astExtended, -1500.0L},
      {"text leading dot", Str(".5"), astSingle, 0.5L},
      {"currency text rounds", Str("1.23456"), astCurrency, 1.2346L},
      {"integer", Int(-4), astExtended, -4.0L},
      {"integer as currency", Int(7), astCurrency, 7.0L},
      {"logical", Bool(true), astFloat, 1.0L},
      {"date", Day(12), astFloat, 12.0L},
      {"datetime day and fraction", Stamp(10, 43200000), astFloat, 10.5L},
      {"currency", Money(2.5), astSingle, 2.5L},
      {"single to currency", Sgl(1.5f), astCurrency, 1.5L},
  };
  for (const Case& c : cases) {
    TABSVariant v = Converted(c.source, c.to);
    // The read must follow the target's stored form: four bytes for SINGLE, a ten-byte form with
    // its own loader for EXTENDED, and a double for both FLOAT and CURRENCY.
    long double got = c.to == astSingle     ? LoadLE<float>(v.Data())
                      : c.to == astExtended ? LoadExtended(v.Data())
                                            : LoadLE<double>(v.Data());
    // Compared as doubles with a tolerance of a few units in the last place, so digits that an
    // EXTENDED holds beyond double precision are not checked.
    EXPECT_DOUBLE_EQ(static_cast<double>(got), static_cast<double>(c.value)) << c.what;
  }
}

// Numbers are taken here as engine day numbers, not as platform dates: 10.25 is day 10 and a
// quarter of 86400000 ms, 21600000. A bare time has no day of its own and lands on day 693594, the
// engine's number for platform date 0. Conversions to DATE or TIME simply drop the other half.
TEST(Conversion, IntoDatesAndTimes) {
  struct Case {
    const char* what;
    TMaker source;
    TABSStorageType to;
    int32_t day, ms;  // DATE: day; TIME: ms; DATETIME: both
  } cases[] = {
      {"fixed date", Str("2004-07-09"), astDate, k20040709, 0},
      {"fixed date-time to date", Str("2004-07-09 13:05:00"), astDate, k20040709, 0},
      {"fixed date, other separators", Str("2004/07/09"), astDate, k20040709, 0},
      {"locale date", Str("2004-7-9"), astDate, k20040709, 0},
      {"wide text, locale form", Wide(u"2004-07-09"), astDate, k20040709, 0},
      {"memo, locale form", Memo("2004-07-09"), astDate, k20040709, 0},
      {"fixed time", Str("13:05:00"), astTime, 0, 47100000},
      {"locale time", Str("13:05"), astTime, 0, 47100000},
      {"fixed date-time", Str("2004-07-09 13:05:00"), astDateTime, k20040709, 47100000},
      {"fixed date as date-time", Str("2004-07-09"), astDateTime, k20040709, 0},
      {"locale date-time", Str("2004-07-09 13:05:00.250"), astDateTime, k20040709, 47100250},
      {"integer as date-time", Int(5), astDateTime, 5, 0},
      {"float as date-time", Dbl(10.25), astDateTime, 10, 21600000},
      {"date as date-time", Day(9), astDateTime, 9, 0},
      {"time on the zero date", Ms(60000), astDateTime, 693594, 60000},
      {"date-time to date", Stamp(9, 100), astDate, 9, 0},
      {"date-time to time", Stamp(9, 100), astTime, 0, 100},
  };
  for (const Case& c : cases) {
    TABSVariant v = Converted(c.source, c.to);
    // Gives the three target types one shape. The half that the target does not store is set to 0,
    // which is why the DATE and TIME cases expect 0 there.
    TABSDateTimePair p = c.to == astDateTime ? LoadDateTimePair(v.Data())
                         : c.to == astDate   ? TABSDateTimePair{LoadLE<int32_t>(v.Data()), 0}
                                             : TABSDateTimePair{0, LoadLE<int32_t>(v.Data())};
    EXPECT_EQ(p.Date, c.day) << c.what;
    EXPECT_EQ(p.Time, c.ms) << c.what;
  }
}

TEST(Conversion, IntoBlob) {
  // The characters alone: a BLOB column stores every byte of its value.
  TABSVariant a = Converted(Str("abc"), astBlob);
  // A STRING with the same text would take 4 bytes, so 3 shows that the terminator was left out.
  EXPECT_EQ(a.DataSize(), 3);
  EXPECT_EQ(std::memcmp(a.Data(), "abc", 3), 0);
  TABSVariant w = Converted(Wide(u"ab"), astBlob);  // keeps the wide text
  // Two units of two bytes each: the text is neither narrowed to the code page nor given a
  // terminator.
  EXPECT_EQ(w.DataSize(), 4);
  // Offset 2 is the start of the second unit.
  EXPECT_EQ(LoadLE<uint16_t>(w.Data() + 2), u'b');
}

// These pairs of types do have a conversion, but the value cannot make it, which is reported as
// 30051. The next test covers pairs that have none, reported as 30052. Limits follow the parser
// used: 3000000000 is above 2147483647, and memo text is held to 32 bits even for a LARGEINT.
// "2004/07/09" fails from wide text although the same characters pass from a STRING.
TEST(Conversion, FailuresInside) {
  struct Case {
    const char* what;
    TMaker source;
    TABSStorageType to;
  } cases[] = {
      {"not a number", Str("1.5"), astInteger},
      {"trailing text", Str("12x"), astInteger},
      {"beyond 32 bits", Str("3000000000"), astInteger},
      {"beyond 64 bits", Str("99999999999999999999"), astLargeint},
      {"memo largeint beyond 32 bits", Memo("9000000000"), astLargeint},
      {"not a float", Str("1,5"), astFloat},
      {"not a date", Str("09/07/2004"), astDate},
      {"not a time", Str("noon"), astTime},
      {"wide text has no fixed forms", Wide(u"2004/07/09"), astDate},
      {"float beyond 64 bits", Dbl(1e30), astLargeint},
      {"NaN to integer", Dbl(std::numeric_limits<double>::quiet_NaN()), astInteger},
      {"float beyond the day range", Dbl(1e12), astDate},
  };
  for (const Case& c : cases) {
    // Built outside the checked lambda, so an exception while making the source cannot be mistaken
    // for the conversion's own.
    TABSVariant v = c.source();
    EXPECT_EQ(NativeErrorOf([&] { v.ConvertTo(c.to); }), 30051) << c.what;
  }
}

// The refusal depends on the two types and not on the value: a 1 that would fit in the target is
// turned down all the same.
TEST(Conversion, PairsWithoutConversion) {
  struct Case {
    const char* what;
    TMaker source;
    TABSStorageType to;
  } cases[] = {
      {"to memo", Str("a"), astMemo},
      {"to wide memo", Str("a"), astWideMemo},
      {"integer to BLOB", Int(1), astBlob},
      {"to bytes", Int(1), astBytes},
      {"date to logical", Day(1), astLogical},
      {"date to time", Day(1), astTime},
      {"logical to date", Bool(true), astDate},
      {"currency to date", Money(1), astDate},
      {"currency to logical", Money(1), astLogical},
  };
  for (const Case& c : cases) {
    TABSVariant v = c.source();
    EXPECT_EQ(NativeErrorOf([&] { v.ConvertTo(c.to); }), 30052) << c.what;
  }
  uint8_t blob[4] = {1, 2, 3, 0};
  // Calls the free function on raw memory, without a variant around it, and checks that the
  // message names the source type first and the target second.
  EXPECT_EQ(MessageOf([&] { ConvertValue(blob, 4, astBlob, astString); }),
            "Cannot cast from 'BLOB' to 'STRING' - Native error: 30052");
  EXPECT_EQ(NativeErrorOf([&] { ConvertValue(blob, 4, astVarBytes, astString); }), 30052);
}

TEST(Conversion, NumberTextIgnoresTheMachinesLocale) {
  // A null locale name makes this a query that changes nothing.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string the pointer leads to.
  std::string saved = previous ? previous : "C";
  // The second name is tried only if the first is refused. A refused call leaves the locale as it
  // was, so the skip has nothing to restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  // With a decimal comma in force, a parser that follows the C locale would stop after the 3.
  TABSVariant v = Converted(Str("3.25"), astFloat);
  // Exact comparison is fine because 3.25 has an exact binary form.
  EXPECT_EQ(LoadLE<double>(v.Data()), 3.25);
  EXPECT_EQ(Converted(Dbl(3.25), astString).GetAsString(), "3.25");
  // The locale belongs to the whole process, so it must be put back or later tests would run with
  // the comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// --- common type ---

// The common-type table as kept in tests/core/data/common_type.txt.
std::vector<std::vector<int>> LoadCommonTypeTable() {
  // Steps up from the configured data directory to its parent and from there into core/data.
  std::filesystem::path dir = std::filesystem::path(TERMAVEG_TEST_DATA_DIR).parent_path() / "core" / "data";
  // If the file cannot be opened, the loop below reads nothing and the table stays empty, which
  // the caller's size check reports.
  std::ifstream in(dir / "common_type.txt");
  std::vector<std::vector<int>> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cells(line);
    std::vector<int> row;
    std::string cell;
    cells >> cell;  // the row's own type
    while (cells >> cell) row.push_back(cell == "-" ? 0 : std::stoi(cell));
    // The row's label has been dropped, so a row's position in the file alone decides which left
    // type it describes.
    table.push_back(row);
  }
  return table;
}

TEST(CommonTypes, EveryCellOfTheTable) {
  std::vector<std::vector<int>> table = LoadCommonTypeTable();
  // Fatal on purpose, like the check on each row: the loops index the table directly and would run
  // past its end if it were short.
  ASSERT_EQ(table.size(), 24u);
  for (int left = 1; left <= 24; ++left) {
    ASSERT_EQ(table[left - 1].size(), 24u);
    for (int right = 1; right <= 24; ++right) {
      // Type numbers start at 1 and the table at 0. An expected 0, written "-" in the file, means
      // that the two types have no common type.
      int expected = table[left - 1][right - 1];
      EXPECT_EQ(CommonType(left, right, false), expected) << left << " x " << right;
      bool textWithDate = (IsStringStorage(left) && IsDateTimeStorage(right)) ||
                          (IsDateTimeStorage(left) && IsStringStorage(right));
      // A comparison differs from the table in one respect: when text meets a date or time type,
      // the date side wins on either side. STRING with DATE is STRING in general but DATE when
      // compared.
      int forComparison = textWithDate ? (IsDateTimeStorage(left) ? left : right) : expected;
      EXPECT_EQ(CommonType(left, right, true), forComparison) << left << " x " << right << " for comparison";
    }
  }
  // Numbers just outside 1 to 24 give 0, the same answer as a pair without a common type, and do
  // not raise an error.
  EXPECT_EQ(CommonType(0, 7, false), 0);
  EXPECT_EQ(CommonType(7, 25, true), 0);
}

// Between FLOAT and CURRENCY the right operand decides, so swapping the operands changes the
// result's type. A rewrite that sorts the two types first would break this.
TEST(CommonTypes, FloatingAndCurrencyAreNotSymmetric) {
  EXPECT_EQ(CommonType(astFloat, astCurrency, false), astCurrency);
  EXPECT_EQ(CommonType(astCurrency, astFloat, false), astFloat);
  EXPECT_EQ(CommonType(astString, astDate, true), astDate);
  EXPECT_EQ(CommonType(astString, astDate, false), astString);
}

}  // namespace
