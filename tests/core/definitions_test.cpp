// Field, index and constraint definitions: record layout, stored forms and
// their read errors, look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/constraint_defs.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/stream.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
Bytes Saved(const T& object) {
  TABSMemoryStream stream;
  object.SaveToStream(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.GetSize());
}

// Fills `stream` with the first `keep` bytes, positioned at the start.
void Fill(TABSMemoryStream& stream, const Bytes& bytes, size_t keep) {
  stream.Write(bytes.data(), static_cast<int64_t>(keep));
  stream.SetPosition(0);
}

// The native error code of each byte of a stored form, from its items in
// order (size, code): a stream cut before byte k fails with the code of the
// item that byte belongs to.
std::vector<int> CodesPerByte(std::initializer_list<std::pair<int, int>> items) {
  std::vector<int> codes;
  for (auto [size, code] : items) codes.insert(codes.end(), static_cast<size_t>(size), code);
  return codes;
}

// Loads every truncation of `bytes` into a fresh object and checks its error code.
template <typename T>
void ExpectTruncationCodes(const Bytes& bytes, const std::vector<int>& codes) {
  ASSERT_EQ(bytes.size(), codes.size());
  for (size_t keep = 0; keep < bytes.size(); ++keep) {
    TABSMemoryStream stream;
    Fill(stream, bytes, keep);
    T object;
    EXPECT_EQ(NativeErrorOf([&] { object.LoadFromStream(stream); }), codes[keep]) << "cut at byte " << keep;
  }
}

// --- record layout ---

TEST(RecordLayout, OffsetsOfBufferAndStoredRecord) {
  TABSFieldDefs fields;
  fields.AddField("a", adtInteger);
  fields.AddField("b", adtBlob);
  fields.AddField("c", adtInteger);
  fields.RecalculateOffsets();
  int stored[] = {1, 5, 11}, buffer[] = {1, 5, 15};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fields.Item(i).StoredOffset, stored[i]) << i;
    EXPECT_EQ(fields.Item(i).BufferOffset, buffer[i]) << i;
  }
  EXPECT_EQ(fields.Item(1).BufferSize, 10);
  EXPECT_EQ(fields.Item(1).StoredSize, 6);
  EXPECT_EQ(fields.StoredRecordSize(), 15);
  EXPECT_EQ(fields.RecordBufferSize(), 19);
  EXPECT_TRUE(fields.HasBlobFields());
}

TEST(RecordLayout, BitmapSizeFollowsTheFieldCount) {
  for (int n : {0, 8, 9}) {
    TABSFieldDefs fields;
    for (int i = 0; i < n; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      fields.AddField(name, adtByte);
    }
    fields.RecalculateOffsets();
    EXPECT_EQ(fields.NullBitmapBytes(), (n + 7) / 8) << n;
    EXPECT_EQ(fields.RecordBufferSize(), (n + 7) / 8 + n) << n;
  }
  TABSFieldDefs strings;
  strings.AddField("s", adtString, 10);
  strings.AddField("w", adtWideString, 10);
  strings.RecalculateOffsets();
  EXPECT_EQ(strings.Item(0).BufferSize, 11);
  EXPECT_EQ(strings.Item(1).BufferSize, 22);
  EXPECT_EQ(strings.Item(1).BufferOffset, 12);
}

TEST(RecordLayout, OffsetsOverflow) {
  TABSFieldDefs fields;
  fields.AddField("a", adtString, 0x7FFFFFF0);
  fields.AddField("b", adtString, 0x7FFFFFF0);
  EXPECT_THROW(fields.RecalculateOffsets(), std::overflow_error);
}

