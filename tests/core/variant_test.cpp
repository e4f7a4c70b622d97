// TABSVariant: lifecycle, typed access, the value form, the platform
// variant and arithmetic.
#include "engine/core/variant.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/variant_ops.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/stream.h"
#include "test_support.h"

namespace {

// Starts from an untyped variant, so the result is an INTEGER with its own memory.
TABSVariant Integer(int32_t v) {
  TABSVariant x;
  x.SetAsInteger(v);
  return x;
}

// An empty v gives a NULL of type STRING, not an empty text, as the first test shows.
TABSVariant Text(std::string_view v) {
  TABSVariant x;
  x.SetAsString(v);
  return x;
}

// An empty text turns the variant into NULL but still settles its type. Reading that NULL as text
// gives "" again, while reading it as a number raises 30016, so callers that need a number must
// test IsNull first.
TEST(VariantLifecycle, EmptyStringsAreNeverStored) {
  TABSVariant v;
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.ValueType(), astString);
  v.SetAsWideString(u"");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetAsString(), "");
  EXPECT_EQ(NativeErrorOf([&] { v.GetAsInteger(); }), 30016);
  EXPECT_EQ(MessageOf([&] { v.GetAsInteger(); }), "Value is Null - Native error: 30016");
}

// DataSize counts bytes with the terminator, StringLength counts characters without it. For "abc"
// that is 4 and 3; in wide form it is (3 + 1) * 2 = 8 bytes and still 3 characters.
TEST(VariantLifecycle, StringsHoldTheirTerminator) {
  TABSVariant a = Text("abc");
  EXPECT_EQ(a.DataSize(), 4);
  EXPECT_EQ(a.StringLength(), 3);
  TABSVariant w;
  w.SetAsWideString(u"abc");
  EXPECT_EQ(w.DataSize(), 8);
  EXPECT_EQ(w.StringLength(), 3);
  // A value that is not text answers -1, which keeps it apart from any real length.
  EXPECT_EQ(Integer(5).StringLength(), -1);
}

TEST(VariantLifecycle, BorrowedAndOwnedData) {
  uint8_t record[4];
  StoreLE<int32_t>(record, 77);
  TABSVariant v;
  // The variant now points into record without copying, so record must outlive this use of it.
  v.SetData(record, 4, TABSVariant::kBorrow, astInteger);
  EXPECT_TRUE(v.Borrowed());
  EXPECT_EQ(v.GetAsInteger(), 77);
  // Setting a borrowed value never writes into the memory it borrows.
  v.SetAsInteger(5);
  // The setter gave the variant a block of its own; the next line proves that the record still
  // holds 77.
  EXPECT_FALSE(v.Borrowed());
  EXPECT_EQ(LoadLE<int32_t>(record), 77);
  EXPECT_EQ(v.GetAsInteger(), 5);

  TABSVariant shallow;
  // A shallow assignment shares the pointer, so shallow is usable only while v keeps its block.
  // Being declared later, it is also destroyed before v.
  shallow.Assign(v, false);
  EXPECT_TRUE(shallow.Borrowed());
  EXPECT_EQ(shallow.Data(), v.Data());
  TABSVariant deep;
  // A deep assignment copies the bytes into a block of its own, which no longer depends on v.
  deep.Assign(v, true);
  EXPECT_FALSE(deep.Borrowed());
  EXPECT_NE(deep.Data(), v.Data());
  EXPECT_EQ(deep.GetAsInteger(), 5);
}

// SetNull only marks the value as NULL and keeps its type and block, while Clear also gives up the
// data and takes the type it is given. Code that tests Data() for nullptr therefore cannot use it
// to detect a NULL.
TEST(VariantLifecycle, SetNullKeepsTypeAndBytes) {
  TABSVariant v = Integer(3);
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.ValueType(), astInteger);
  EXPECT_NE(v.Data(), nullptr);
  v.SetAsInteger(4);  // reuses the owned block
  EXPECT_EQ(v.GetAsInteger(), 4);
  v.Clear(astFloat);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.ValueType(), astFloat);
}

