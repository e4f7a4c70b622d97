// Field manager: automatic values and their limits, the last values of a
// session, the AutoincLastValues block, defaults of a new record and the
// BLOB block size check.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/core/field_manager.h"
#include "engine/core/record_layout.h"
#include "engine/core/session_sequences.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/stream.h"
#include "test_support.h"

namespace {

// Checks how a field manager steps its automatic values, stores and reloads them, and fills new
// records. Field definitions go in through AssignDefs, which also sets each field's last value
// back to its initial value. NextAutoincValue then moves the last value on, while
// ApplyAutoincValues writes values into a raw record buffer and notes them in the session it is
// given. The default tests install an expression parser before AssignDefs, and ApplyDefaults
// evaluates the resulting expressions for the record at hand. Expected errors are compared by
// native code or by the full message text.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// The initial value counts as the last value already used, so the first one handed out is initial
// + increment: {5, 10} starts at 15, and these defaults start at 1.
struct TAutoincSettings {
  int64_t increment = 1;
  int64_t initial = 0;
  int64_t minimum = 0;
  int64_t maximum = kInt64Max;
  bool cycled = false;
};

// A manager over one autoinc field "id" (ObjectID 1) and one INTEGER "n" (ObjectID 2).
void SetUpAutoincTable(TABSBaseFieldManager& manager, const TAutoincSettings& s,
                       TABSDataType idType = adtAutoinc) {
  TABSFieldDefs defs;
  TABSFieldDef& id = defs.AddField("id", idType);
  // Sessions record values under this ObjectID, not under the field's position;
  // EachSessionKnowsItsOwnLastValue looks one up with 1.
  id.ObjectID = 1;
  id.AutoincIncrement = s.increment;
  id.AutoincInitialValue = s.initial;
  id.AutoincMinValue = s.minimum;
  id.AutoincMaxValue = s.maximum;
  id.AutoincCycled = s.cycled;
  // A field without automatic values still takes an entry in the last values, which is why the
  // tests below expect two entries, the second of them 0.
  defs.AddField("n", adtInteger).ObjectID = 2;
  manager.AssignDefs(defs);
}

// A blank record of the manager's layout.
std::vector<uint8_t> BlankRecord(const TABSBaseFieldManager& manager) {
  // The size comes from the layout, so the manager must have its definitions before this is
  // called. The fields start out NULL, and a test that stores a value must clear the null bit as
  // well.
  std::vector<uint8_t> record(static_cast<size_t>(manager.FieldDefs().RecordBufferSize()));
  InitBlankRecord(manager.FieldDefs(), record.data());
  return record;
}

// The pointer goes straight into the vector's storage and holds only while the record is not
// resized.
uint8_t* Slot(const TABSBaseFieldManager& manager, std::vector<uint8_t>& record, int fieldNo) {
  return record.data() + manager.FieldDefs().Item(fieldNo).BufferOffset;
}

// --- automatic values ---

TEST(FieldManagerAutoinc, SequencesWithinTheirLimits) {
  // The settings stand in the order increment, initial, minimum, maximum, cycled. A cycle restarts
  // at the minimum, not at the initial value: with {1, 0, 5, 10, true} the values run from 1 to 10
  // and go on with 5, 6. The minimum does not bound the way down, as -2, -4 with a minimum of 0
  // shows. A maximum of 0 sets no limit, yet the step past the largest 64-bit value still fails or
  // cycles instead of wrapping.
  struct Case {
    const char* what;
    TAutoincSettings settings;
    std::vector<int64_t> expected;  // successive values
    bool failsNext;                 // the value after them raises 20160
  } cases[] = {
      {"increment 0 counts by 1", {0, 0, 0, kInt64Max, false}, {1, 2, 3}, false},
      {"increment and initial value", {5, 10, 0, kInt64Max, false}, {15, 20, 25}, false},
      {"negative increment", {-2, 0, 0, kInt64Max, false}, {-2, -4}, false},
      {"maximum 10 not cycled", {1, 0, 0, 10, false}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
      {"maximum 10 cycled from 5", {1, 0, 5, 10, true}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 5, 6}, false},
      {"maximum 0 is no maximum", {1000, 0, 0, 0, false}, {1000, 2000}, false},
      {"the 64-bit end is a maximum", {1, kInt64Max - 2, 0, 0, false}, {kInt64Max - 1, kInt64Max}, true},
      {"the 64-bit end cycles", {1, kInt64Max - 1, 7, kInt64Max, true}, {kInt64Max, 7}, false},
  };
  for (const Case& c : cases) {
    TABSBaseFieldManager manager;
    SetUpAutoincTable(manager, c.settings);
    // The call returns the new value and also stores it as the last one, so repeated calls walk
    // the sequence.
    for (int64_t value : c.expected) EXPECT_EQ(manager.NextAutoincValue(0), value) << c.what;
    if (c.failsNext) {
      EXPECT_EQ(MessageOf([&] { manager.NextAutoincValue(0); }),
                "Autoinc max value exceeded for field 'id' - Native error: 20160")
          << c.what;
      // A failed step leaves the last value where it was.
      EXPECT_EQ(manager.AutoincLastValues()[0], c.expected.back()) << c.what;
    }
  }
}

TEST(FieldManagerAutoinc, UnknownFieldNumbers) {
  TABSBaseFieldManager manager;
  SetUpAutoincTable(manager, {});
  // Field numbers count from 0 and the table has two fields, so -1 and 2 are the nearest numbers
  // outside on either side.
  for (int32_t fieldNo : {-1, 2}) {
    EXPECT_EQ(NativeErrorOf([&] { manager.NextAutoincValue(fieldNo); }), 30402) << fieldNo;
    // The null session is harmless here because the field number alone decides the result.
    EXPECT_EQ(NativeErrorOf([&] { manager.NextAutoincForSession(nullptr, fieldNo); }), 30402) << fieldNo;
    // Looking up a last value reports an unknown field with a code of its own, 30403 instead of
    // 30402.
    EXPECT_EQ(NativeErrorOf([&] { manager.GetLastAutoincValue(nullptr, fieldNo); }), 30403) << fieldNo;
  }
  EXPECT_EQ(MessageOf([&] { manager.NextAutoincValue(2); }), "Field #2 not found - Native error: 30402");
}

TEST(FieldManagerAutoinc, DefinitionsResetTheLastValues) {
  TABSBaseFieldManager manager;
  SetUpAutoincTable(manager, {1, 100, 0, kInt64Max, false});
  // Before the first step the last value equals the initial value, 100.
  EXPECT_EQ(manager.AutoincLastValues(), (std::vector<int64_t>{100, 0}));
  // Two steps bring the last value to 102, so a reload that kept it would be noticed below.
  manager.NextAutoincValue(0);
  manager.NextAutoincValue(0);

  // Loading the stored definitions starts again from the initial value.
  TABSMemoryStream stream;
  manager.SaveToStream(stream);
  // Writing leaves the position at the end of the stream; without going back the load would find
  // nothing to read.
  stream.SetPosition(0);
  TABSBaseFieldManager loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.AutoincLastValues(), (std::vector<int64_t>{100, 0}));
  // The answer is 101 and not 103: the definitions carry the initial value, while the last values
  // travel in their own block.
  EXPECT_EQ(loaded.NextAutoincValue(0), 101);
  EXPECT_EQ(loaded.FieldDefs().RecordBufferSize(), manager.FieldDefs().RecordBufferSize());
}