TEST(RecordLayout, BlankRecordsAndStoredConversion) {
  TABSFieldDefs fields;
  fields.AddField("a", adtInteger);
  fields.AddField("b", adtBlob);
  fields.AddField("c", adtString, 3);
  fields.RecalculateOffsets();
  std::vector<uint8_t> buffer(static_cast<size_t>(fields.RecordBufferSize()), 0xEE);
  InitBlankRecord(fields, buffer.data());
  EXPECT_EQ(buffer[0], 0x07);
  for (size_t i = 1; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;

  // A record with every byte set: the BLOB reference keeps 6 of its 10 bytes.
  std::fill(buffer.begin(), buffer.end(), 0xAB);
  std::vector<uint8_t> stored(static_cast<size_t>(fields.StoredRecordSize()), 0x11);
  BufferToStoredRecord(fields, buffer.data(), stored.data());
  for (uint8_t b : stored) EXPECT_EQ(b, 0xAB);
  std::vector<uint8_t> back(buffer.size(), 0x11);
  StoredRecordToBuffer(fields, stored.data(), back.data());
  // The text without its zero (damage) ends in the field's last byte.
  for (size_t i = 0; i < back.size(); ++i) {
    bool unstoredBlobByte = i >= 11 && i < 15, textEnd = i == 18;
    EXPECT_EQ(back[i], unstoredBlobByte || textEnd ? 0 : 0xAB) << i;
  }
}

TEST(RecordLayout, EqualityOfRecordBuffers) {
  TABSFieldDefs fields;
  fields.AddField("n", adtInteger);
  fields.AddField("s", adtString, 5);
  fields.AddField("w", adtWideString, 3);
  fields.RecalculateOffsets();
  auto record = [&](int32_t n, const char* s, std::u16string w, uint8_t after = 0) {
    std::vector<uint8_t> r(static_cast<size_t>(fields.RecordBufferSize()), 0);
    StoreLE<int32_t>(r.data() + fields.Item(0).BufferOffset, n);
    std::memset(r.data() + fields.Item(1).BufferOffset, after, 6);
    std::memcpy(r.data() + fields.Item(1).BufferOffset, s, std::strlen(s) + 1);
    std::memcpy(r.data() + fields.Item(2).BufferOffset, w.c_str(), (w.size() + 1) * 2);
    return r;
  };
  EXPECT_TRUE(RecordBuffersEqual(fields, record(1, "ab", u"xy").data(), record(1, "ab", u"xy").data()));
  // Bytes after a string's terminator do not count.
  EXPECT_TRUE(RecordBuffersEqual(fields, record(1, "ab", u"xy").data(), record(1, "ab", u"xy", 0x55).data()));
  EXPECT_FALSE(RecordBuffersEqual(fields, record(1, "ab", u"xy").data(), record(1, "ac", u"xy").data()));
  // Numbers compare whole: 256 and 512 share their first, zero, byte.
  EXPECT_FALSE(RecordBuffersEqual(fields, record(256, "ab", u"xy").data(), record(512, "ab", u"xy").data()));
  // Wide text compares by code unit: "xy" and "xz" share the zero high byte of "x".
  EXPECT_FALSE(RecordBuffersEqual(fields, record(1, "ab", u"xy").data(), record(1, "ab", u"xz").data()));
  std::vector<uint8_t> a = record(1, "ab", u"xy"), b = a;
  SetNullBit(b.data(), 1);
  EXPECT_FALSE(RecordBuffersEqual(fields, a.data(), b.data()));
}

// --- field definitions ---

TEST(FieldDefs, SetDataTypeDerivesStorageAndSizes) {
  TABSFieldDef f;
  f.SetDataType(adtAutoincWord);
  EXPECT_EQ(f.StorageType, astWord);
  EXPECT_EQ(f.BufferSize, 2);
  f.SetDataType(adtGuid, 38);
  EXPECT_EQ(f.StorageType, astChar);
  EXPECT_EQ(f.BufferSize, 39);
  f.SetDataType(adtWideMemo);
  EXPECT_EQ(f.BufferSize, 10);
  EXPECT_EQ(f.StoredSize, 6);
  EXPECT_EQ(MessageOf([&] { f.SetDataType(static_cast<TABSDataType>(40)); }),
            "Unsupported data type 'Unknown' - Native error: 30007");
}

TABSFieldDef& IntegerField(TABSFieldDefs& list) {
  TABSFieldDef& f = list.AddField("id", adtInteger);
  f.ObjectID = 7;
  return f;
}

TEST(FieldDefs, StoredFormOfAnIntegerFieldWithoutDefault) {
  TABSFieldDefs list;
  TABSFieldDef& f = IntegerField(list);
  Bytes expected = {2, 'i', 'd', 7, 0, 0, 0,           // header
                    7, 7, 0, 0, 0, 0,                   // storage, data type, size
                    1, 0, 0, 0, 0, 0, 0, 0,             // increment
                    0, 0, 0, 0, 0, 0, 0, 0,             // initial value
                    0, 0, 0, 0, 0, 0, 0, 0,             // minimum
                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // maximum
                    0,                                  // cycled
                    7, 255};                            // no default
  EXPECT_EQ(Saved(f), expected);
  ExpectTruncationCodes<TABSFieldDef>(
      expected, CodesPerByte({{1, 10166}, {2, 10167}, {4, 10169}, {1, 10187}, {1, 10188}, {4, 10189}, {8, 30407},
                              {8, 30408}, {8, 30409}, {8, 30410}, {1, 30411}, {1, 10183}, {1, 10184}}));
}

TEST(FieldDefs, StoredFormOfABlobFieldWithADefault) {
  TABSFieldDefs list;
  TABSFieldDef& f = list.AddField("doc", adtMemo);
  f.ObjectID = 9;
  f.BlobCompressionAlgorithm = 1;
  f.BlobCompressionMode = 6;
  f.BlobBlockSize = 65536;
  f.AutoincCycled = true;
  f.DefaultValue.SetAsString("abc");
  Bytes bytes = Saved(f);
  ASSERT_EQ(bytes.size(), 8u + 6u + 6u + 33u + 10u);
  EXPECT_EQ(bytes[14], 1);
  EXPECT_EQ(bytes[15], 6);
  EXPECT_EQ(LoadLE<int32_t>(&bytes[16]), 65536);
  EXPECT_EQ(bytes[20 + 32], 255);  // true is written as 255
  ExpectTruncationCodes<TABSFieldDef>(
      bytes, CodesPerByte({{1, 10166}, {3, 10167}, {4, 10169}, {1, 10187}, {1, 10188}, {4, 10189}, {1, 10192},
                           {1, 10193}, {4, 10194}, {8, 30407}, {8, 30408}, {8, 30409}, {8, 30410}, {1, 30411},
                           {1, 10183}, {1, 10184}, {4, 10185}, {4, 10186}}));
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  TABSFieldDef loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Name, "doc");
  EXPECT_EQ(loaded.StorageType, astMemo);
  EXPECT_EQ(loaded.BufferSize, 10);
  EXPECT_EQ(loaded.StoredSize, 6);
  EXPECT_EQ(loaded.DefaultValue.GetAsString(), "abc");
  EXPECT_TRUE(loaded.AutoincCycled);
  EXPECT_EQ(Saved(loaded), bytes);
}