TEST(VariantLifecycle, WriteToBuffer) {
  uint8_t out[8] = {};
  // A NULL is reported through the return value, so the caller must check it before using the
  // buffer.
  EXPECT_FALSE(TABSVariant(astInteger).WriteToBuffer(out, -1));
  // The limit counts the terminator: three characters and their zero fill the 4 bytes exactly.
  EXPECT_TRUE(Text("abc").WriteToBuffer(out, 4));
  EXPECT_STREQ(reinterpret_cast<char*>(out), "abc");
  // One character more needs 5 bytes, and the call raises an error instead of cutting the text
  // short.
  EXPECT_EQ(NativeErrorOf([&] { Text("abcd").WriteToBuffer(out, 4); }), 20056);
  // A limit of -1 turns the size check off, so the caller must provide the room. Seven characters
  // and the terminator take the whole of out.
  EXPECT_TRUE(Text("abcdefg").WriteToBuffer(out, -1));
}

// Once a variant has a type, a setter for another type converts its argument and does not change
// the variant's type. Compare the next test, where the variant has no type yet.
TEST(VariantTypedAccess, SettersConvertToTheVariantsType) {
  TABSVariant v(astInteger);
  v.SetAsString("12");
  EXPECT_EQ(v.ValueType(), astInteger);
  EXPECT_EQ(v.GetAsInteger(), 12);
  // Caught by hand so that the code and the message are checked on the same exception.
  try {
    v.SetAsString("1.5");
    // Reached only if the setter did not throw. It ends the test at once, so the NULL checks below
    // are not run on a wrong state.
    FAIL();
  } catch (const EABSException& e) {
    EXPECT_EQ(e.NativeError(), 30051);
    EXPECT_STREQ(e.what(), "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  }
  // A failed setter leaves the variant NULL of its type.
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.ValueType(), astInteger);
}

TEST(VariantTypedAccess, UntypedVariantTakesTheSettersType) {
  struct Case {
    std::function<void(TABSVariant&)> set;
    TABSStorageType type;
    // Bytes taken by the stored value, which for some types differ from the C++ argument: a
    // logical takes 2 and an extended 10.
    int32_t size;
  } cases[] = {
      {[](TABSVariant& v) { v.SetAsShortint(-1); }, astShortint, 1},
      {[](TABSVariant& v) { v.SetAsSmallint(-1); }, astSmallint, 2},
      {[](TABSVariant& v) { v.SetAsLargeint(-1); }, astLargeint, 8},
      {[](TABSVariant& v) { v.SetAsByte(1); }, astByte, 1},
      {[](TABSVariant& v) { v.SetAsWord(1); }, astWord, 2},
      {[](TABSVariant& v) { v.SetAsCardinal(1); }, astCardinal, 4},
      {[](TABSVariant& v) { v.SetAsSingle(1); }, astSingle, 4},
      {[](TABSVariant& v) { v.SetAsFloat(1); }, astFloat, 8},
      {[](TABSVariant& v) { v.SetAsExtended(1); }, astExtended, 10},
      {[](TABSVariant& v) { v.SetAsDate(0.0); }, astDate, 4},
      {[](TABSVariant& v) { v.SetAsTime(0.5); }, astTime, 4},
      {[](TABSVariant& v) { v.SetAsDateTime(1.5); }, astDateTime, 8},
      {[](TABSVariant& v) { v.SetAsLogical(true); }, astLogical, 2},
      {[](TABSVariant& v) { v.SetAsCurrency(1.25); }, astCurrency, 8},
  };
  for (const Case& c : cases) {
    // Has to be new for each case: a variant that already had a type would convert the value to it
    // and keep that type.
    TABSVariant v;
    c.set(v);
    EXPECT_EQ(v.ValueType(), c.type) << StorageTypeName(c.type);
    EXPECT_EQ(v.DataSize(), c.size) << StorageTypeName(c.type);
    EXPECT_FALSE(v.IsNull());
  }
}

// A platform date is a count of days with a fraction, and the engine splits it into a day number
// and milliseconds. For 1.75 the day is 693594 + 1 = 693595 and the time 0.75 * 86400000 =
// 64800000. DATE drops the fraction, so it reads back as 1.0; TIME drops the whole day; DATETIME
// keeps both and returns 1.75.
TEST(VariantTypedAccess, PlatformDatesGoThroughDayAndTimeNumbers) {
  TABSVariant d;
  d.SetAsDate(1.75);
  EXPECT_EQ(d.GetAsDateNumber(), 693595);
  EXPECT_DOUBLE_EQ(d.GetAsDate(), 1.0);
  TABSVariant t;
  t.SetAsTime(1.75);
  EXPECT_EQ(t.GetAsTimeNumber(), 64800000);
  TABSVariant dt;
  dt.SetAsDateTime(1.75);
  EXPECT_EQ(dt.GetAsDateTimePair().Date, 693595);
  EXPECT_EQ(dt.GetAsDateTimePair().Time, 64800000);
  EXPECT_DOUBLE_EQ(dt.GetAsDateTime(), 1.75);
  EXPECT_DOUBLE_EQ(Integer(7).GetAsExtended(), 7.0L);
}

// A BLOB holds bytes, not text: no terminator is added, none is dropped.
TEST(VariantTypedAccess, ABlobIsItsBytesAlone) {
  TABSVariant blob(astBlob);
  blob.SetAsString("bytes");
  // A STRING with this text would hold 6 bytes.
  EXPECT_EQ(blob.DataSize(), 5);
  EXPECT_EQ(blob.GetAsString(), "bytes");
  // The explicit length is needed: without it the constructor would stop at the first zero and
  // keep just the "a".
  const std::string zeros("a\0b\0", 4);
  blob.SetData(zeros.data(), 4, TABSVariant::kCopy, astBlob);
  // Comparing whole strings covers the length too, so a lost trailing zero or an early stop would
  // show.
  EXPECT_EQ(blob.GetAsString(), zeros);
}

// A value is written as its type, a null flag, a four-byte size and the bytes, terminator
// included. A NULL ends after its flag, with no size or bytes, so a reader has to look at the flag
// before it goes on.
TEST(VariantValueForm, RoundTripsAndNullForm) {
  TABSMemoryStream stream;
  Text("hello").SaveToStream(stream);
  TABSVariant(astInteger).SaveToStream(stream);
  const uint8_t expected[] = {3, 0, 6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 7, 255};
  ASSERT_EQ(stream.GetSize(), static_cast<int64_t>(sizeof expected));
  EXPECT_EQ(std::memcmp(stream.Memory(), expected, sizeof expected), 0);
  // Writing leaves the position at the end, so it goes back to the start before loading.
  stream.SetPosition(0);
  // b starts out with a value so that the load must really replace it by NULL.
  TABSVariant a, b = Integer(9);
  // The stream has no separators: the second load works only if the first consumed exactly its own
  // bytes.
  a.LoadFromStream(stream);
  b.LoadFromStream(stream);
  EXPECT_EQ(a.GetAsString(), "hello");
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.ValueType(), astInteger);
}