// --- the AutoincLastValues block ---

TEST(FieldManagerAutoinc, LastValuesBlockRoundTrip) {
  TABSBaseFieldManager manager;
  SetUpAutoincTable(manager, {});
  for (int i = 0; i < 3; ++i) manager.NextAutoincValue(0);
  TABSMemoryStream stream;
  manager.SaveAutoincLastValues(stream);
  ASSERT_EQ(stream.GetSize(), manager.AutoincLastValuesSize());
  // The block is a 4-byte count followed by 8 bytes for each field, autoinc or not: 4 + 2 * 8 = 20
  // bytes.
  ASSERT_EQ(stream.GetSize(), 4 + 2 * 8);
  EXPECT_EQ(LoadLE<int32_t>(stream.Memory()), 2);
  // The value of field 0 starts right after the count and is 3 after three steps from 0.
  EXPECT_EQ(LoadLE<int64_t>(stream.Memory() + 4), 3);

  TABSBaseFieldManager reopened;
  // The definitions must be in place before the block is loaded, as its count is checked against
  // the number of fields.
  SetUpAutoincTable(reopened, {});
  stream.SetPosition(0);
  reopened.LoadAutoincLastValues(stream);
  EXPECT_EQ(reopened.NextAutoincValue(0), 4);
}

TEST(FieldManagerAutoinc, DamagedLastValuesBlock) {
  TABSBaseFieldManager manager;
  // The initial value 40 differs from the 999 written into the blocks, so a value taken from a
  // damaged block would show.
  SetUpAutoincTable(manager, {1, 40, 0, kInt64Max, false});
  // The table has two fields, so counts of 1 and 3 do not match. The third block states the right
  // count of 2 but holds one value, 12 bytes instead of 20.
  struct Case {
    const char* what;
    int32_t count;
    int values;
  } cases[] = {{"fewer values than fields", 1, 1}, {"more values than fields", 3, 3}, {"cut short", 2, 1}};
  for (const Case& c : cases) {
    TABSMemoryStream stream;
    uint8_t bytes[8];
    // One scratch buffer serves both parts: its first 4 bytes carry the count, then all 8 are
    // overwritten with the value.
    StoreLE<int32_t>(bytes, c.count);
    stream.Write(bytes, 4);
    StoreLE<int64_t>(bytes, 999);
    for (int i = 0; i < c.values; ++i) stream.Write(bytes, 8);
    stream.SetPosition(0);
    EXPECT_EQ(MessageOf([&] { manager.LoadAutoincLastValues(stream); }),
              "Invalid table header data - Native error: 20164")
        << c.what;
    // A refused block must leave the last values untouched, even where its first value could be
    // read.
    EXPECT_EQ(manager.AutoincLastValues()[0], 40) << c.what;
  }
}