TEST(FieldDefs, ReaderAcceptsAnyTypeWithTheNullFlag) {
  TABSFieldDefs list;
  Bytes bytes = Saved(IntegerField(list));
  bytes[bytes.size() - 2] = 3;  // a STRING typed NULL default
  bytes[bytes.size() - 1] = 1;
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  TABSFieldDef loaded;
  loaded.LoadFromStream(stream);
  EXPECT_TRUE(loaded.DefaultValue.IsNull());
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST(FieldDefs, ListRoundTripAndCount) {
  TABSFieldDefs list;
  IntegerField(list);
  list.AddField("name", adtString, 40).ObjectID = 8;
  list.AddField("rtf", adtBlob).ObjectID = 9;
  Bytes bytes = Saved(list);
  EXPECT_EQ(LoadLE<int32_t>(bytes.data()), 3);
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  TABSFieldDefs loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.Item(2).BufferOffset, 1 + 4 + 41);
  EXPECT_EQ(loaded.StoredRecordSize(), 1 + 4 + 41 + 6);
  EXPECT_EQ(Saved(loaded), bytes);
  for (size_t keep : {0, 3}) {
    TABSMemoryStream cut;
    Fill(cut, bytes, keep);
    TABSFieldDefs l;
    EXPECT_EQ(NativeErrorOf([&] { l.LoadFromStream(cut); }), 10159);
  }
}

