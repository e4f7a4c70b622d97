// Field defaults read through the expression layer: which default texts
// are expressions, and their values in new records of a table.
#include "engine/sql/default_expression_parser.h"

#include <gtest/gtest.h>

#include "engine/core/field_manager.h"
#include "engine/core/local_tables.h"
#include "engine/core/record_layout.h"
#include "expression_support.h"

namespace {

class TSession final : public TABSSessionState {
 public:
  int32_t SessionID() const override { return 1; }
  bool InTransaction() const override { return false; }
};

TEST(DefaultExpressions, WhichTextsAreExpressions) {
  const TABSDefaultExpressionParser& parser = TABSSQLDefaultExpressionParser::Instance();
  struct Case {
    const char* text;
    bool expression;
  } cases[] = {
      {"CURRENT_DATE", true}, {"1 + 1", true},      {"'quoted'", true}, {"abc", true},
      {"UPPER('x')", true},   {"12", true},         {"a b", false},     {"1 +", false},
      {"", false},            {"'unterminated", false}, {"1; 2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parser.Parse(c.text) != nullptr, c.expression) << c.text;
  // A name is a field: no default expression.
  EXPECT_TRUE(parser.Parse("abc")->RefersToFields());
  EXPECT_FALSE(parser.Parse("NOW")->RefersToFields());
  TABSVariant v;
  parser.Parse("2 * 21")->Evaluate(v);
  EXPECT_EQ(v.GetAsInteger(), 42);
}

TEST(DefaultExpressions, NewRecordsOfATableGetTheirValues) {
  TABSLocalDatabaseData db("MEMORY", false);
  db.SetDefaultExpressionParser(&TABSSQLDefaultExpressionParser::Instance());
  TSession session;
  TABSCursor cursor;
  cursor.TableName = "defaults";
  cursor.Session = &session;
  TABSFieldDefs fields;
  fields.AddField("today", adtDate).DefaultValue.SetAsString("CURRENT_DATE");
  fields.AddField("two", adtInteger).DefaultValue.SetAsString("1 + 1");
  fields.AddField("plain", adtString, 10).DefaultValue.SetAsString("abc");
  fields.AddField("day", adtDate).DefaultValue.SetAsString("2004-07-09");
  fields.AddField("twelve", adtInteger).DefaultValue.SetAsString("12");
  fields.AddField("word", adtString, 10).DefaultValue.SetAsString("UPPER('ab')");
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  TABSTableData& table = db.CreateTableData(cursor);
  table.CreateTable(cursor, fields, constraints, indexes);
  const TABSFieldDefs& defs = table.FieldDefs();
  EXPECT_TRUE(defs.Item(0).HasDefaultExpression());
  EXPECT_TRUE(defs.Item(1).HasDefaultExpression());
  EXPECT_FALSE(defs.Item(2).HasDefaultExpression()) << "abc names a field";
  EXPECT_FALSE(defs.Item(3).HasDefaultExpression()) << "a date is no subtraction";
  EXPECT_FALSE(defs.Item(4).HasDefaultExpression());
  EXPECT_TRUE(defs.Item(5).HasDefaultExpression());

  TABSBuffer record(static_cast<size_t>(defs.RecordBufferSize()), true);
  InitBlankRecord(defs, record.data());
  table.FieldManager().ApplyDefaults(record.data());
  auto value = [&](int i) {
    TABSVariant v;
    v.SetData(record.data() + defs.Item(i).BufferOffset, defs.Item(i).BufferSize, TABSVariant::kBorrow,
              defs.Item(i).StorageType);
    return v;
  };
  expression_test::TTestTable clock;
  int32_t today = clock.Value("CURRENT_DATE").GetAsDateNumber();
  EXPECT_NEAR(value(0).GetAsDateNumber(), today, 1);
  EXPECT_EQ(value(1).GetAsInteger(), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(value(2).Data()), "abc");
  EXPECT_EQ(value(3).GetAsDateNumber(), CivilToDayNumber(2004, 7, 9));
  EXPECT_EQ(value(4).GetAsInteger(), 12);
  EXPECT_STREQ(reinterpret_cast<const char*>(value(5).Data()), "AB");
  for (int i = 0; i < defs.Count(); ++i) EXPECT_FALSE(IsNullBit(record.data(), i)) << i;
}

}  // namespace