// --- automatic values of new records and the session ---

TEST(FieldManagerAutoinc, NullFieldsReceiveTheNextValueInTheirWidth) {
  // The next value is initial + 1, and the bytes show its width and little-endian order: 0x1233
  // becomes 0x1234, stored as 34 12, and -3 becomes -2, stored as FE. The cardinal case ends at
  // 0xFFFFFFFF, beyond the signed 32-bit range.
  struct Case {
    TABSDataType type;
    int64_t initial;
    std::vector<uint8_t> bytes;  // the stored next value
  } cases[] = {
      {adtAutoincShortint, -3, {0xFE}},
      {adtAutoincSmallint, 0x1233, {0x34, 0x12}},
      {adtAutoinc, 0x12345677, {0x78, 0x56, 0x34, 0x12}},
      {adtAutoincCardinal, 0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFF}},
      {adtAutoincLargeint, 0x0102030405060707, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
  };
  for (const Case& c : cases) {
    TABSBaseFieldManager manager;
    SetUpAutoincTable(manager, {1, c.initial, 0, kInt64Max, false}, c.type);
    std::vector<uint8_t> record = BlankRecord(manager);
    // A null session is allowed; the record is filled and no session value is recorded.
    manager.ApplyAutoincValues(nullptr, record.data());
    EXPECT_FALSE(IsNullBit(record.data(), 0)) << int(c.type);
    EXPECT_TRUE(IsNullBit(record.data(), 1)) << int(c.type);  // not autoinc: untouched
    EXPECT_EQ(std::vector<uint8_t>(Slot(manager, record, 0), Slot(manager, record, 0) + c.bytes.size()), c.bytes)
        << int(c.type);
  }
}