TEST(FieldDefs, AssignCopiesDeeply) {
  TABSFieldDefs list;
  TABSFieldDef& f = IntegerField(list);
  f.DefaultValue.SetAsInteger(5);
  f.AutoincIncrement = 3;
  f.FieldNo = 4;
  TABSFieldDef copy;
  copy.Assign(f);
  EXPECT_EQ(copy.Name, "id");
  EXPECT_EQ(copy.ObjectID, 7);
  EXPECT_EQ(copy.AutoincIncrement, 3);
  EXPECT_EQ(copy.FieldNo, -1);  // run-time only
  EXPECT_EQ(copy.DefaultValue.GetAsInteger(), 5);
  EXPECT_NE(copy.DefaultValue.Data(), f.DefaultValue.Data());
}

// --- default expressions ---

class TFakeExpression : public TABSDefaultExpression {
 public:
  TFakeExpression(bool fields, std::string value, int* evaluations)
      : fields_(fields), value_(std::move(value)), evaluations_(evaluations) {}
  bool RefersToFields() const override { return fields_; }
  void Evaluate(TABSVariant& result) override {
    ++*evaluations_;
    if (value_ == "raise") RaiseABSError(30283, "Cannot determine expression type");
    if (value_.empty()) {
      result.Clear(astString);
      return;
    }
    result.SetAsString(value_);
  }

 private:
  bool fields_;
  std::string value_;
  int* evaluations_;
};

// Texts: "NOW" evaluates to a date text, "abc" to itself, "a + b" reads
// fields, "NULLIF" to NULL, "BAD" does not parse, "RAISE" fails to evaluate.
class TFakeParser : public TABSDefaultExpressionParser {
 public:
  std::unique_ptr<TABSDefaultExpression> Parse(std::string_view text) const override {
    if (text == "NOW") return std::make_unique<TFakeExpression>(false, "2004-07-09", &evaluations);
    if (text == "abc") return std::make_unique<TFakeExpression>(false, "abc", &evaluations);
    if (text == "a + b") return std::make_unique<TFakeExpression>(true, "3", &evaluations);
    if (text == "NULLIF") return std::make_unique<TFakeExpression>(false, "", &evaluations);
    if (text == "RAISE") return std::make_unique<TFakeExpression>(false, "raise", &evaluations);
    if (text == "SYNTAX") RaiseABSError(30160, "Expression expected, but '%s' found at line %d, column %d", "x", 1, 1);
    return nullptr;
  }
  mutable int evaluations = 0;
};

TEST(DefaultExpressions, OnlyTextThatEvaluatesToOtherTextBecomesAnExpression) {
  TFakeParser parser;
  TABSFieldDefs list;
  list.SetExpressionParser(&parser);
  struct Case {
    const char* text;
    bool expression;
  } cases[] = {{"NOW", true}, {"abc", false}, {"a + b", false}, {"NULLIF", false},
               {"BAD", false}, {"RAISE", false}, {"SYNTAX", false}};
  for (const Case& c : cases) {
    TABSFieldDef& f = list.AddField(c.text, adtString, 20);
    f.DefaultValue.SetAsString(c.text);
    f.PrepareDefaultExpression();
    EXPECT_EQ(f.HasDefaultExpression(), c.expression) << c.text;
  }
  TABSFieldDef& number = list.AddField("n", adtInteger);
  number.DefaultValue.SetAsInteger(5);  // not text: never an expression
  number.PrepareDefaultExpression();
  EXPECT_FALSE(number.HasDefaultExpression());
}

TEST(DefaultExpressions, PreparedOnLoadAndAssignWithTheListsParser) {
  TFakeParser parser;
  TABSFieldDefs list;
  list.SetExpressionParser(&parser);
  TABSFieldDef& f = list.AddField("d", adtDate);
  f.DefaultValue.SetAsString("NOW");
  f.PrepareDefaultExpression();
  ASSERT_TRUE(f.HasDefaultExpression());

  Bytes bytes = Saved(list);
  TABSFieldDefs loaded;
  loaded.SetExpressionParser(&parser);
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  loaded.LoadFromStream(stream);
  EXPECT_TRUE(loaded.Item(0).HasDefaultExpression());

  TABSFieldDefs plain;  // no parser: every default is a plain value
  TABSMemoryStream again;
    Fill(again, bytes, bytes.size());
  plain.LoadFromStream(again);
  EXPECT_FALSE(plain.Item(0).HasDefaultExpression());

  TABSFieldDefs copies;
  copies.SetExpressionParser(&parser);
  copies.Assign(list);
  EXPECT_TRUE(copies.Item(0).HasDefaultExpression());
}

