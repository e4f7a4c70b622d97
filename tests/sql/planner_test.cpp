// What the query execution asks of expressions: binding to operators (their
// current rows supply the fields), aggregates, conditions moved to the
// operators they apply to, join keys, aliases of the select list, result
// types, subqueries and the values only the query knows.
#include <gtest/gtest.h>

#include "engine/core/code_page.h"
#include "engine/sql/expr_node_subquery.h"
#include "engine/sql/expression_context.h"
#include "expression_support.h"
#include "test_util.h"

namespace {

using namespace expression_test;

// An operator of the query execution as expressions see it: named columns
// and rows, inputs, and its own condition.
class TFakeOperator final : public TABSExprRowSource {
 public:
  TFakeOperator(std::string table, std::vector<std::pair<std::string, TABSDataType>> columns, bool grouping = false)
      : table_(std::move(table)), columns_(std::move(columns)), grouping_(grouping) {}

  int32_t FindColumns(std::string_view tableName, std::string_view fieldName,
                      std::vector<int32_t>& found) const override {
    int32_t count = 0;
    for (size_t i = 0; i < columns_.size(); ++i)
      if (AnsiSameText(columns_[i].first, fieldName) && (tableName.empty() || AnsiSameText(tableName, table_))) {
        found.push_back(static_cast<int32_t>(i));
        ++count;
      }
    for (TFakeOperator* input : inputs) count += input->FindColumns(tableName, fieldName, found);
    return count;
  }
  TABSDataType ColumnDataType(int32_t column) const override { return columns_[static_cast<size_t>(column)].second; }
  int32_t ColumnSize(int32_t column) const override { return ColumnDataType(column) == adtString ? 10 : 0; }
  void ReadColumnValue(int32_t column, TABSVariant& value) override {
    value = Rows[Current][static_cast<size_t>(column)];
  }
  int64_t CurrentRowNumber() const override { return static_cast<int64_t>(Current) + 1; }
  bool IsGrouping() const override { return grouping_; }
  int32_t InputCount() const override { return static_cast<int32_t>(inputs.size()); }
  TABSExprRowSource* Input(int32_t i) override { return inputs[static_cast<size_t>(i)]; }
  bool AcceptsConditions(int32_t i) const override { return accepts[static_cast<size_t>(i)]; }
  TABSExpression& Condition() override { return condition; }

  std::vector<std::vector<TABSVariant>> Rows;
  size_t Current = 0;
  std::vector<TFakeOperator*> inputs;
  std::vector<bool> accepts;
  TABSExpression condition;