// The error code tells which item could not be read. The full form of "hello" takes 1 + 1 + 4 + 6
// = 12 bytes, so a cut at 2 or 5 leaves the size incomplete, one at 6 leaves no data, and one at
// 11 is a single byte short.
TEST(VariantValueForm, TruncatedOrDamagedInputFailsOnItsItem) {
  TABSMemoryStream full;
  Text("hello").SaveToStream(full);
  // Cut after each item: type, null flag, size, bytes.
  struct Case {
    int64_t keep;
    int code;
  } cases[] = {{0, 10183}, {1, 10184}, {2, 10185}, {5, 10185}, {6, 10186}, {11, 10186}};
  for (const Case& c : cases) {
    TABSMemoryStream cut;
    cut.Write(full.Memory(), c.keep);
    cut.SetPosition(0);
    TABSVariant v;
    EXPECT_EQ(NativeErrorOf([&] { v.LoadFromStream(cut); }), c.code) << c.keep;
  }
  // A size far beyond the stream fails before anything is allocated for it.
  const uint8_t damaged[] = {3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'x'};
  TABSMemoryStream s;
  s.Write(damaged, sizeof damaged);
  s.SetPosition(0);
  TABSVariant v;
  // Taken after the stream and the variant exist, so their own memory is already counted and a
  // difference could come only from the load.
  int64_t before = TABSMemoryManager::Instance().Allocated();
  EXPECT_EQ(NativeErrorOf([&] { v.LoadFromStream(s); }), 10186);
  EXPECT_EQ(TABSMemoryManager::Instance().Allocated(), before);
}