// --- lists ---

TEST(DefinitionLists, LookupsAndOrder) {
  TABSFieldDefs list;
  list.AddField("\xe9t\xe9", adtInteger).ObjectID = 11;
  list.AddField("Name", adtString, 5).ObjectID = 12;
  EXPECT_EQ(list.IndexOfName("\xc9T\xc9"), 0);
  EXPECT_EQ(list.IndexOfName("NAME"), 1);
  EXPECT_EQ(list.IndexOfName("other"), -1);
  EXPECT_EQ(list.IndexOfObjectID(12), 1);
  EXPECT_EQ(list.IndexOfObjectID(13), -1);
  list.Move(1, 0);
  EXPECT_EQ(list.Item(0).Name, "Name");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  int32_t next = 100;
  list.AssignNewObjectIDs([&] { return next++; });
  EXPECT_EQ(list.Item(0).ObjectID, 100);
}

TEST(DefinitionLists, AssignRefusesDuplicateNames) {
  TABSFieldDefs source;
  source.AddField("a", adtInteger);
  source.AddField("A", adtInteger);
  TABSFieldDefs target;
  EXPECT_EQ(MessageOf([&] { target.Assign(source); }), "Duplicate field name A - Native error: 10424");
}

TEST(DefinitionLists, TheBaseListCreatesNoItems) {
  TABSMetaObjectDefs list;
  EXPECT_EQ(MessageOf([&] { list.AddCreated(); }),
            "The method 'InternalAddCreated' not overrided in class 'TABSMetaObjectDefs' - Native error: 30339");
}

// --- index definitions ---

std::unique_ptr<TABSIndexDef> TwoColumnIndex(const char* name, int32_t id) {
  auto index = std::make_unique<TABSIndexDef>();
  index->Name = name;
  index->ObjectID = id;
  index->Unique = true;
  index->RootPageNo = 12;
  index->SetColumns({"a", "bb"}, {"DESC", "ASC"}, {"CASE", "NO_CASE"});
  return index;
}

TEST(IndexDefs, StoredForm) {
  std::unique_ptr<TABSIndexDef> index = TwoColumnIndex("ix", 3);
  Bytes expected = {2, 'i', 'x', 3, 0, 0, 0,  // header
                    0, 255, 0,                // type, unique, primary
                    2, 0, 0, 0, 12, 0, 0, 0,  // column count, root page
                    1, 'a', 255, 0, 20, 0, 0, 0, 2, 'b', 'b', 0, 255, 20, 0, 0, 0};
  EXPECT_EQ(Saved(*index), expected);
  ExpectTruncationCodes<TABSIndexDef>(
      expected, CodesPerByte({{1, 10166}, {2, 10167}, {4, 10169}, {1, 10349}, {1, 10350}, {1, 10351}, {4, 10352},
                              {4, 10353}, {1, 10358}, {1, 10359}, {1, 10360}, {1, 10361}, {4, 20168}, {1, 10358},
                              {2, 10359}, {1, 10360}, {1, 10361}, {4, 20168}}));
}

TEST(IndexDefs, TemporaryIndexesAreNotStored) {
  TABSIndexDefs list;
  list.Add(TwoColumnIndex("one", 1));
  list.Add(TwoColumnIndex("temp", 2));
  list.GetItem(1).Temporary = true;
  list.Add(TwoColumnIndex("two", 3));
  Bytes bytes = Saved(list);
  EXPECT_EQ(LoadLE<int32_t>(bytes.data()), 2);
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  TABSIndexDefs loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetItem(1).Name, "two");
  EXPECT_FALSE(loaded.GetItem(0).Temporary);
  EXPECT_EQ(loaded.GetItem(1).Column(1).Name, "bb");
  EXPECT_TRUE(loaded.GetItem(1).Column(1).CaseInsensitive);
  EXPECT_EQ(Saved(loaded), bytes);
  TABSMemoryStream cut;
    Fill(cut, bytes, 2);
  EXPECT_EQ(NativeErrorOf([&] { loaded.LoadFromStream(cut); }), 10362);
}

