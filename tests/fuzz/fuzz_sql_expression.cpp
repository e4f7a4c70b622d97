// Arbitrary text through the SQL lexer and the expression layer: cut into
// commands (with two parameters to resolve), each command parsed as a
// search condition and as a value expression over a fixed small table,
// turned into key conditions for its indexes and evaluated on a few rows,
// and the whole text parsed as a filter.  Bad input may only raise engine
// errors: no crash, no overrun, no other exception, no stack overflow.
// The first byte chooses the filter's options; the text is cut at 4 KiB so
// that each run stays fast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_params.h"

namespace {

struct TFixture {
  TFixture() {
    cursor.TableName = "t";
    TABSFieldDefs& f = cursor.FieldDefs;
    f.AddField("id", adtInteger);
    f.AddField("name", adtString, 12);
    f.AddField("x", adtFloat);
    f.AddField("d", adtDate);
    f.AddField("w", adtWideString, 8);
    f.AddField("flag", adtLogical);
    f.AddField("big", adtLargeint);
    f.RecalculateOffsets();
    cursor.SetRecordSizes(f.RecordBufferSize());
    auto index = [&](const char* name, std::vector<std::string> columns, std::vector<std::string> orders,
                     std::vector<std::string> cases, int32_t id) {
      TABSIndexDef& def = indexes.AddCreated();
      def.Name = name;
      def.ObjectID = id;
      def.SetColumns(columns, orders, cases);
    };
    index("by_id", {"id"}, {"ASC"}, {""}, 1);
    index("by_name_x", {"name", "x"}, {"DESC", "ASC"}, {"NO_CASE", ""}, 2);
    index("by_d", {"d"}, {"ASC"}, {""}, 3);

    params.Add().SetAsInteger(7);
    TABSSQLParam& named = params.Add();
    named.Name = "p";
    named.SetAsString("ab");

    // A row of values, a row of NULLs, a row of edge values.
    for (int r = 0; r < 3; ++r) {
      records.emplace_back(static_cast<size_t>(f.RecordBufferSize()), true);
      uint8_t* record = records.back().data();
      InitBlankRecord(f, record);
      if (r == 1) continue;
      auto set = [&](int field, TABSVariant v) {
        v.ConvertTo(f.Item(field).StorageType);
        if (v.WriteToBuffer(record + f.Item(field).BufferOffset, f.Item(field).BufferSize)) ClearNullBit(record, field);
      };
      TABSVariant v;
      v.SetAsInteger(r == 0 ? 123 : -2147483647 - 1);
      set(0, v);
      v.Clear(astString);
      v.SetAsString(r == 0 ? "abc" : "%_\\'z");
      set(1, v);
      v.Clear();
      v.SetAsFloat(r == 0 ? 2.5 : 1e300);
      set(2, v);
      v.Clear();
      v.SetAsDateNumber(r == 0 ? 732000 : 1);
      set(3, v);
      v.Clear(astString);
      v.SetAsString("w\xe9");
      set(4, v);
      v.Clear();
      v.SetAsLogical(r == 0);
      set(5, v);
      v.Clear();
      v.SetAsLargeint(r == 0 ? 5 : INT64_MIN);
      set(6, v);
    }
  }

  TABSCursor cursor;
  TABSIndexDefs indexes;
  TABSSQLParams params;
  std::vector<TABSBuffer> records;
};

void Evaluate(TFixture& f, TABSExpression& e, bool condition) {
  try {
    e.BindToCursor(f.cursor, nullptr);
    if (condition) {
      TABSScanSearchConditionArray conditions;
      e.AddScanConditions(conditions, f.indexes, f.cursor.FieldDefs);
    }
    for (const TABSBuffer& record : f.records) {
      e.SetRecordBuffer(record.data());
      try {
        if (condition) {
          e.IsTrue();
        } else if (const TABSVariant* v = e.GetValue(true)) {
          (void)v->GetAsString();
          (void)e.GetDataType();
        }
      } catch (const EABSException&) {
      }
    }
  } catch (const EABSException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture fixture;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 4096));
  try {
    TABSLexer lexer(text, &fixture.params);
    while (lexer.NextCommand()) {
      TABSExpression condition;
      try {
        condition.ParseSearchCondition(nullptr, lexer);
        Evaluate(fixture, condition, true);
      } catch (const EABSException&) {
      }
      lexer.SetPosition(0);
      TABSExpression value;
      try {
        if (value.ParseValueExpression(nullptr, lexer)) Evaluate(fixture, value, false);
      } catch (const EABSException&) {
      }
    }
  } catch (const EABSException&) {
  }
  try {
    TABSExpression filter;
    filter.ParseFilter(fixture.cursor, nullptr, text, options & 1, options & 2);
    Evaluate(fixture, filter, true);
  } catch (const EABSException&) {
  }
  (void)TABSExpression::IsValidValueExpression(text);
  return 0;
}