TEST(FieldManagerAutoinc, GivenValuesRaiseTheLastValue) {
  TABSBaseFieldManager manager;
  SetUpAutoincTable(manager, {}, adtAutoincCardinal);
  TABSMemorySessionSequences session;

  // A given value above the last one becomes the last value; 3000000000
  // lies above the signed 32-bit range.
  std::vector<uint8_t> record = BlankRecord(manager);
  StoreLE<uint32_t>(Slot(manager, record, 0), 3000000000u);
  // The cleared null bit is what marks the value as given. Were it still set, the manager would
  // overwrite the slot with the next automatic value.
  ClearNullBit(record.data(), 0);
  manager.ApplyAutoincValues(&session, record.data());
  EXPECT_EQ(LoadLE<uint32_t>(Slot(manager, record, 0)), 3000000000u);
  EXPECT_EQ(session.FindSequenceValue(1, "id"), 3000000000);
  // This call gets no session, so the table moves on to 3000000001 while the session stays at
  // 3000000000. The checks below rely on that difference.
  EXPECT_EQ(manager.NextAutoincValue(0), 3000000001);

  // A smaller given value changes neither the table nor the session.
  StoreLE<uint32_t>(Slot(manager, record, 0), 5u);
  // The null bit is still clear from the first use of the record, so 5 counts as a given value.
  manager.ApplyAutoincValues(&session, record.data());
  EXPECT_EQ(manager.AutoincLastValues()[0], 3000000001);
  EXPECT_EQ(session.FindSequenceValue(1, "id"), 3000000000);
}

TEST(FieldManagerAutoinc, EachSessionKnowsItsOwnLastValue) {
  TABSBaseFieldManager manager;
  SetUpAutoincTable(manager, {});
  TABSMemorySessionSequences first, second;
  // The three records receive 1, 2 and 3 from the one table sequence: the first session ends with
  // 2, the second with 3.
  for (TABSSessionSequences* session : {&first, &first, &second}) {
    std::vector<uint8_t> record = BlankRecord(manager);
    manager.ApplyAutoincValues(session, record.data());
  }
  EXPECT_EQ(manager.GetLastAutoincValue(&first, 0), 2);
  EXPECT_EQ(manager.GetLastAutoincValue(&second, 0), 3);
  EXPECT_EQ(first.FindSequenceValue(1, ""), 2);  // keyed by the field's ObjectID

  // Without a recorded value the table's own last value answers, or an
  // error for a session that requires a recorded one.
  TABSMemorySessionSequences idle, strict(true);
  EXPECT_EQ(manager.GetLastAutoincValue(&idle, 0), 3);
  EXPECT_EQ(manager.GetLastAutoincValue(nullptr, 0), 3);
  EXPECT_EQ(manager.GetLastAutoincValue(&idle, 1), 0);  // not autoinc
  EXPECT_EQ(MessageOf([&] { manager.GetLastAutoincValue(&strict, 0); }),
            "No SequenceLastValue in session for sequence 'id'. Call GetNextVal first - Native error: 30012");
  // This moves the table from 3 to 4 and records the value in the session, after which the strict
  // session gets an answer too.
  manager.NextAutoincForSession(&strict, 0);
  EXPECT_EQ(manager.GetLastAutoincValue(&strict, 0), 4);
}

TEST(SessionSequences, FoundByIDOrByNameWhenKnownByNameOnly) {
  TABSMemorySessionSequences session;
  session.SetSequenceValue(7, "id", 1);
  // An ID of -1 means that the sequence is known by name only; such names are compared without
  // regard to case.
  session.SetSequenceValue(-1, "Counter", 10);
  session.SetSequenceValue(7, "id", 2);      // replaces by ID
  session.SetSequenceValue(-1, "COUNTER", 11);  // replaces by name
  EXPECT_EQ(session.Count(), 2);
  // With an ID given, the name plays no part in the search.
  EXPECT_EQ(session.FindSequenceValue(7, "other"), 2);
  EXPECT_EQ(session.FindSequenceValue(-1, "counter"), 11);
  // An unknown ID does not fall back to the name, although an entry called "id" exists under ID 7.
  EXPECT_EQ(session.FindSequenceValue(8, "id"), std::nullopt);
  EXPECT_EQ(session.FindSequenceValue(-1, "none"), std::nullopt);
}

// --- defaults ---

// Evaluates to the next number each time: a default that changes per record.
class TCountingExpression : public TABSDefaultExpression {
 public:
  // The counter belongs to the parser, which must therefore outlive the expressions it creates.
  explicit TCountingExpression(int* counter) : counter_(counter) {}
  bool RefersToFields() const override { return false; }
  void Evaluate(TABSVariant& result) override { result.SetAsLargeint(++*counter_); }

 private:
  int* counter_;
};