TEST(IndexDefs, ColumnsAndAssign) {
  std::unique_ptr<TABSIndexDef> index = TwoColumnIndex("ix", 3);
  EXPECT_TRUE(index->Column(0).Descending);
  EXPECT_FALSE(index->Column(0).CaseInsensitive);
  EXPECT_EQ(index->Column(1).MaxIndexedSize, 20);
  TABSIndexDef copy;
  copy.Assign(*index);
  index->Column(0).Name = "changed";
  EXPECT_EQ(copy.Column(0).Name, "a");
  copy.SetColumnCount(3);
  EXPECT_EQ(copy.Column(2).Name, "");
  copy.SetColumnCount(1);
  EXPECT_EQ(copy.ColumnCount(), 1);
  EXPECT_EQ(ConstraintNameOfIndex(*index), "C_Unique$changed$bb");
  index->Primary = true;
  EXPECT_EQ(ConstraintNameOfIndex(*index), "C_PK$changed$bb");
  EXPECT_EQ(MessageOf([&] { copy.SetColumns({"a"}, {}, {"CASE"}); }),
            "Error - different list lengths. L1 = 1, L2 = 0 - Native error: 10278");
  EXPECT_EQ(NativeErrorOf([&] { copy.SetColumns({"a"}, {"ASC"}, {}); }), 10279);
}

TEST(IndexDefs, FindIndex) {
  TABSFieldDefs fields;
  fields.AddField("a", adtString, 10);
  fields.AddField("bb", adtString, 10);
  fields.AddField("n", adtInteger);
  TABSIndexDefs list;
  list.Add(TwoColumnIndex("ix", 3));  // a DESC CASE, bb ASC NO_CASE
  auto number = std::make_unique<TABSIndexDef>();
  number->ObjectID = 4;
  number->SetColumns({"n"}, {"ASC"}, {"NO_CASE"});
  list.Add(std::move(number));
  auto temporary = std::make_unique<TABSIndexDef>();
  temporary->ObjectID = 5;
  temporary->Temporary = true;
  temporary->OwnerID = 77;
  temporary->SetColumns({"n"}, {"DESC"}, {"CASE"});
  list.Add(std::move(temporary));

  using L = std::vector<std::string>;
  struct Case {
    L names, orders, cases;
    int32_t owner;
    int32_t found;
  } cases[] = {
      {{"A"}, {"DESC"}, {"CASE"}, -1, 3},          // names ignore case
      {{"a"}, {"ASC"}, {"CASE"}, -1, -1},          // order must match
      {{"a"}, {"ANY"}, {"CASE"}, -1, 3},           // other order texts match both
      {{"a"}, {"DESC"}, {"NO_CASE"}, -1, -1},      // the column is case-sensitive
      {{"a", "bb"}, {"", ""}, {"", "NO_CASE"}, -1, 3},
      {{"a", "bb"}, {"", ""}, {"", "CASE"}, -1, -1},
      {{"bb"}, {""}, {""}, -1, -1},                // not a leading column
      {{"a", "bb", "n"}, {"", "", ""}, {"", "", ""}, -1, -1},  // more names than columns
      {{"n"}, {"ASC"}, {"CASE"}, -1, 4},           // CASE matters only for string fields
      {{"n"}, {"DESC"}, {""}, -1, -1},             // the temporary index belongs to 77
      {{"n"}, {"DESC"}, {""}, 77, 5},
      {{"n"}, {""}, {"NO_CASE"}, 77, 4},           // NO_CASE applies to any field type
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.FindIndex(&c.names, &c.orders, &c.cases, fields, c.owner), c.found)
        << c.names.size() << " names, first " << c.names[0] << " " << c.orders[0] << " " << c.cases[0];
  L one{"a"}, none;
  EXPECT_EQ(NativeErrorOf([&] { list.FindIndex(nullptr, &one, &one, fields, -1); }), 10389);
  EXPECT_EQ(NativeErrorOf([&] { list.FindIndex(&one, nullptr, &one, fields, -1); }), 10390);
  EXPECT_EQ(NativeErrorOf([&] { list.FindIndex(&one, &one, nullptr, fields, -1); }), 10391);
  EXPECT_EQ(NativeErrorOf([&] { list.FindIndex(&one, &none, &one, fields, -1); }), 10276);
  EXPECT_EQ(NativeErrorOf([&] { list.FindIndex(&one, &one, &none, fields, -1); }), 10277);
}