// The value survives the way to a platform variant and back, but its kind need not: a currency
// goes in as varCurrency and comes out as varDouble. Callers should not rely on getting the same
// kind back.
TEST(VariantPlatform, SetAndGetByKind) {
  TABSVariant v;
  v.SetAsVariant(TPlatformVariant::OfInteger(varSmallint, -3));
  EXPECT_EQ(v.ValueType(), astSmallint);
  TPlatformVariant back = v.GetAsVariant();
  EXPECT_EQ(back.Kind, varSmallint);
  EXPECT_EQ(back.Integer, -3);

  TABSVariant s;
  s.SetAsVariant(TPlatformVariant::OfAnsi("abc"));
  EXPECT_EQ(s.ValueType(), astString);
  EXPECT_EQ(s.GetAsVariant().Ansi, "abc");

  TABSVariant w;
  w.SetAsVariant(TPlatformVariant::OfWide(u"abc"));
  EXPECT_EQ(w.GetAsVariant().Kind, varOleStr);

  TABSVariant c;
  c.SetAsVariant(TPlatformVariant::OfFloat(varCurrency, 1.5));
  EXPECT_EQ(c.ValueType(), astCurrency);
  EXPECT_EQ(c.GetAsVariant().Kind, varDouble);

  TABSVariant d;
  d.SetAsVariant(TPlatformVariant::OfFloat(varDate, 1.5));
  EXPECT_EQ(d.ValueType(), astDateTime);
  // A DATETIME keeps its date kind on the way out, with the day and fraction joined again into
  // 1.5.
  EXPECT_EQ(d.GetAsVariant().Kind, varDate);
  EXPECT_DOUBLE_EQ(d.GetAsVariant().Float, 1.5);

  TABSVariant n = Integer(1);
  // A platform NULL replaces the integer that n held, and it comes back as varNull, not as a typed
  // zero.
  n.SetAsVariant(TPlatformVariant::Null());
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.GetAsVariant().Kind, varNull);
}

// Setting fails on a platform kind and getting fails on a storage type, so the codes differ and so
// does the name in the message: the kind's number on the way in, the type's name on the way out.
TEST(VariantPlatform, UnsupportedKinds) {
  TABSVariant v;
  TPlatformVariant dispatch;
  dispatch.Kind = varDispatch;
  EXPECT_EQ(MessageOf([&] { v.SetAsVariant(dispatch); }), "Unsupported Variant Type 9 - Native error: 30113");
  TABSVariant memo(astMemo);
  memo.SetData("text", 4, TABSVariant::kCopy, astMemo);
  EXPECT_EQ(MessageOf([&] { memo.GetAsVariant(); }), "Unsupported Variant Type MEMO - Native error: 30114");
}

// The two calls differ in how they treat a value that does not fit: ConvertTo throws, while
// ChangeType gives up the value and leaves a NULL of the new type. Use ChangeType only where
// losing the value is acceptable.
TEST(VariantTypeChange, ConvertToAndChangeType) {
  TABSVariant v = Text("42");
  v.ConvertTo(astInteger);
  EXPECT_EQ(v.ValueType(), astInteger);
  EXPECT_EQ(v.GetAsInteger(), 42);

  TABSVariant n(astString);
  n.ConvertTo(astFloat);  // NULL just takes the type
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.ValueType(), astFloat);

  TABSVariant memo;
  memo.SetData("memo", 4, TABSVariant::kCopy, astMemo);
  memo.ConvertTo(astString);
  // The memo's 4 bytes gain the terminator that a STRING must have.
  EXPECT_EQ(memo.DataSize(), 5);
  EXPECT_EQ(memo.GetAsString(), "memo");

  TABSVariant bad = Text("x");
  EXPECT_EQ(NativeErrorOf([&] { bad.ConvertTo(astInteger); }), 30051);
  // Set again so that ChangeType starts from a known value and not from whatever the failed
  // conversion left.
  bad = Text("x");
  bad.ChangeType(astInteger);
  EXPECT_TRUE(bad.IsNull());
  EXPECT_EQ(bad.ValueType(), astInteger);
  TABSVariant blob = Integer(1);
  blob.ChangeType(astBlob);  // no conversion at all
  EXPECT_TRUE(blob.IsNull());
  EXPECT_EQ(blob.ValueType(), astBlob);
}

// --- arithmetic ---