 private:
  std::string table_;
  std::vector<std::pair<std::string, TABSDataType>> columns_;
  bool grouping_;
};

std::unique_ptr<TFakeOperator> MakeT1() {
  auto op = std::make_unique<TFakeOperator>(
      "t1", std::vector<std::pair<std::string, TABSDataType>>{
                {"a", adtInteger}, {"b", adtInteger}, {"name", adtString}, {"x", adtFloat}});
  op->Rows = {{Int(1), Int(10), Text("b"), Float(0.5)},
             {Int(2), Int(20), Text("A"), Float(1.5)},
             {Int(2), TABSVariant(), Text("c"), Float(2.0)},
             {TABSVariant(astInteger), Int(40), TABSVariant(astString), Float(4.0)}};
  return op;
}

std::unique_ptr<TABSExpression> Parse(const std::string& text, bool condition, TABSExpressionContext* query = nullptr) {
  auto e = std::make_unique<TABSExpression>();
  TABSLexer lexer(text, nullptr);
  lexer.NextCommand();
  if (condition)
    e->ParseSearchCondition(query, lexer);
  else
    e->ParseValueExpression(query, lexer);
  TToken rest;
  EXPECT_FALSE(lexer.GetCurrentToken(rest)) << text << " left " << rest.Text;
  return e;
}

TEST(ExpressionsOnOperators, FieldsReadTheCurrentRow) {
  auto t1Owner = MakeT1();
  TFakeOperator& t1 = *t1Owner;
  auto e = Parse("a + b * 2 - t1.a", false);
  e->BindToAO(&t1);
  std::vector<std::string> values;
  for (t1.Current = 0; t1.Current < t1.Rows.size(); ++t1.Current) {
    const TABSVariant* v = e->GetValue(true);
    values.push_back(v->IsNull() ? "<null>" : v->GetAsString());
  }
  EXPECT_EQ(values, (std::vector<std::string>{"20", "40", "<null>", "<null>"}));
  EXPECT_EQ(e->GetDataType(), adtInteger);

  // A field the first operator lacks is looked for in the second.
  TFakeOperator t2("t2", {{"c", adtInteger}});
  t2.Rows = {{Int(7)}};
  auto both = Parse("a + c", false);
  both->BindToAO(&t1, &t2);
  t1.Current = 0;
  EXPECT_EQ(both->GetValue()->GetAsInteger(), 8);
  EXPECT_ABS_ERROR(Parse("nothere = 1", true)->BindToAO(&t1), 30197);
  EXPECT_NE(ABS_ERROR_MESSAGE(Parse("t9.a = 1", true)->BindToAO(&t1)).find("Field 't9.a' not found"),
            std::string::npos);
  // ROWNUM is the operator's current row.
  auto rownum = Parse("ROWNUM", false);
  rownum->BindToAO(&t1);
  t1.Current = 2;
  EXPECT_EQ(rownum->GetValue()->GetAsLargeint(), 3);
}

TEST(ExpressionsOnOperators, ResultTypesAndSizes) {
  auto t1Owner = MakeT1();
  TFakeOperator& t1 = *t1Owner;
  struct Case {
    const char* expression;
    TABSDataType type;
    int32_t size;
  } cases[] = {
      {"a + b", adtInteger, 0},
      {"a + x", adtFloat, 0},
      {"-x", adtFloat, 0},
      {"name || 'xy'", adtString, 12},
      {"UPPER(name)", adtString, 10},
      {"LENGTH(name)", adtInteger, 0},
      {"CAST(a AS VARCHAR(5))", adtString, 5},
      {"CAST(name AS INTEGER)", adtInteger, 0},
      {"COUNT(*)", adtInteger, 0},
      {"SUM(a)", adtLargeint, 0},
      {"SUM(x)", adtFloat, 0},
      {"AVG(a)", adtFloat, 0},
      {"MAX(name)", adtString, 10},
      {"TOSTRING(a, 'YYYY-MM-DD')", adtString, 10},
      {"TODATE(name, 'HH:NN')", adtTime, 0},
      {"EXTRACT(YEAR FROM a)", adtWord, 0},
      {"CASE WHEN a = 1 THEN 'one' ELSE name END", adtString, 10},
      {"ROUND(x)", adtInteger, 0},
      {"ROUND(x, 1)", adtFloat, 0},
      {"CURRENT_DATE", adtDate, 0},
  };
  for (const Case& c : cases) {
    auto e = Parse(c.expression, false);
    e->BindToAO(&t1);
    EXPECT_EQ(e->GetDataType(), c.type) << c.expression;
    EXPECT_EQ(e->GetDataSize(), c.size) << c.expression;
  }
  auto condition = Parse("a = 1 AND name LIKE 'x%'", true);
  condition->BindToAO(&t1);
  EXPECT_EQ(condition->GetDataType(), adtLogical);
}

TEST(ExpressionsOnOperators, AggregatesOverAGroup) {
  auto groupOwner = MakeT1();
  TFakeOperator& group = *groupOwner;
  struct Case {
    const char* expression;
    std::string overRows;
    std::string overNothing;
  } cases[] = {
      {"COUNT(*)", "4", "0"},         {"COUNT(a)", "3", "0"},          {"COUNT(DISTINCT a)", "2", "0"},
      {"SUM(a)", "5", "<null>"},      {"SUM(DISTINCT a)", "3", "<null>"}, {"SUM(x)", "8", "<null>"},
      {"AVG(b)", "23.3333333333333", "<null>"}, {"MIN(name)", "A", "<null>"}, {"MAX(name)", "c", "<null>"},
      {"MIN(a) + MAX(b)", "41", "<null>"},     {"COUNT(*) * 2", "8", "0"},
  };
  for (const Case& c : cases) {
    auto e = Parse(c.expression, false);
    e->BindToAO(&group);
    EXPECT_TRUE(e->HasAggregates()) << c.expression;
    e->ResetAggregates();
    for (group.Current = 0; group.Current < group.Rows.size(); ++group.Current) e->Accumulate();
    const TABSVariant* v = e->GetValue(true);
    std::string shown = v->IsNull() ? "<null>" : v->GetAsString();
    EXPECT_EQ(shown.substr(0, c.overRows.size()), c.overRows) << c.expression;
    e->ResetAggregates();
    v = e->GetValue(true);
    EXPECT_EQ(v->IsNull() ? "<null>" : v->GetAsString(), c.overNothing) << c.expression << " over no row";
  }
  auto countAll = Parse("COUNT(*)", false);
  EXPECT_TRUE(countAll->IsCountAll());
  countAll->SetAggregateCount(1234);
  EXPECT_EQ(countAll->GetValue()->GetAsInteger(), 1234);
  EXPECT_FALSE(Parse("COUNT(a)", false)->IsCountAll());
  auto sum = Parse("SUM(name)", false);
  sum->BindToAO(&group);
  group.Current = 0;
  EXPECT_ABS_ERROR(sum->Accumulate(), 30132);
  auto avg = Parse("AVG(name)", false);
  avg->BindToAO(&group);
  EXPECT_ABS_ERROR(avg->Accumulate(), 30133);
  // Aggregates apply to grouping operators only.
  TFakeOperator grouping("t1", {{"a", adtInteger}}, true);
  EXPECT_FALSE(Parse("COUNT(a) > 1", true)->CanApplyTo(*MakeT1()));
  EXPECT_TRUE(Parse("COUNT(a) > 1", true)->CanApplyTo(grouping));
}

TEST(ExpressionsOnOperators, ConditionsMoveToTheDeepestOperatorTheyApplyTo) {
  TFakeOperator left("t1", {{"a", adtInteger}, {"b", adtInteger}});
  TFakeOperator right("t2", {{"c", adtInteger}, {"d", adtInteger}});
  TFakeOperator join("", {});
  join.inputs = {&left, &right};
  join.accepts = {true, false};  // the inner side of an outer join takes none
  auto where = Parse("a = 1 AND c = 2 AND a = c AND t2.d > b AND e = 5", true);
  where->MoveConditionsTo(join);
  ASSERT_NE(left.condition.Root(), nullptr);
  EXPECT_EQ(left.condition.Root()->Operator, eoEqual) << "a = 1 goes to the left input";
  ASSERT_NE(join.condition.Root(), nullptr);
  EXPECT_EQ(join.condition.Root()->Operator, eoAnd);
  EXPECT_EQ(join.condition.Root()->ChildCount(), 3u) << "c = 2, a = c and d > b stay with the join";
  EXPECT_EQ(right.condition.Root(), nullptr);
  // e names no column: it stays, and the statement reports it.
  ASSERT_NE(where->Root(), nullptr);
  EXPECT_EQ(where->Root()->ChildCount(), 1u);
  EXPECT_FALSE(where->IsEmpty());

  auto whole = Parse("a = 1 OR b = 2", true);
  whole->MoveConditionsTo(join);
  EXPECT_TRUE(whole->IsEmpty());
  EXPECT_EQ(left.condition.Root()->Operator, eoAnd) << "AND-joined to what the operator had";
  EXPECT_EQ(left.condition.Root()->ChildCount(), 2u);
}

TEST(ExpressionsOnOperators, JoinKeysAreTakenOut) {
  TFakeOperator left("t1", {{"a", adtInteger}, {"b", adtInteger}, {"x", adtInteger}});
  TFakeOperator right("t2", {{"c", adtInteger}, {"d", adtInteger}, {"x", adtInteger}});
  auto where = Parse("t1.a = t2.c AND b = 5 AND d = a AND a < c", true);
  std::vector<std::string> l, r;
  EXPECT_EQ(where->ExtractJoinFields(left, right, l, r), 2);
  EXPECT_EQ(l, (std::vector<std::string>{"t1.a", "a"}));
  EXPECT_EQ(r, (std::vector<std::string>{"t2.c", "d"}));
  ASSERT_NE(where->Root(), nullptr);
  EXPECT_EQ(where->Root()->ChildCount(), 2u) << "b = 5 and a < c stay";
  EXPECT_TRUE(Parse("a = c", true)->Root()->IsJoinCondition(left, right));
  EXPECT_FALSE(Parse("a = b", true)->Root()->IsJoinCondition(left, right));
  EXPECT_FALSE(Parse("a = 1", true)->Root()->IsJoinCondition(left, right));
  auto ambiguous = Parse("x = c", true);
  EXPECT_ABS_ERROR(ambiguous->ExtractJoinFields(left, right, l, r), 10404);
  auto single = Parse("t1.x = t2.x", true);
  EXPECT_EQ(single->ExtractJoinFields(left, right, l, r), 1);
  EXPECT_TRUE(single->IsEmpty());
}

TEST(ExpressionsOnOperators, AliasesStandForTheirItems) {
  auto t1Owner = MakeT1();
  TFakeOperator& t1 = *t1Owner;
  auto sumItem = Parse("a + b", false);
  std::vector<TABSExprAlias> selectList = {{"s", "", "", sumItem.get()}, {"k", "t1", "b", nullptr}};
  auto where = Parse("s > 15 AND k < 30", true);
  where->ResolveAliases(selectList);
  where->BindToAO(&t1);
  std::vector<bool> passes;
  for (t1.Current = 0; t1.Current < t1.Rows.size(); ++t1.Current) passes.push_back(where->IsTrue());
  EXPECT_EQ(passes, (std::vector<bool>{false, true, false, false}));
  EXPECT_NE(sumItem->Root(), nullptr) << "the item keeps its own tree";
  // Only group fields and aggregates in a grouped select item.
  EXPECT_TRUE(Parse("a + COUNT(b)", false)->Root()->UsesOnlyGroupFields({"a"}));
  EXPECT_FALSE(Parse("a + b", false)->Root()->UsesOnlyGroupFields({"a"}));
  EXPECT_TRUE(Parse("t1.a * 2", false)->Root()->UsesOnlyGroupFields({"t1.a"}));
}

TEST(ExpressionsOnOperators, AndWithJoinsConditions) {
  auto a = Parse("a = 1", true);
  auto b = Parse("b = 2 AND c = 3", true);
  a->AndWith(*b);
  EXPECT_TRUE(b->IsEmpty());
  ASSERT_EQ(a->Root()->Operator, eoAnd);
  EXPECT_EQ(a->Root()->ChildCount(), 3u);
  TABSExpression empty;
  empty.AndWith(*a);
  EXPECT_EQ(empty.Root()->ChildCount(), 3u);
  EXPECT_TRUE(a->IsEmpty());
}

// A query the statement layer would parse: here "SELECT" followed by the
// integers of its one column's rows (or "SELECT *" for two columns), up to
// the closing parenthesis.
class TFakeSubquery final : public TABSSubquery {
 public:
  std::unique_ptr<TABSSubquery> Clone() const override { return std::make_unique<TFakeSubquery>(*this); }
  void Run() override {
    ++Runs;
    next_ = 0;
  }
  int32_t FieldCount() const override { return Fields; }
  int64_t RowCount() const override { return static_cast<int64_t>(Values.size()); }
  bool Fetch() override { return next_++ < Values.size(); }
  void ColumnValue(int32_t, TABSVariant& value) override {
    value.Clear();
    value.SetAsInteger(Values[next_ - 1]);
  }
  TABSDataType ColumnDataType(int32_t) const override { return adtInteger; }
  int32_t ColumnSize(int32_t) const override { return 0; }