TEST(IndexDefs, SetItemReplaces) {
  TABSIndexDefs list;
  list.Add(TwoColumnIndex("old", 1));
  list.SetItem(0, TwoColumnIndex("new", 2));
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0).Name, "new");
}

// --- constraint definitions ---

TEST(ConstraintDefs, NotNullStoredForm) {
  TABSConstraintDefs list;
  TABSConstraintDefNotNull& c = list.AddNotNull();
  c.Name = "nn";
  c.ObjectID = 5;
  c.References[0] = {"t", 1};
  c.References[1] = {"", -1};
  c.References[2] = {"fld", 9};
  Bytes bytes = Saved(list);
  Bytes expected = {1, 0, 0, 0, 3,                          // count, type
                    2, 'n', 'n', 5, 0, 0, 0,                 // header
                    1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0,
                    2, 1, 't', 1, 0, 4, 3, 'f', 'l', 'd'};  // counted names
  EXPECT_EQ(bytes, expected);
  ExpectTruncationCodes<TABSConstraintDefs>(
      bytes, CodesPerByte({{4, 10218}, {1, 10220}, {1, 10166}, {2, 10167}, {4, 10169}, {4, 10249}, {4, 10250},
                           {4, 10251}, {3, 10252}, {2, 10253}, {5, 10254}}));
}

TEST(ConstraintDefs, CheckStoredForm) {
  TABSConstraintDefs list;
  TABSConstraintDefCheck& c = list.AddCheck();
  c.Name = "ck";
  c.References[2] = {"n", 2};
  c.LowValue.SetAsInteger(5);
  c.HighValue.Clear(astInteger);
  Bytes bytes = Saved(list);
  ExpectTruncationCodes<TABSConstraintDefs>(
      bytes, CodesPerByte({{4, 10218}, {1, 10220}, {1, 10166}, {2, 10167}, {4, 10169}, {4, 10230}, {4, 10231},
                           {4, 10232}, {2, 10236}, {2, 10237}, {3, 10238}, {1, 10183}, {1, 10184}, {4, 10185},
                           {4, 10186}, {1, 10183}, {1, 10184}}));
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  TABSConstraintDefs loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 1);
  ASSERT_EQ(loaded.GetItem(0).ConstraintType(), ctCheck);
  const auto& check = static_cast<const TABSConstraintDefCheck&>(loaded.GetItem(0));
  EXPECT_EQ(check.LowValue.GetAsInteger(), 5);
  EXPECT_TRUE(check.HighValue.IsNull());
  EXPECT_EQ(check.Subject().Name, "n");
  EXPECT_EQ(Saved(loaded), bytes);
}

TEST(ConstraintDefs, PrimaryAndUniqueStoredForm) {
  TABSConstraintDefs list;
  TABSConstraintDefPrimary& pk = list.AddPrimary();
  pk.Name = "C_PK$id";
  pk.References[2] = {"pk_index", 4};
  pk.Columns = {{"id", 7}};
  TABSConstraintDefUnique& unique = list.AddUnique();
  unique.Name = "C_Unique$a$b";
  unique.Columns = {{"a", 1}, {"b", 2}};
  Bytes bytes = Saved(list);
  // The primary key's body: 4-byte counts before its names.
  size_t body = 4 + 1 + 1 + 7 + 4;
  EXPECT_EQ(LoadLE<int32_t>(&bytes[body + 12]), 1);  // the first name is empty: count 1
  ExpectTruncationCodes<TABSConstraintDefs>(
      Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(body + 12 + 5 + 5 + 13 + 4 + 4 + 7)),
      CodesPerByte({{4, 10218}, {1, 10220}, {1, 10166}, {7, 10167}, {4, 10169}, {4, 10198}, {4, 10199}, {4, 10200},
                    {5, 10204}, {5, 10205}, {13, 10206}, {4, 10208}, {4, 10210}, {7, 10212}}));
  TABSMemoryStream stream;
    Fill(stream, bytes, bytes.size());
  TABSConstraintDefs loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.GetItem(0).ConstraintType(), ctPrimary);
  EXPECT_EQ(loaded.GetItem(1).ConstraintType(), ctUnique);
  const auto& u = static_cast<const TABSConstraintDefColumns&>(loaded.GetItem(1));
  ASSERT_EQ(u.Columns.size(), 2u);
  EXPECT_EQ(u.Columns[1].Name, "b");
  EXPECT_EQ(u.Columns[1].ID, 2);
  EXPECT_EQ(Saved(loaded), bytes);
}