TABSVariant DateTimeValue(int32_t day, int32_t ms) {
  // The pair is stored as given, in engine day numbers and milliseconds, without the platform's
  // day offset.
  TABSVariant v;
  v.SetAsDateTimePair({day, ms});
  return v;
}

// Both operands are brought to their common type, and the left one receives the result together
// with that type. Two integers thus divide to an integer, 10 / 4 = 2, while INTEGER times FLOAT
// turns c into a FLOAT.
TEST(VariantArithmetic, NumbersInTheirCommonType) {
  TABSVariant a = Integer(10);
  a.Divide(Integer(4));
  EXPECT_EQ(a.ValueType(), astInteger);
  EXPECT_EQ(a.GetAsInteger(), 2);

  TABSVariant b = Integer(-7);
  b.Divide(Integer(2));
  EXPECT_EQ(b.GetAsInteger(), -3);  // truncation toward zero

  TABSVariant c = Integer(3);
  TABSVariant half;
  half.SetAsFloat(0.5);
  c.Multiply(half);
  EXPECT_EQ(c.ValueType(), astFloat);
  EXPECT_DOUBLE_EQ(c.GetAsFloat(), 1.5);

  TABSVariant big;
  big.SetAsByte(200);
  TABSVariant more;
  more.SetAsByte(100);
  big.Add(more);
  EXPECT_EQ(big.ValueType(), astByte);
  // 200 + 100 = 300, and 300 - 256 = 44 is what a byte keeps. No overflow error is raised.
  EXPECT_EQ(big.GetAsByte(), 44);  // wraps in the width of its type

  TABSVariant yes, no;
  yes.SetAsLogical(true);
  no.SetAsLogical(false);
  // An ordinary product of false and true would be false.
  no.Multiply(yes);
  EXPECT_TRUE(no.GetAsLogical());  // true when either is, for every operation
}

// The halves are added separately: 86000000 + 1000000 = 87000000 ms is more than a day, so
// 86400000 is taken off, leaving 600000, and the days become 10 + 1 + 1 = 12.
TEST(VariantArithmetic, DateTimeCarriesMillisecondsIntoDays) {
  TABSVariant a = DateTimeValue(10, 86000000);
  a.Add(DateTimeValue(1, 1000000));
  TABSDateTimePair r = a.GetAsDateTimePair();
  EXPECT_EQ(r.Date, 12);
  EXPECT_EQ(r.Time, 600000);
}

TEST(VariantArithmetic, StringConcatenation) {
  TABSVariant a = Text("a");
  a.Add(Text("b"));
  EXPECT_EQ(a.GetAsString(), "ab");
  TABSVariant n = Text("5");
  // The number is turned into text and appended, so the result is "55" and not 10.
  n.Add(Integer(5));  // common type STRING
  EXPECT_EQ(n.GetAsString(), "55");
  TABSVariant w;
  w.SetAsWideString(u"x");
  // The narrow operand is widened first, since a STRING joined to a WIDESTRING gives a WIDESTRING.
  w.Add(Text("y"));
  EXPECT_EQ(w.ValueType(), astWideString);
  EXPECT_EQ(w.GetAsWideString(), u"xy");
  // Text can be added but not multiplied or divided, and each refusal has its own code.
  EXPECT_EQ(NativeErrorOf([] { Text("a").Multiply(Text("b")); }), 30126);
  EXPECT_EQ(NativeErrorOf([] { Text("a").Divide(Text("b")); }), 30127);
}

TEST(VariantArithmetic, NullRules) {
  // Concatenation reads NULL as empty text; arithmetic propagates NULL.
  TABSVariant s = Text("a");
  s.Add(TABSVariant(astString));
  EXPECT_EQ(s.GetAsString(), "a");
  TABSVariant nullText(astString);
  nullText.Add(Text("b"));
  EXPECT_EQ(nullText.GetAsString(), "b");
  TABSVariant i = Integer(1);
  i.Add(TABSVariant(astInteger));
  EXPECT_TRUE(i.IsNull());
  TABSVariant nullInt(astInteger);
  nullInt.Add(Integer(1));
  EXPECT_TRUE(nullInt.IsNull());
  TABSVariant m = Text("a");
  // NULL is looked at before the types: with a non-NULL text operand this call would raise 30126
  // instead.
  m.Multiply(TABSVariant(astInteger));
  EXPECT_TRUE(m.IsNull());
  TABSVariant d(astInteger);
  // The same order applies here: a NULL dividend gives NULL before the zero divisor can raise an
  // error.
  d.Divide(Integer(0));
  EXPECT_TRUE(d.IsNull());
}