  std::vector<int32_t> Values;
  int32_t Fields = 1;
  int Runs = 0;

 private:
  size_t next_ = 0;
};

class TFakeQuery final : public TABSExpressionContext {
 public:
  std::unique_ptr<TABSSubquery> ParseSubquery(TABSLexer& lexer) override {
    auto query = std::make_unique<TFakeSubquery>();
    TToken t;
    lexer.GetNextToken(t);  // after SELECT
    if (t.TokenType == ttWord && t.Text == "*") {
      query->Fields = 2;
      lexer.GetNextToken(t);
    }
    while (t.TokenType == ttInteger) {
      query->Values.push_back(std::stoi(t.Text));
      lexer.GetNextToken(t);
    }
    return query;
  }
  int64_t LastAutoincValue(std::string_view table, std::string_view field, bool inMemory, std::string_view,
                           std::string_view) override {
    Asked = std::string(table) + "." + std::string(field) + (inMemory ? " in memory" : "");
    return 42;
  }
  bool ThreeValuedComparisons() const override { return ThreeValued; }

  std::string Asked;
  bool ThreeValued = false;
};

TEST(ExpressionsWithSubqueries, EveryFormOfSubquery) {
  TFakeQuery query;
  TTestTable table;
  struct Case {
    const char* condition;
    int32_t a;
    char expected;
  } cases[] = {
      {"a IN (SELECT 1 2 3)", 2, 'T'},
      {"a IN (SELECT 1 2 3)", 5, 'F'},
      {"a NOT IN (SELECT 1 2 3)", 5, 'T'},
      {"EXISTS (SELECT 1)", 0, 'T'},
      {"EXISTS (SELECT)", 0, 'F'},
      {"EXISTS ((SELECT 4))", 0, 'T'},
      {"a > ALL (SELECT 1 2)", 3, 'T'},
      {"a > ALL (SELECT 1 5)", 3, 'F'},
      {"a > ALL (SELECT)", 3, 'T'},
      {"a = ANY (SELECT 5 6)", 6, 'T'},
      {"a = SOME (SELECT 5 6)", 7, 'F'},
      {"(SELECT 7) + 1 = a", 8, 'T'},
      {"a = ((SELECT 7))", 7, 'T'},
  };
  for (const Case& c : cases) {
    auto e = Parse(c.condition, true, &query);
    e->BindToCursor(table.cursor, nullptr);
    TABSBuffer record = table.Record({{"a", Int(c.a)}});
    e->SetRecordBuffer(record.data());
    const TABSVariant* v = e->GetValue(true);
    EXPECT_EQ(v->IsNull() ? 'N' : v->GetAsLogical() ? 'T' : 'F', c.expected) << c.condition;
  }
  auto twoRows = Parse("(SELECT 1 2) = 1", true, &query);
  EXPECT_ABS_ERROR(twoRows->IsTrue(), 20247);
  auto noRow = Parse("(SELECT) = 1", true, &query);
  EXPECT_ABS_ERROR(noRow->IsTrue(), 20249);
  auto twoFields = Parse("(SELECT * 1) = 1", true, &query);
  EXPECT_ABS_ERROR(twoFields->IsTrue(), 20246);
  EXPECT_ABS_ERROR(Parse("EXISTS ((SELECT 1) 2)", true, &query), 30492);
  // A subquery runs again for every evaluation (its outer row may change).
  auto e = Parse("EXISTS (SELECT 1)", true, &query);
  auto* node = dynamic_cast<TABSExprNodeSubquery*>(&e->Root()->Child(0));
  ASSERT_NE(node, nullptr);
  e->IsTrue();
  e->IsTrue();
  EXPECT_EQ(static_cast<TFakeSubquery&>(node->Query()).Runs, 2);
  // A copy of the tree has its own query.
  auto copy = e->Root()->Clone();
  EXPECT_NE(&static_cast<TABSExprNodeSubquery&>(copy->Child(0)).Query(), &node->Query());
}

TEST(ExpressionsWithTheQuery, LastAutoincAndThreeValuedLogic) {
  TFakeQuery query;
  auto e = Parse("LASTAUTOINC(term, id_term)", false, &query);
  EXPECT_EQ(e->GetValue()->GetAsLargeint(), 42);
  EXPECT_EQ(query.Asked, "term.id_term");
  Parse("LASTAUTOINC(t, MEMORY f)", false, &query)->GetValue();
  EXPECT_EQ(query.Asked, "t.f in memory");
  EXPECT_ABS_ERROR(Parse("LASTAUTOINC(t, f)", false)->GetValue(), 30196);
  // The session's option of three-valued comparisons comes with the query.
  TTestTable table;
  TABSBuffer nulls = table.Record({});
  for (bool threeValued : {false, true}) {
    query.ThreeValued = threeValued;
    auto c = Parse("NOT (a > 5)", true, &query);
    c->BindToCursor(table.cursor, nullptr);
    c->SetRecordBuffer(nulls.data());
    EXPECT_EQ(c->GetValue(true)->IsNull(), threeValued);
    EXPECT_EQ(c->IsTrue(), !threeValued);
  }
}

}  // namespace
