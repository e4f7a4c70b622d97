// A small table layout and rows for expression tests: a cursor that knows
// the fields (no table data behind it) and record buffers built from
// values, so that a condition or value can be evaluated on a given row.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/core/cursor.h"
#include "engine/core/record_layout.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"

namespace expression_test {

// The fields of the test rows.
inline void AddTestFields(TABSFieldDefs& fields) {
  fields.AddField("tokenna", adtString, 20);
  fields.AddField("id_term", adtInteger);
  fields.AddField("a", adtInteger);
  fields.AddField("b", adtInteger);
  fields.AddField("c", adtInteger);
  fields.AddField("x", adtFloat);
  fields.AddField("d", adtDate);
  fields.AddField("t", adtDateTime);
  fields.AddField("flag", adtLogical);
  fields.AddField("w", adtWideString, 20);
  fields.AddField("big", adtLargeint);
  fields.RecalculateOffsets();
}

// Values by field name; a field not given is NULL.
using TRowValues = std::map<std::string, TABSVariant>;

inline TABSVariant Int(int32_t v) {
  TABSVariant r;
  r.SetAsInteger(v);
  return r;
}
inline TABSVariant Text(const std::string& v) {
  TABSVariant r(astString);
  r.SetAsString(v);
  return r;
}
inline TABSVariant Float(double v) {
  TABSVariant r;
  r.SetAsFloat(v);
  return r;
}
inline TABSVariant Date(int y, int m, int d) {
  TABSVariant r;
  r.SetAsDate(EncodeDate(y, m, d));
  return r;
}

// Writes a blank record holding `values` (each converted to its field's
// type) into `record`.
inline void FillRecord(const TABSFieldDefs& fields, const TRowValues& values, uint8_t* record) {
  InitBlankRecord(fields, record);
  for (const auto& [name, value] : values) {
    int i = fields.IndexOfName(name);
    if (i < 0) throw std::invalid_argument("no field " + name);
    const TABSFieldDef& field = fields.Item(i);
    if (value.IsNull()) continue;
    TABSVariant v = value;
    v.ConvertTo(field.StorageType);
    if (v.WriteToBuffer(record + field.BufferOffset, field.BufferSize)) ClearNullBit(record, i);
  }
}

class TTestTable {
 public:
  TTestTable() {
    cursor.TableName = "t1";
    AddTestFields(cursor.FieldDefs);
    cursor.SetRecordSizes(cursor.FieldDefs.RecordBufferSize());
  }

  // A record buffer holding `values` (each converted to its field's type).
  TABSBuffer Record(const TRowValues& values) const {
    TABSBuffer record(static_cast<size_t>(cursor.RecordBufferSize()), true);
    FillRecord(cursor.FieldDefs, values, record.data());
    return record;
  }

  // The value of a value expression on a row (NULL kept); the text must be
  // one value expression.
  TABSVariant Value(const std::string& text, const TRowValues& row = {}) {
    TABSLexer lexer(text, nullptr);
    lexer.NextCommand();
    TABSExpression e;
    if (!e.ParseValueExpression(nullptr, lexer)) throw std::invalid_argument("no value expression: " + text);
    TToken rest;
    if (lexer.GetCurrentToken(rest)) throw std::invalid_argument("left over in " + text + ": " + rest.Text);
    e.BindToCursor(cursor, nullptr);
    TABSBuffer record = Record(row);
    e.SetRecordBuffer(record.data());
    return *e.GetValue(true);
  }

  // The value of a condition on a row: 'T', 'F' or 'N' (NULL).
  char Condition(const std::string& text, const TRowValues& row = {}, bool threeValued = false) {
    TABSExpression e;
    e.ThreeValuedComparisons = threeValued;
    TABSLexer lexer(text, nullptr);
    lexer.NextCommand();
    e.ParseSearchCondition(nullptr, lexer);
    TToken rest;
    if (lexer.GetCurrentToken(rest)) throw std::invalid_argument("left over in " + text + ": " + rest.Text);
    e.BindToCursor(cursor, nullptr);
    TABSBuffer record = Record(row);
    e.SetRecordBuffer(record.data());
    const TABSVariant* v = e.GetValue(true);
    return v->IsNull() ? 'N' : v->GetAsLogical() ? 'T' : 'F';
  }

  TABSCursor cursor;
};

}  // namespace expression_test