TEST(ConstraintDefs, DamagedInput) {
  // An unknown constraint type.
  Bytes unknown = {1, 0, 0, 0, 1};
  TABSMemoryStream s1;
    Fill(s1, unknown, unknown.size());
  TABSConstraintDefs list;
  EXPECT_EQ(MessageOf([&] { list.LoadFromStream(s1); }), "Unknown Constraint Type: '1' - Native error: 30316");
  // A name count far beyond any name fails before it is read.
  TABSConstraintDefs pk;
  pk.AddPrimary().Name = "p";
  Bytes bytes = Saved(pk);
  StoreLE<int32_t>(&bytes[4 + 1 + 2 + 4 + 12], 0x7FFFFFFF);
  TABSMemoryStream s2;
    Fill(s2, bytes, bytes.size());
  EXPECT_EQ(NativeErrorOf([&] { list.LoadFromStream(s2); }), 10204);
}

TEST(ConstraintDefs, AssignByConstraintType) {
  TABSConstraintDefs source;
  source.AddNotNull().Name = "a";
  TABSConstraintDefCheck& check = source.AddCheck();
  check.Name = "b";
  check.HighValue.SetAsInteger(9);
  source.AddUnique().Name = "c";
  TABSConstraintDefs copy;
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.GetItem(0).ConstraintType(), ctNotNull);
  EXPECT_EQ(static_cast<const TABSConstraintDefCheck&>(copy.GetItem(1)).HighValue.GetAsInteger(), 9);
  EXPECT_EQ(copy.GetItem(2).ConstraintType(), ctUnique);
  TABSFieldDefs notConstraints;
  notConstraints.AddField("x", adtInteger);
  EXPECT_EQ(NativeErrorOf([&] { copy.Assign(notConstraints); }), 30035);
  EXPECT_EQ(NativeErrorOf([] { TABSConstraintDef::Create(7); }), 30316);
}

// Random damage to stored definitions fails with an error, never with a
// crash or an allocation the size of a damaged count.
template <typename List>
void LoadDamagedCopies(const Bytes& bytes, uint32_t seed) {
  std::mt19937 random(seed);
  for (int round = 0; round < 1500; ++round) {
    Bytes damaged = bytes;
    for (int flips = 1 + round % 4; flips > 0; --flips)
      damaged[random() % damaged.size()] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
    TABSMemoryStream stream;
    Fill(stream, damaged, damaged.size());
    List list;
    int64_t before = TABSMemoryManager::Instance().Allocated();
    try {
      list.LoadFromStream(stream);
    } catch (const std::exception&) {
    }
    EXPECT_LT(TABSMemoryManager::Instance().Allocated() - before, 1 << 20) << "round " << round;
  }
}

TEST(DamagedDefinitions, FailCleanly) {
  TABSFieldDefs fields;
  IntegerField(fields).DefaultValue.SetAsInteger(3);
  fields.AddField("name", adtString, 40).DefaultValue.SetAsString("none");
  fields.AddField("rtf", adtBlob);
  LoadDamagedCopies<TABSFieldDefs>(Saved(fields), 1);

  TABSIndexDefs indexes;
  indexes.Add(TwoColumnIndex("one", 1));
  indexes.Add(TwoColumnIndex("two", 2));
  LoadDamagedCopies<TABSIndexDefs>(Saved(indexes), 2);

  TABSConstraintDefs constraints;
  constraints.AddNotNull().References[2] = {"name", 8};
  constraints.AddCheck().LowValue.SetAsInteger(1);
  constraints.AddPrimary().Columns = {{"id", 7}};
  LoadDamagedCopies<TABSConstraintDefs>(Saved(constraints), 3);
}

}  // namespace