// Recognizes the single text "NEXT" and returns null for other texts, so a default such as "abc"
// is used as a plain value.
class TCountingParser : public TABSDefaultExpressionParser {
 public:
  std::unique_ptr<TABSDefaultExpression> Parse(std::string_view text) const override {
    return text == "NEXT" ? std::make_unique<TCountingExpression>(&counter) : nullptr;
  }
  // Parse is const but hands out a writable pointer to this counter, hence mutable. Expressions
  // from the same parser share one count.
  mutable int counter = 0;
};

TEST(FieldManagerDefaults, WrittenInTheFieldsStorageType) {
  // Declared before the manager, so it is destroyed after the manager and the expressions that
  // point into it.
  TCountingParser parser;
  TABSBaseFieldManager manager;
  // The parser has to be set before AssignDefs, since the "NEXT" field is expected to have its
  // expression right after that call.
  manager.SetExpressionParser(&parser);
  TABSFieldDefs defs;
  defs.AddField("i", adtInteger).DefaultValue.SetAsInteger(7);
  // A string field of size 6 is checked over 7 bytes, the text and its terminating zero.
  defs.AddField("s", adtString, 6).DefaultValue.SetAsString("abc");
  defs.AddField("f", adtFloat).DefaultValue.SetAsString("2.5");        // converted from text
  defs.AddField("d", adtDate).DefaultValue.SetAsString("2004-07-09");  // through the fixed date form
  defs.AddField("b", adtMemo).DefaultValue.SetAsString("text");        // BLOBs take no default
  defs.AddField("none", adtInteger);
  defs.AddField("next", adtSmallint).DefaultValue.SetAsString("NEXT");
  manager.AssignDefs(defs);
  ASSERT_TRUE(manager.FieldDefs().Item(6).HasDefaultExpression());

  std::vector<uint8_t> record = BlankRecord(manager);
  std::memset(Slot(manager, record, 1), 'x', 7);  // leftovers after the text must be cleared
  manager.ApplyDefaults(record.data());
  EXPECT_EQ(LoadLE<int32_t>(Slot(manager, record, 0)), 7);
  EXPECT_EQ(std::vector<uint8_t>(Slot(manager, record, 1), Slot(manager, record, 1) + 7),
            (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0}));
  EXPECT_EQ(LoadLE<double>(Slot(manager, record, 2)), 2.5);
  // The expected day number comes from the same text conversion, so the test does not fix how days
  // are counted.
  TABSVariant day;
  day.SetAsString("2004-07-09");
  day.ConvertTo(astDate);
  EXPECT_EQ(LoadLE<int32_t>(Slot(manager, record, 3)), day.GetAsDateNumber());
  for (int i : {0, 1, 2, 3, 6}) EXPECT_FALSE(IsNullBit(record.data(), i)) << i;
  // The memo (4) and the field without a default (5) stay NULL.
  EXPECT_TRUE(IsNullBit(record.data(), 4));
  EXPECT_TRUE(IsNullBit(record.data(), 5));

  // The expression is evaluated anew for every record.
  int16_t first = LoadLE<int16_t>(Slot(manager, record, 6));
  std::vector<uint8_t> second = BlankRecord(manager);
  manager.ApplyDefaults(second.data());
  EXPECT_EQ(LoadLE<int16_t>(Slot(manager, second, 6)), first + 1);
}

// --- BLOB block sizes ---

TEST(FieldManagerChecks, BlobBlockSizeMustBePositive) {
  TABSBaseFieldManager manager;
  TABSFieldDefs defs;
  defs.AddField("n", adtInteger).BlobBlockSize = 0;  // not a BLOB: no block size
  // 1 is the smallest size accepted.
  defs.AddField("pic", adtBlob).BlobBlockSize = 1;
  manager.AssignDefs(defs);
  EXPECT_TRUE(manager.HasBlobFields());
  EXPECT_NO_THROW(manager.CheckBlobBlockSizes());
  for (int32_t size : {0, -5}) {
    // The manager's own definition is changed in place; the local defs were used just to set it
    // up.
    manager.FieldDefs().Item(1).BlobBlockSize = size;
    EXPECT_EQ(MessageOf([&] { manager.CheckBlobBlockSizes(); }),
              "BLOB block size should be > 0 for field pic - Native error: 10421")
        << size;
  }
}

}  // namespace