TEST(VariantArithmetic, DivisionErrors) {
  EXPECT_EQ(MessageOf([] { Integer(1).Divide(Integer(0)); }),
            "Division error: Division by zero - Native error: 30128");
  TABSVariant f;
  f.SetAsFloat(1);
  TABSVariant zero;
  zero.SetAsFloat(0);
  // Floats get a message of their own under the same code, so callers can catch division errors by
  // code without knowing the type.
  EXPECT_EQ(MessageOf([&] { f.Divide(zero); }),
            "Division error: Floating point division by zero - Native error: 30128");
  TABSVariant big;
  big.SetAsFloat(1e308);
  TABSVariant tiny;
  tiny.SetAsFloat(1e-308);
  // The quotient, about 1e616, is far above the largest double, near 1.8e308. It is reported as an
  // error and not stored as infinity.
  EXPECT_EQ(NativeErrorOf([&] { big.Divide(tiny); }), 30128);
  TABSVariant minimum;
  minimum.SetAsLargeint(INT64_MIN);
  TABSVariant minusOne;
  minusOne.SetAsLargeint(-1);
  // The result would be 2^63, one more than a signed 64-bit integer can hold, so this must be
  // caught before the processor's division is run.
  EXPECT_EQ(MessageOf([&] { minimum.Divide(minusOne); }), "Division error: Integer overflow - Native error: 30128");
  // Engine errors pass through unchanged.
  TABSVariant huge;
  huge.SetAsFloat(1e300);
  TABSVariant day;
  day.SetAsDateNumber(1);
  // FLOAT and DATE meet in DATE, so the conversion of the left operand fails before any division
  // takes place and keeps its own code.
  EXPECT_EQ(NativeErrorOf([&] { huge.Divide(day); }), 30051);  // no DATE holds 1e300 days
  TABSVariant blob(astBlob);
  blob.SetAsString("b");
  // BLOB and INTEGER do not go together in an addition, which is reported under a code separate
  // from the division errors.
  EXPECT_EQ(NativeErrorOf([&] { Integer(1).Add(blob); }), 30124);
}

// Unsigned types wrap in their own width: 1 becomes 256 - 1 = 255 as a BYTE, 2 becomes 65536 - 2 =
// 65534 as a WORD, and 1 becomes 2^32 - 1 as a CARDINAL. The value keeps its type, so it is not
// widened to a signed one.
TEST(VariantArithmetic, Negate) {
  TABSVariant b;
  b.SetAsByte(1);
  b.Negate();
  EXPECT_EQ(b.GetAsByte(), 255);
  TABSVariant w;
  w.SetAsWord(2);
  w.Negate();
  EXPECT_EQ(w.GetAsWord(), 65534);
  TABSVariant c;
  c.SetAsCardinal(1);
  c.Negate();
  EXPECT_EQ(c.GetAsCardinal(), 4294967295u);
  TABSVariant i = Integer(5);
  i.Negate();
  EXPECT_EQ(i.GetAsInteger(), -5);
  TABSVariant e;
  e.SetAsExtended(2.5L);
  e.Negate();
  EXPECT_EQ(e.GetAsExtended(), -2.5L);
  TABSVariant d;
  d.SetAsDateNumber(3);
  d.Negate();
  EXPECT_EQ(d.GetAsDateNumber(), -3);
  TABSVariant l;
  l.SetAsLogical(false);
  // For a logical, negation is the boolean "not".
  l.Negate();
  EXPECT_TRUE(l.GetAsLogical());
  TABSVariant n(astTime);
  n.Negate();  // NULL stays NULL whatever the type
  EXPECT_TRUE(n.IsNull());
  TABSVariant t;
  // The type is refused only once the variant holds a value; the NULL of the same type above
  // passed.
  t.SetAsTimeNumber(1);
  EXPECT_EQ(MessageOf([&] { t.Negate(); }), "Cannot invert value with not numeric type 'TIME' - Native error: 30123");
  EXPECT_EQ(NativeErrorOf([] { Text("a").Negate(); }), 30123);
}

}  // namespace
