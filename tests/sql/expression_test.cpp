// The grammar and the evaluation of expressions, as tables of (expression,
// row values, expected value or error).
#include <gtest/gtest.h>

#include "engine/sql/expr_nodes_basic.h"
#include "engine/sql/expr_nodes_logic.h"
#include "engine/sql/sql_params.h"
#include "expression_support.h"
#include "test_util.h"

namespace {

using namespace expression_test;

// Checks the expression parser and evaluator with tables of cases and no table data behind them.
// Text goes through TTestTable, which lexes and parses it, binds it to a cursor that knows the
// fields, and evaluates it on a record built for that one call. Conditions come back as T, F or N;
// values are compared as text through Shown and CheckValues, with kNull standing for NULL. Tests
// that inspect node operators or flags parse by hand and look before binding, so they pin
// decisions made during the parse. The last test uses the entry points that take a cursor
// directly, whose expressions go straight to IsSatisfiedBy.
constexpr const char* kNull = "<null>";

// The value as text, or kNull.
std::string Shown(const TABSVariant& v) { return v.IsNull() ? kNull : v.GetAsString(); }

class ExpressionTest : public ::testing::Test {
 protected:
  // The fixture object is new for each test, and the table keeps only the field layout. A row
  // exists just for the length of one Value or Condition call, so cases cannot influence each
  // other through leftover field values.
  TTestTable table;
};

// AND is decided by one FALSE and OR by one TRUE, whatever stands on the other side: FALSE AND
// NULL is F, but TRUE AND NULL stays N. The IS tests turn NULL into a definite answer. This holds
// with ThreeValuedComparisons off, because the NULLs here come from constants and not from
// comparisons.
TEST_F(ExpressionTest, NullTruthTables) {
  struct Case {
    const char* condition;
    char expected;
  } cases[] = {
      {"TRUE AND TRUE", 'T'},  {"TRUE AND FALSE", 'F'}, {"TRUE AND NULL", 'N'},  {"FALSE AND NULL", 'F'},
      {"NULL AND FALSE", 'F'}, {"NULL AND NULL", 'N'},  {"TRUE OR NULL", 'T'},   {"NULL OR TRUE", 'T'},
      {"FALSE OR NULL", 'N'},  {"NULL OR NULL", 'N'},   {"FALSE OR FALSE", 'F'}, {"NOT TRUE", 'F'},
      {"NOT FALSE", 'T'},      {"NOT NULL", 'N'},       {"NOT NOT TRUE", 'T'},   {"TRUE IS TRUE", 'T'},
      {"NULL IS UNKNOWN", 'T'}, {"FALSE IS NOT TRUE", 'T'}, {"TRUE IS FALSE", 'F'}, {"NULL IS NOT UNKNOWN", 'F'},
  };
  for (const Case& c : cases) EXPECT_EQ(table.Condition(c.condition), c.expected) << c.condition;
}

TEST_F(ExpressionTest, NullAwareAndNotNullAwareComparisons) {
  // Only a is set in this row, so tokenna and id_term are NULL while a = NULL still compares a
  // real 5.
  const TRowValues nulls = {{"a", Int(5)}};
  const TRowValues abc = {{"tokenna", Text("abc")}, {"id_term", Int(123)}, {"a", Int(5)}};
  // Each condition has two expected results, one for either setting of ThreeValuedComparisons.
  // With a = 5, a BETWEEN NULL AND 3 is N in the first mode but F in the second, where the failed
  // upper bound (5 <= 3) settles it. Letter case also depends on the operator: 'abc' equals 'abc'
  // only, yet IN ('ABC') and BETWEEN 'A' AND 'B' accept it. The row pointers refer to the two
  // locals above, which must outlive the array.
  struct Case {
    const char* condition;
    const TRowValues* row;
    char twoValued;
    char threeValued;
  } cases[] = {
      // A NULL text field is lower than every value ...
      {"tokenna = 'x'", &nulls, 'F', 'N'},
      {"tokenna < 'x'", &nulls, 'T', 'N'},
      {"tokenna <> 'x'", &nulls, 'T', 'N'},
      {"tokenna > 'x'", &nulls, 'F', 'N'},
      {"tokenna = NULL", &nulls, 'T', 'N'},
      {"a = NULL", &nulls, 'F', 'N'},
      {"a <> NULL", &nulls, 'T', 'N'},
      // ... while a comparison of numbers rejects a NULL with every operator.
      {"id_term = 123", &nulls, 'F', 'N'},
      {"id_term < 123", &nulls, 'F', 'N'},
      {"id_term <> 123", &nulls, 'F', 'N'},
      {"NOT (id_term > 5)", &nulls, 'T', 'N'},
      {"id_term = a", &nulls, 'F', 'N'},
      {"id_term IN (1, 2)", &nulls, 'N', 'N'},
      {"a IN (1, NULL)", &nulls, 'F', 'N'},
      {"a IN (5, NULL)", &nulls, 'T', 'T'},
      {"a NOT IN (1, NULL)", &nulls, 'T', 'N'},
      {"a BETWEEN NULL AND 3", &nulls, 'N', 'F'},
      {"id_term BETWEEN 1 AND 3", &nulls, 'N', 'N'},
      {"tokenna LIKE 'a%c'", &nulls, 'F', 'N'},
      // Values.
      {"tokenna = 'abc'", &abc, 'T', 'T'},
      {"tokenna = 'Abc'", &abc, 'F', 'F'},
      {"tokenna LIKE 'Ab%'", &abc, 'F', 'F'},
      {"tokenna IN ('ABC')", &abc, 'T', 'T'},
      {"tokenna BETWEEN 'A' AND 'B'", &abc, 'T', 'T'},
      {"tokenna NOT BETWEEN 'A' AND 'B'", &abc, 'F', 'F'},
      {"id_term = 123 AND a >= 5 AND a <= 5", &abc, 'T', 'T'},
      {"id_term > 122.5", &abc, 'T', 'T'},
      {"123 = id_term", &abc, 'T', 'T'},
      {"5 < id_term", &abc, 'T', 'T'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.Condition(c.condition, *c.row), c.twoValued) << c.condition;
    // Condition parses the text again with the flag set before the parse, so the second result
    // owes nothing to the first run.
    EXPECT_EQ(table.Condition(c.condition, *c.row, true), c.threeValued) << c.condition << " (three-valued)";
  }
}

// The flag behind the two groups of the previous test. A comparison with NullAware set rejects a
// NULL operand; one without it treats NULL as the lowest value. The choice is read off the parsed
// tree with no cursor bound, so it can rest only on how the operands are written: a + 1 = 'x' is
// null-aware although tokenna = 'x' is not.
TEST_F(ExpressionTest, ComparisonsDecideTheirNullAwareness) {
  struct Case {
    const char* condition;
    bool nullAware;
  } cases[] = {
      {"id_term = 123", true},   {"tokenna = 'x'", false}, {"'x' = tokenna", false},
      {"d = DATE '2004-07-09'", false}, {"a = NULL", false},  {"'x' = NULL", false},
      {"a = b", true},           {"a + 1 = 'x'", true},
  };
  for (const Case& c : cases) {
    TABSLexer lexer(c.condition, nullptr);
    lexer.NextCommand();
    TABSExpression e;
    e.ParseSearchCondition(nullptr, lexer);
    // The cast yields null if the root is some other kind of node; the ASSERT then ends the test
    // before NullAware is read through the pointer.
    auto* comparison = dynamic_cast<TABSExprNodeComparison*>(e.Root());
    ASSERT_NE(comparison, nullptr) << c.condition;
    EXPECT_EQ(comparison->NullAware, c.nullAware) << c.condition;
  }
}

TEST_F(ExpressionTest, ATypedNullParameterAsksForNullFields) {
  // The parameters are filled before the parse because the tree depends on them: the operator
  // checks below run before any binding, and the question marks take the parameters in order, text
  // first and integer second.
  TABSSQLParams params;
  params.Add().Clear(astString);  // a NULL typed as text
  params.Add().Clear(astInteger);
  TABSLexer lexer("tokenna = ? OR id_term = ?", &params);
  lexer.NextCommand();
  TABSExpression e;
  e.ParseSearchCondition(nullptr, lexer);
  ASSERT_EQ(e.Root()->Operator, eoOr);
  // An equality with a NULL text parameter has turned into an IS NULL test on the field. The
  // integer one next to it stays an ordinary equality, which a NULL cannot satisfy.
  EXPECT_EQ(e.Root()->Child(0).Operator, eoIsNull);
  EXPECT_EQ(e.Root()->Child(1).Operator, eoEqual) << "only text and date NULLs become IS NULL";
  e.BindToCursor(table.cursor, nullptr);
  TABSBuffer nullName = table.Record({{"id_term", Int(1)}});
  TABSBuffer named = table.Record({{"tokenna", Text("a")}, {"id_term", Int(1)}});
  // The IS NULL side alone makes this row pass. In the second record tokenna has a value and
  // id_term = 1 does not equal the NULL parameter, so both sides of the OR fail.
  EXPECT_TRUE(e.IsSatisfiedBy(nullName.data()));
  EXPECT_FALSE(e.IsSatisfiedBy(named.data()));
}

// Patterns are matched with letter case respected, and a NULL field behaves as empty text, which
// is why NOT LIKE 'ab%' is T for it while a NULL pattern gives N. A doubled percent at the end
// differs from a single one: 'abc' LIKE 'abc%' is T but 'abc' LIKE 'abc%%' is F. Backslashes are
// doubled for C++ only; the lexer sees a\_c, where the escaped underscore matches just an
// underscore.
TEST_F(ExpressionTest, Like) {
  auto row = [](const char* text) { return TRowValues{{"tokenna", Text(text)}}; };
  struct Case {
    const char* condition;
    TRowValues row;
    char expected;
  } cases[] = {
      {"tokenna LIKE '%'", row("abc"), 'T'},
      {"tokenna LIKE '%'", {}, 'T'},  // NULL is matched as empty text
      {"'' LIKE '%%'", {}, 'F'},
      {"'a' LIKE 'a%%'", {}, 'F'},
      {"'abc' LIKE 'a_c'", {}, 'T'},
      {"'a_c' LIKE 'a\\_c' ESCAPE '\\'", {}, 'T'},
      {"'abc' LIKE 'a\\_c' ESCAPE '\\'", {}, 'F'},
      {"'a%c' LIKE 'a\\%c' ESCAPE '\\'", {}, 'T'},
      {"'abc' LIKE '%c'", {}, 'T'},
      {"'abc' LIKE '_b_'", {}, 'T'},
      {"'abc' LIKE 'abc%'", {}, 'T'},
      {"'abc' LIKE 'ab'", {}, 'F'},
      {"'abc' LIKE 'abc%%'", {}, 'F'},
      {"tokenna LIKE 'ab%'", row("ab"), 'T'},
      {"tokenna LIKE 'ab%'", row("abc"), 'T'},
      {"tokenna LIKE 'ab%'", row("a"), 'F'},
      {"tokenna LIKE 'ab%'", {}, 'F'},
      {"tokenna NOT LIKE 'ab%'", row("abc"), 'F'},
      {"tokenna NOT LIKE 'ab%'", row("x"), 'T'},
      {"tokenna NOT LIKE 'ab%'", {}, 'T'},
      {"tokenna LIKE '%tion'", row("nation"), 'T'},
      {"tokenna LIKE '%tion'", row("tiona"), 'F'},
      {"tokenna LIKE '%ar%'", row("arbre"), 'T'},
      {"tokenna NOT LIKE '%ar%'", row("arbre"), 'F'},
      {"tokenna LIKE NULL", row("x"), 'N'},
      {"tokenna LIKE 'A_B%'", row("a_bc"), 'F'},
      {"w LIKE '%\xe9'", {{"w", Text("caf\xe9")}}, 'T'},
  };
  for (const Case& c : cases) EXPECT_EQ(table.Condition(c.condition, c.row), c.expected) << c.condition;
  // A number on the left of LIKE is an error; it is not turned into text first, so 5 LIKE '5' does
  // not succeed.
  EXPECT_ABS_ERROR(table.Condition("a LIKE '5'", {{"a", Int(5)}}), 30120);
}

// A constant pattern whose one wildcard is a final percent is replaced at parse time by a partial
// comparison with the text before it. Other wildcards, a doubled percent or an ESCAPE clause keep
// the LIKE node. NOT LIKE 'ab%' is rewritten too, with the comparison itself as the root and no
// NOT above it. The results must agree with the Like test above, whose 'ab%' cases take this
// route.
TEST_F(ExpressionTest, LikeWithATrailingPercentBecomesAPrefixComparison) {
  struct Case {
    const char* condition;
    bool rewritten;
  } cases[] = {
      {"tokenna LIKE 'ab%'", true},     {"tokenna NOT LIKE 'ab%'", true}, {"tokenna LIKE '%'", false},
      {"tokenna LIKE 'a_%'", false},    {"tokenna LIKE '%ab%'", false},   {"tokenna LIKE 'ab%%'", false},
      {"tokenna LIKE 'ab%' ESCAPE '!'", false},
  };
  for (const Case& c : cases) {
    TABSLexer lexer(c.condition, nullptr);
    lexer.NextCommand();
    TABSExpression e;
    e.ParseSearchCondition(nullptr, lexer);
    auto* comparison = dynamic_cast<TABSExprNodeComparison*>(e.Root());
    // Checked in both directions, so a pattern that is rewritten without being listed as such
    // fails as well.
    EXPECT_EQ(comparison != nullptr, c.rewritten) << c.condition;
    if (comparison) {
      EXPECT_TRUE(comparison->PartialCompare);
      // With the flag off, a NULL field still compares, as the lowest value. That keeps the
      // answers F for LIKE 'ab%' and T for NOT LIKE 'ab%' on a NULL; a null-aware comparison would
      // reject the NULL under both.
      EXPECT_FALSE(comparison->NullAware);
      EXPECT_EQ(comparison->Child(1).Value.GetAsString(), "ab");
    }
  }
}

// One value expression, the fields it may read and the result as text. Since text hides the type
// (7 looks the same as an Integer or a Float), a case gives the type where it matters.
struct TValueCase {
  const char* expression;
  TRowValues row;
  std::string expected;
  TABSStorageType type = astNone;  // astNone: any
};

// Evaluates each case on the given table and reports mismatches without stopping. An engine error
// is caught inside the loop and recorded as a failure with its expression, so the later cases
// still run. The std::invalid_argument that Value throws for left-over tokens or an unknown field
// name is not caught here and ends the test.
void CheckValues(TTestTable& table, const std::vector<TValueCase>& cases) {
  for (const TValueCase& c : cases) {
    try {
      TABSVariant v = table.Value(c.expression, c.row);
      EXPECT_EQ(Shown(v), c.expected) << c.expression;
      // The type is checked for NULL results too: CAST(NULL AS INTEGER) must give a NULL that
      // still carries astInteger.
      if (c.type != astNone) {
        EXPECT_EQ(v.ValueType(), c.type) << c.expression;
      }
    } catch (const EABSException& e) {
      ADD_FAILURE() << c.expression << ": " << e.what();
    }
  }
}

TEST_F(ExpressionTest, PrecedenceAndSigns) {
  // The three values make each grouping give a different number. From 10, 3 and 2, a - b - c is 5
  // but a - (b - c) is 9; a / b * c is 3 * 2 = 6 because integer division drops the remainder, and
  // a / (b * c) is 10 / 6 = 1. At the edge of the 32-bit range the type depends on the form: the
  // sum 2147483646 + 1 is an Integer, the literal 2147483647 a Largeint.
  const TRowValues abc = {{"a", Int(10)}, {"b", Int(3)}, {"c", Int(2)}};
  CheckValues(table, {
                         {"1 + 2 * 3", {}, "7", astInteger},
                         {"(1 + 2) * 3", {}, "9"},
                         {"-2 - 3", {}, "-5"},
                         {"a - b - c", abc, "5"},
                         {"a - (b - c)", abc, "9"},
                         {"a * b + c", abc, "32"},
                         {"a + b * c", abc, "16"},
                         {"a / b * c", abc, "6"},
                         {"a / (b * c)", abc, "1"},
                         {"10 / 4", {}, "2"},
                         {"10.0 / 4", {}, "2.5", astFloat},
                         {"2 * -3", {}, "-6"},
                         {"- - 2", {}, "2"},
                         {"1 - -1", {}, "2"},
                         {"-a", abc, "-10"},
                         {"+a", abc, "10"},
                         {"a + x", {{"a", Int(1)}, {"x", Float(0.5)}}, "1.5", astFloat},
                         {"a + NULL", abc, kNull},
                         {"id_term * 2", abc, kNull},
                         {"2147483646 + 1", {}, "2147483647", astInteger},
                         {"2147483647", {}, "2147483647", astLargeint},
                         {"big + 1", {{"big", Int(41)}}, "42", astLargeint},
                         {"DATE '2004-07-09' + 1", {}, "2004-07-10", astDate},
                     });
}

// Both + and || join text. A NULL next to a value adds nothing ('n' + NULL is n), and the result
// is NULL when both sides are, as in tokenna || tokenna on an empty row. || makes text even of two
// numbers, so 1 || 2 is 12, while 1 + 2 || 'x' adds first and gives 3x. One wide operand makes the
// result wide.
TEST_F(ExpressionTest, Concatenation) {
  const TRowValues ab = {{"tokenna", Text("ab")}, {"a", Int(1)}};
  CheckValues(table, {
                         {"'a' + 'b'", {}, "ab", astString},
                         {"'a' || 'b' || 'c'", {}, "abc"},
                         {"tokenna + 'x'", ab, "abx"},
                         {"tokenna || a", ab, "ab1"},
                         {"a || tokenna", ab, "1ab"},
                         {"1 || 2", {}, "12"},
                         {"1 + 2 || 'x'", {}, "3x"},
                         {"'n' + NULL", {}, "n"},
                         {"NULL || 'z'", {}, "z"},
                         {"tokenna || tokenna", {}, kNull},
                         {"w || 'x'", {{"w", Text("\xe9")}}, "\xe9x", astWideString},
                     });
}

// Case mapping covers accented letters: byte e9 becomes c9 and back. SUBSTRING counts from 1 and a
// start of 0 uses up one place, so ('abc', 0, 2) covers places 0 and 1 and returns just a. A
// length past the end is cut off, but a start past the end gives NULL. Arguments that are NULL
// give NULL.
TEST_F(ExpressionTest, StringFunctions) {
  CheckValues(table, {
                         {"UPPER('ab\xe9')", {}, "AB\xc9"},
                         {"LOWER('AB\xc9')", {}, "ab\xe9"},
                         {"UPPER(w)", {{"w", Text("\xe7" "a")}}, "\xc7" "A", astWideString},
                         {"TRIM('  a b \t')", {}, "a b"},
                         {"LTRIM('  a ')", {}, "a "},
                         {"RTRIM('  a ')", {}, "  a"},
                         {"LENGTH('abc')", {}, "3", astInteger},
                         {"LENGTH(tokenna)", {}, kNull},
                         {"POS('b', 'abc')", {}, "2"},
                         {"POSITION('z' IN 'abc')", {}, "0"},
                         {"SUBSTRING('abcdef' FROM 2 FOR 3)", {}, "bcd"},
                         {"SUBSTRING('abcdef', 4)", {}, "def"},
                         {"SUBSTRING('abcdef', 5, 10)", {}, "ef"},
                         {"SUBSTRING('abc', 0, 2)", {}, "a"},
                         {"SUBSTRING('abc', 9)", {}, kNull},
                         {"UPPER(NULL)", {}, kNull},
                     });
}

// Without a mode, ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The HALF modes
// differ only on ties, and negative input tells them apart: -2.5 becomes -3 under HALFNEG and
// HALFUP but -2 under HALFDOWN. The RND modes move any fraction: -1.2 becomes -2 under RNDNEG and
// RNDUP, -1 under RNDDOWN. The double nearest 2.675 lies slightly below it, yet the result at two
// places must be 2.68. Negative places round left of the point, so 1234 at -2 is 1200.
TEST_F(ExpressionTest, Round) {
  CheckValues(table, {
                         {"ROUND(2.5)", {}, "2", astInteger},
                         {"ROUND(3.5)", {}, "4", astInteger},
                         {"ROUND(-2.5)", {}, "-2"},
                         {"ROUND(2.675, 2)", {}, "2.68", astFloat},
                         {"ROUND(1234, -2)", {}, "1200"},
                         {"ROUND(2.5, 0, HALFEVEN)", {}, "2"},
                         {"ROUND(2.5, 0, HALFPOS)", {}, "3"},
                         {"ROUND(-2.5, 0, HALFNEG)", {}, "-3"},
                         {"ROUND(-2.5, 0, HALFDOWN)", {}, "-2"},
                         {"ROUND(-2.5, 0, HALFUP)", {}, "-3"},
                         {"ROUND(-1.2, 0, RNDNEG)", {}, "-2"},
                         {"ROUND(1.2, 0, RNDPOS)", {}, "2"},
                         {"ROUND(-1.2, 0, RNDDOWN)", {}, "-1"},
                         {"ROUND(-1.2, 0, RNDUP)", {}, "-2"},
                         {"ROUND(x, 1)", {{"x", Float(0.25)}}, "0.2"},
                         {"ROUND(x)", {}, kNull},
                     });
}

// Arguments outside a function's domain, such as SQRT(-1) and LOG(0), give NULL and raise no
// error, whereas an argument of the wrong type does raise one. ABS and SIGN of an integer stay
// Integer.
TEST_F(ExpressionTest, NumericFunctions) {
  CheckValues(table, {
                         {"ABS(-3)", {}, "3", astInteger},
                         {"ABS(-2.5)", {}, "2.5"},
                         {"SIGN(-2)", {}, "-1", astInteger},
                         {"SIGN(0)", {}, "0"},
                         {"SQRT(16)", {}, "4", astFloat},
                         {"SQRT(-1)", {}, kNull},
                         {"LOG(0)", {}, kNull},
                         {"LOG(1)", {}, "0"},
                         {"EXP(0)", {}, "1"},
                         {"POWER(2, 10)", {}, "1024"},
                         {"FLOOR(2.7)", {}, "2"},
                         {"CEIL(2.1)", {}, "3"},
                         {"SQR(3)", {}, "9"},
                         {"SIN(0)", {}, "0"},
                         {"COS(0)", {}, "1"},
                         {"ATAN(0) + ASIN(0) + ACOS(1)", {}, "0"},
                         {"ABS(id_term)", {}, kNull},
                     });
  // Random results can be checked only against their range, which includes 0 and excludes the
  // upper bound. Twenty draws make a wrong bound likely to show but not certain: a generator
  // spread evenly over 0 to 10 would still pass about 15 times in 100.
  for (int i = 0; i < 20; ++i) {
    int64_t r = table.Value("RAND(10)").GetAsLargeint();
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 10);
    double f = table.Value("RAND()").GetAsFloat();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
  }
  EXPECT_ABS_ERROR(table.Value("ABS('x')"), 30131);
}

// Conversions that lose something do so quietly in some pairs: 2.7 becomes 2, a timestamp drops
// its time or its date, and VARCHAR(3) cuts abcdef to abc. A date gains midnight when it becomes a
// DATETIME. The type may follow AS or a comma.
TEST_F(ExpressionTest, CastBetweenTypeClasses) {
  const TRowValues dated = {{"d", Date(2004, 7, 9)}, {"a", Int(5)}};
  CheckValues(table, {
                         {"CAST(5 AS VARCHAR)", {}, "5", astString},
                         {"CAST('12' AS INTEGER)", {}, "12", astInteger},
                         {"CAST(2.7 AS INTEGER)", {}, "2", astInteger},
                         {"CAST(7 AS FLOAT)", {}, "7", astFloat},
                         {"CAST('3.25' AS FLOAT)", {}, "3.25", astFloat},
                         {"CAST(3.25, VARCHAR)", {}, "3.25"},
                         {"CAST('2004-07-09' AS DATE)", {}, "2004-07-09", astDate},
                         {"CAST(d AS VARCHAR)", dated, "2004-07-09"},
                         {"CAST(d AS DATETIME)", dated, "2004-07-09 00:00:00", astDateTime},
                         {"CAST(TIMESTAMP '2004-07-09 13:05:00' AS DATE)", {}, "2004-07-09", astDate},
                         {"CAST(TIMESTAMP '2004-07-09 13:05:00' AS TIME)", {}, "13:05:00", astTime},
                         {"CAST(TRUE AS INTEGER)", {}, "1", astInteger},
                         {"CAST(a AS LOGICAL)", dated, "True", astLogical},
                         {"CAST('abcdef' AS VARCHAR(3))", {}, "abc"},
                         {"CAST('x' AS BLOB)", {}, "x", astBlob},
                         {"CAST('\xe9' AS WIDESTRING)", {}, "\xe9", astWideString},
                         {"CAST(a AS LARGEINT)", dated, "5", astLargeint},
                         {"CAST(NULL AS INTEGER)", {}, kNull, astInteger},
                     });
  // Text must be a whole number to become an INTEGER. '1.5' is refused, although the numeric value
  // 2.7 is accepted and cut.
  EXPECT_ABS_ERROR(table.Value("CAST('1.5' AS INTEGER)"), 30051);
  // These pairs of types have no conversion at all. An unknown type name ends with the same text
  // as its message shows below, quoting the name as it was written.
  EXPECT_ABS_ERROR(table.Value("CAST(5 AS BLOB)"), 30077);
  EXPECT_ABS_ERROR(table.Value("CAST(d AS BYTES)", dated), 30077);
  EXPECT_ABS_ERROR(table.Value("CAST(TRUE AS DATE)"), 30077);
  EXPECT_NE(ABS_ERROR_MESSAGE(table.Value("CAST(1 AS NUMBER)")).find("Cannot convert an expression to specified type: "
                                                                     "'NUMBER'"),
            std::string::npos);
}

// The searched CASE takes the first branch that holds: 12 fails a < 9 and falls to the second, and
// 1 fails both, giving NULL for want of an ELSE. A NULL operand matches no WHEN, so the simple
// form goes to its ELSE. NULLIF compares numbers across types (5 and 5.0 are equal) but respects
// letter case, so 'x' and 'X' stay different.
TEST_F(ExpressionTest, CaseCoalesceAndNullIf) {
  auto a = [](int v) { return TRowValues{{"a", Int(v)}}; };
  const char* simple = "CASE a WHEN 1 THEN 'one' WHEN 5 THEN 'five' ELSE 'many' END";
  const char* searched = "CASE WHEN a > 3 AND a < 9 THEN 'mid' WHEN a >= 9 THEN 'big' END";
  CheckValues(table, {
                         {simple, a(5), "five"},
                         {simple, a(1), "one"},
                         {simple, a(7), "many"},
                         {simple, {}, "many"},
                         {"CASE a WHEN 1 THEN 'one' END", a(7), kNull},
                         {searched, a(4), "mid"},
                         {searched, a(12), "big"},
                         {searched, a(1), kNull},
                         {searched, {}, kNull},
                         {"COALESCE(id_term, a, 0)", a(5), "5"},
                         {"COALESCE(id_term, b, 0)", a(5), "0"},
                         {"COALESCE(NULL, NULL)", {}, kNull},
                         {"COALESCE(tokenna, 'none')", {}, "none"},
                         // NULLIF keeps the first value's type, NULL or not.
                         {"NULLIF(a, 5)", a(5), kNull, astInteger},
                         {"NULLIF(a, 5)", a(4), "4", astInteger},
                         {"NULLIF(a, 5.0)", a(5), kNull},
                         {"NULLIF(a, 2 + 3) + 1", a(7), "8"},
                         {"NULLIF(a, 5)", {}, kNull},
                         {"NULLIF(a, NULL)", a(3), "3"},
                         {"NULLIF(NULL, a)", a(3), kNull},
                         {"NULLIF(tokenna, 'X')", {{"tokenna", Text("x")}}, "x"},
                         {"NULLIF(tokenna, 'x')", {{"tokenna", Text("x")}}, kNull},
                     });
}

TEST_F(ExpressionTest, DatesExtractAndPatterns) {
  // The date part is a whole number of days and the time a fraction of a day, so their sum is the
  // full timestamp.
  TABSVariant t;
  t.SetAsDateTime(EncodeDate(2004, 7, 9) + EncodeTime(13, 5, 42, 0));
  const TRowValues row = {{"d", Date(2004, 7, 9)}, {"t", t}};
  // TODATE takes its result type from the pattern: day parts alone give a date, time parts alone a
  // time, and both together a DateTime. NN stands for the minutes. EXTRACT(HOUR) on a plain date
  // returns 0, not NULL.
  CheckValues(table, {
                         {"EXTRACT(YEAR FROM d)", row, "2004", astWord},
                         {"EXTRACT(MONTH FROM d)", row, "7"},
                         {"EXTRACT(DAY FROM t)", row, "9"},
                         {"EXTRACT(HOUR FROM t)", row, "13"},
                         {"EXTRACT(MINUTE FROM t)", row, "5"},
                         {"EXTRACT(SECOND FROM t)", row, "42"},
                         {"EXTRACT(HOUR FROM d)", row, "0"},
                         {"EXTRACT(YEAR FROM NULL)", row, kNull},
                         {"TOSTRING(d, 'DD/MM/YYYY')", row, "09/07/2004", astString},
                         {"TOSTRING(t, 'HH24:NN')", row, "13:05"},
                         {"TOSTRING(id_term, 'YYYY')", row, kNull},
                         {"TODATE('09/07/2004', 'DD/MM/YYYY')", row, "2004-07-09", astDate},
                         {"TODATE('13:05', 'HH24:NN')", row, "13:05:00", astTime},
                         {"TODATE('2004-07-09 13:05', 'YYYY-MM-DD HH24:NN')", row, "2004-07-09 13:05:00",
                          astDateTime},
                         {"DATE '2004-07-09'", {}, "2004-07-09", astDate},
                         {"TIME '13:05:00'", {}, "13:05:00", astTime},
                         {"TIMESTAMP '2004-07-09 13:05:00'", {}, "2004-07-09 13:05:00", astDateTime},
                     });
  // The clock: the current date lies between two readings of it.
  int32_t before = DateTimeToDayNumber(table.Value("NOW").GetAsDateTime());
  // Bounds are used instead of equality because midnight may pass between two of the readings. If
  // it passes right after the first, before is one day less than today and both checks still hold.
  // The three readings must stay in this order.
  int32_t today = table.Value("CURRENT_DATE").GetAsDateNumber();
  int32_t after = DateTimeToDayNumber(table.Value("SYSDATE()").GetAsDateTime());
  EXPECT_LE(before, today);
  EXPECT_LE(today, after);
  EXPECT_EQ(table.Value("CURRENT_TIME").ValueType(), astTime);
  EXPECT_ABS_ERROR(table.Value("TODATE('x', 'DD/MM/YYYY')"), 30107);
}

// A BLOB value's bytes, exactly as it holds them.
std::string Bytes(const TABSVariant& v) {
  // The length comes from DataSize and not from a terminator, so x'00ff00' yields three
  // characters.
  return std::string(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
}

// Eight base64 characters with one padding sign stand for 6 - 1 = 5 bytes.
TEST_F(ExpressionTest, MimeToBinDecodesBase64) {
  TABSVariant v = table.Value("MIMETOBIN('SGVsbG8=')");
  EXPECT_EQ(v.ValueType(), astBlob);
  EXPECT_EQ(Bytes(v), "Hello");
  EXPECT_TRUE(table.Value("MIMETOBIN(NULL)").IsNull());
}

// Hex digits are accepted in either case, and the value has the BLOB type from the start. The
// checks on bytes use Bytes, not Shown, so that they see the raw data. The expected string needs
// its explicit length 3, since building it from the bare literal would stop at the leading zero.
TEST_F(ExpressionTest, BlobLiteralsAreBytesComparedByteByByte) {
  TABSVariant v = table.Value("x'48656C6c6f'");
  EXPECT_EQ(v.ValueType(), astBlob);
  EXPECT_EQ(Bytes(v), "Hello");
  EXPECT_EQ(Bytes(table.Value("x'00ff00'")), std::string("\0\xff\0", 3));
  // String functions read every byte.
  CheckValues(table, {{"LENGTH(x'00ff41')", {}, "3"}, {"x'4142' || 'c'", {}, "ABc"}, {"UPPER(x'6162')", {}, "AB"}});
  // Order is decided by the first differing byte, so 42 is above 4142 despite being shorter; when
  // one value begins with the other, the longer is greater. Bytes count as unsigned, which puts ff
  // above 7f. QUI= decodes to the bytes 41 42.
  struct Case {
    const char* condition;
    char truth;
  } cases[] = {
      {"x'4142' = x'4142'", 'T'},
      {"x'4142' = MIMETOBIN('QUI=')", 'T'},
      {"x'4142' <> x'4143'", 'T'},
      // A zero byte is a byte like any other, not the end of the value.
      {"x'4100' = x'41'", 'F'},
      {"x'4100' > x'41'", 'T'},
      {"x'41' < x'4142'", 'T'},
      {"x'42' > x'4142'", 'T'},
      {"x'ff' > x'7f'", 'T'},
      {"x'4142' IN (x'00', x'4142')", 'T'},
      {"x'4142' IN (x'00', x'41')", 'F'},
      {"x'' IS NULL", 'T'},
      {"NULLIF(x'01', x'01') IS NULL", 'T'},
  };
  for (const Case& c : cases) EXPECT_EQ(table.Condition(c.condition), c.truth) << c.condition;
  // A BLOB and a text are not converted to each other for a comparison, even where their bytes
  // agree: 41 is the letter A.
  EXPECT_ABS_ERROR(table.Condition("x'41' = 'A'"), 30044);
}

// The parentheses leave no nested AND nodes behind. The root has the four equalities and the NOT
// as direct children, in the order written, which puts the NOT at index 4. The AND inside the NOT
// must keep its own two children, since merging them into the root would change the meaning.
TEST_F(ExpressionTest, NestedAndsAreFlattened) {
  TABSLexer lexer("a = 1 AND (b = 2 AND (c = 3 AND x = 4)) AND NOT (a = 1 AND b = 2)", nullptr);
  lexer.NextCommand();
  TABSExpression e;
  e.ParseSearchCondition(nullptr, lexer);
  ASSERT_EQ(e.Root()->Operator, eoAnd);
  EXPECT_EQ(e.Root()->ChildCount(), 5u);
  EXPECT_EQ(e.Root()->Child(4).Operator, eoNot);
  EXPECT_EQ(e.Root()->Child(4).Child(0).ChildCount(), 2u) << "an AND under NOT stays";
}

// Division by zero is an error for floats as well as integers, not an infinity. Arithmetic on text
// raises a different code for each operator: sign, multiplication and division.
TEST_F(ExpressionTest, ValueErrorsWithTheirCodes) {
  struct Case {
    const char* expression;
    TRowValues row;
    int32_t code;
  } cases[] = {
      {"1 / 0", {}, 30128},
      {"1.5 / 0", {}, 30128},
      {"-tokenna", {{"tokenna", Text("ab")}}, 30123},
      {"a * 'x'", {{"a", Int(2)}}, 30126},
      {"a / 'x'", {{"a", Int(2)}}, 30127},
  };
  for (const Case& c : cases) EXPECT_ABS_ERROR(table.Value(c.expression, c.row), c.code);
}

// Lines and columns count from 1, and the position names the token that was refused: in a = 1 OR
// OR the second OR starts at column 10. When the text ends too early, the found token is empty and
// the position is that of the last token, so a = 1 AND reports column 7, where AND starts.
// COALESCE without arguments points to the function name, UPPER to the closing parenthesis.
TEST_F(ExpressionTest, ParseErrorsWithCodeAndPosition) {
  struct Case {
    const char* condition;
    int32_t code;
    const char* message;
  } cases[] = {
      {"a = 1 AND", 30069, "Boolean expression expected, but '' found at line 1, column 7"},
      {"a = 1 OR\n)", 30060, "Unexpected symbol ')' found at line 2, column 1"},
      {"a = 1 OR OR", 30070, "Boolean expression expected, but 'OR' found at line 1, column 10"},
      {"AND a = 1", 30066, "Boolean expression expected, but 'AND' found at line 1, column 1"},
      {"a IS MAYBE", 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 6"},
      {"tokenna LIKE 'a' ESCAPE 'ab'", 20294,
       "Invalid escape character length (should be a single character) at line 1, column 25"},
      {"tokenna LIKE 'a' ESCAPE 1", 30092, "String argument expected for function 'ESCAPE', but '1' found"},
      {"UPPER() = 'A'", 30101, "Argument expected for function 'UPPER' at line 1, column 7"},
      {"COALESCE() = 1", 20276, "COALESCE arguments are missing at line 1, column 1"},
      {"d = DATE '2004-7-9'", 20283,
       "Date string expected \"YYYY-MM-DD\", but found \"2004-7-9\" at line 1, column 10"},
      {"t = TIME '1:2'", 20285, "Time string expected \"HH:MM:SS\", but found \"1:2\" at line 1, column 10"},
      {"TOSTRING(d, tokenna) = 'x'", 30096, "Const DateFormat string expected, but 'tokenna' found at line 1, column 13"},
      {"CAST(a AS NUMBER) = 1", 30077, "Cannot convert an expression to specified type: 'NUMBER'"},
      {"a IN (SELECT b FROM t)", 30108, "Subquery is not allowed here at line 1, column 6"},
      {"a BETWEEN 1 OR 2", 30075, "Token 'AND' expected, but 'OR' found at line 1, column 13"},
      {"EXTRACT(WEEK FROM d) = 1", 30100, "expected, but 'WEEK' found at line 1, column 9"},
      {"ROUND(x, 1, SIDEWAYS) = 1", 30104, "but 'SIDEWAYS' found at line 1, column 13"},
      {"CASE a WHEN 1 'x' END = 1", 30090, "Token 'THEN' expected, but 'x' found at line 1, column 15"},
      {"a = 1e", 30062, "Invalid numeric symbol '1e' at line 1, column 5"},
      {"NULLIF(a) = 1", 30104, "Token ',' expected, but ')' found at line 1, column 9"},
      {"NULLIF(a, ) = 1", 30085, "Argument expected for function 'NULLIF' at line 1, column 11"},
  };
  for (const Case& c : cases) {
    std::string message = ABS_ERROR_MESSAGE(table.Condition(c.condition));
    // A search within the message, so a case may list just the part that matters, as the EXTRACT
    // and ROUND cases do.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.condition << ": " << message;
    EXPECT_ABS_ERROR(table.Condition(c.condition), c.code);
  }
}

// The parse is given no cursor, so names are first looked up when Condition binds the tree. A
// table prefix has to match the cursor's TableName, which TTestTable sets to t1; other.a fails
// although a field named a exists.
TEST_F(ExpressionTest, BindingErrors) {
  EXPECT_ABS_ERROR(table.Condition("nothere = 1"), 30197);
  EXPECT_NE(ABS_ERROR_MESSAGE(table.Condition("other.a = 1")).find("Field 'other.a' not found"), std::string::npos);
  EXPECT_EQ(table.Condition("t1.a = 1", {{"a", Int(1)}}), 'T');
  // A field read before any binding.
  TABSLexer lexer("a", nullptr);
  lexer.NextCommand();
  TABSExpression e;
  // Parsing succeeds without a binding. The error comes only when the field's value is asked for.
  ASSERT_TRUE(e.ParseValueExpression(nullptr, lexer));
  EXPECT_ABS_ERROR(e.GetValue(), 30196);
  TABSExpression empty;
  EXPECT_ABS_ERROR(empty.IsTrue(), 30110);
  // An expression with nothing parsed answers GetValue with a null pointer, while IsTrue and
  // GetDataType raise errors. Callers of GetValue have to test the pointer before using it.
  EXPECT_EQ(empty.GetValue(), nullptr);
  EXPECT_ABS_ERROR(empty.GetDataType(), 30284);
}

// Nested input must end in an error the caller can catch, before it can use up the stack.
// Parentheses, NOT and the minus sign are tried separately because each can nest without the
// others. Five thousand levels must be refused, and the last check makes sure that a hundred are
// still accepted.
TEST_F(ExpressionTest, DeepNestingIsRefused) {
  std::string deep(5000, '(');
  deep += "a = 1";
  deep += std::string(5000, ')');
  EXPECT_ABS_ERROR(table.Condition(deep), 30106);
  std::string nots;
  for (int i = 0; i < 5000; ++i) nots += "NOT ";
  EXPECT_ABS_ERROR(table.Condition(nots + "a = 1"), 30106);
  std::string minus;
  for (int i = 0; i < 5000; ++i) minus += "- ";
  EXPECT_ABS_ERROR(table.Value(minus + "1"), 30106);
  // A long chain of one operator is one wide node, or a left-deep one that
  // is refused when it gets too deep.
  std::string sum = "1";
  for (int i = 0; i < 5000; ++i) sum += " + 1";
  // The additions collapse into one wide node, so length adds no depth: 1 plus 5000 ones is 5001.
  EXPECT_EQ(table.Value(sum).GetAsInteger(), 5001);
  std::string product = "1";
  for (int i = 0; i < 5000; ++i) product += " * 1";
  // Products are nested to the left, one level for each operator, and so reach the depth limit.
  // The code differs from the one for nested parentheses and signs.
  EXPECT_ABS_ERROR(table.Value(product), 30105);
  // Moderate nesting is fine.
  EXPECT_EQ(table.Condition(std::string(100, '(') + "a = 1" + std::string(100, ')'), {{"a", Int(1)}}), 'T');
}

// The whole text has to be one value expression. Left-over tokens, a second command after a
// semicolon and a condition such as a = 1 are all refused. Text the lexer cannot read gives false
// as well and must not let an exception out.
TEST_F(ExpressionTest, ValidValueExpressions) {
  EXPECT_TRUE(TABSExpression::IsValidValueExpression("1 + 2"));
  EXPECT_TRUE(TABSExpression::IsValidValueExpression("NOW"));
  EXPECT_TRUE(TABSExpression::IsValidValueExpression("'abc'"));
  EXPECT_FALSE(TABSExpression::IsValidValueExpression("1 +"));
  EXPECT_FALSE(TABSExpression::IsValidValueExpression("1 2"));
  EXPECT_FALSE(TABSExpression::IsValidValueExpression("1; 2"));
  EXPECT_FALSE(TABSExpression::IsValidValueExpression(""));
  EXPECT_FALSE(TABSExpression::IsValidValueExpression("'unterminated"));
  EXPECT_FALSE(TABSExpression::IsValidValueExpression("a = 1"));
}

}  // namespace

namespace {

using namespace expression_test;

// ParseFilter, BuildKeyCondition and BuildFieldCondition receive the cursor and bind the
// expression themselves, so no BindToCursor call follows. They are tried on four rows: abc, its
// prefixes ab and a, and one with NULL in each field.
TEST(CursorEntryPoints, FiltersKeyConditionsAndFieldConditions) {
  TTestTable table;
  // The record lives until the lambda returns, which is long enough because IsSatisfiedBy
  // evaluates at once. The expression can then be reused with another row.
  auto passes = [&](TABSExpression& e, const TRowValues& row) {
    TABSBuffer record = table.Record(row);
    return e.IsSatisfiedBy(record.data());
  };
  const TRowValues abc = {{"tokenna", Text("abc")}, {"a", Int(1)}, {"x", Float(2)}};
  const TRowValues ab = {{"tokenna", Text("ab")}, {"a", Int(2)}};
  const TRowValues a = {{"tokenna", Text("a")}};
  const TRowValues none = {};

  // Filters: 'ab*' is a prefix only with the partial option; case as asked.
  TABSExpression partial;
  // The last two arguments are ignoring case and partial matching. With partial on, the star ends
  // a prefix: ab* accepts abc and ab but not a.
  partial.ParseFilter(table.cursor, nullptr, "tokenna = 'ab*'", false, true);
  EXPECT_TRUE(passes(partial, abc));
  EXPECT_TRUE(passes(partial, ab));
  EXPECT_FALSE(passes(partial, a));
  TABSExpression literal;
  literal.ParseFilter(table.cursor, nullptr, "tokenna = 'ab*'", false, false);
  // With partial off the star is an ordinary character, and 'abc' is compared with the three
  // characters ab*.
  EXPECT_FALSE(passes(literal, abc));
  TABSExpression ignoringCase;
  // The case option reaches both operators in the filter; = and LIKE would each reject abc here
  // without it.
  ignoringCase.ParseFilter(table.cursor, nullptr, "tokenna = 'ABC' AND tokenna LIKE 'A%C'", true, false);
  EXPECT_TRUE(passes(ignoringCase, abc));
  TABSExpression withCase;
  withCase.ParseFilter(table.cursor, nullptr, "tokenna = 'ABC'", false, false);
  EXPECT_FALSE(passes(withCase, abc));
  // Blank text and text holding just a comment fail alike, since neither contains a token to
  // parse. Each check uses a temporary expression, so nothing is left over from the failed parse
  // before it.
  EXPECT_ABS_ERROR(TABSExpression().ParseFilter(table.cursor, nullptr, "  \r\n", false, false), 30119);
  EXPECT_ABS_ERROR(TABSExpression().ParseFilter(table.cursor, nullptr, "-- a comment only", false, false), 30119);
  EXPECT_NE(ABS_ERROR_MESSAGE(TABSExpression().ParseFilter(table.cursor, nullptr, "a = 1 b", false, false))
                .find("Unexpected token 'b' found at line 1, column 7"),
            std::string::npos);
  // A filter is a single condition. A second one after a semicolon is refused, not ignored.
  EXPECT_ABS_ERROR(TABSExpression().ParseFilter(table.cursor, nullptr, "a = 1; a = 2", false, false), 30064);

  // Key conditions: not null-aware, so a NULL value finds NULL fields.
  TABSExpression key;
  // Names and values are paired by position, and the conditions must hold together. The row ab
  // fails on both counts: ab is not abc, and 2 is not 1.
  key.BuildKeyCondition(table.cursor, nullptr, "tokenna; a", {Text("abc"), Int(1)}, false, false);
  EXPECT_TRUE(passes(key, abc));
  EXPECT_FALSE(passes(key, ab));
  TABSExpression nullKey;
  // The NULL carries a text type and matches rows whose tokenna is NULL, and no others of the two
  // tried.
  nullKey.BuildKeyCondition(table.cursor, nullptr, "tokenna", {TABSVariant(astString)}, false, false);
  EXPECT_TRUE(passes(nullKey, none));
  EXPECT_FALSE(passes(nullKey, abc));
  TABSExpression prefixKey;
  // Here partial matching needs no star in the value, unlike in a filter: AB with both options on
  // finds abc, but not the shorter a.
  prefixKey.BuildKeyCondition(table.cursor, nullptr, "tokenna", {Text("AB")}, true, true);
  EXPECT_TRUE(passes(prefixKey, abc));
  EXPECT_FALSE(passes(prefixKey, a));
  TABSExpression floatKey;  // an integer value for a FLOAT field compares as a float
  floatKey.BuildKeyCondition(table.cursor, nullptr, "x", {Int(2)}, false, false);
  EXPECT_TRUE(passes(floatKey, abc));
  // Child 1 is the constant. It was converted to the field's type while the condition was built,
  // so 2 is compared as 2.0.
  EXPECT_EQ(floatKey.Root()->Child(1).Value.ValueType(), astFloat);
  std::string message =
      ABS_ERROR_MESSAGE(TABSExpression().BuildKeyCondition(table.cursor, nullptr, "a;b", {Int(1)}, false, false));
  EXPECT_NE(message.find("Count of FieldNames (2) not equal counts of KeyValues (1)"), std::string::npos) << message;
  // An unknown field gives the same code here as in a parsed condition.
  EXPECT_ABS_ERROR(TABSExpression().BuildKeyCondition(table.cursor, nullptr, "nothere", {Int(1)}, false, false),
                   30197);

  // One field against one value, with any comparison operator.
  TABSExpression greater;
  // The comparison is a > 1: the row with 1 fails, the row with 2 passes.
  greater.BuildFieldCondition(table.cursor, nullptr, "a", Int(1), eoGreater);
  EXPECT_FALSE(passes(greater, abc));
  EXPECT_TRUE(passes(greater, ab));
  EXPECT_FALSE(passes(greater, none)) << "a NULL field is the lowest value";
  TABSExpression lower;
  lower.BuildFieldCondition(table.cursor, nullptr, "a", Int(1), eoLessOrEqual);
  // NULL counts as the lowest value, so it satisfies a <= 1. A parsed comparison of a number field
  // with a constant behaves differently and rejects the NULL, as id_term < 123 does in the tests
  // above.
  EXPECT_TRUE(passes(lower, none));
  // Operators that do not compare two values, such as AND, are refused.
  EXPECT_ABS_ERROR(TABSExpression().BuildFieldCondition(table.cursor, nullptr, "a", Int(1), eoAnd), 30116);

  // The root as a field.
  TABSLexer lexer("t1.tokenna", nullptr);
  lexer.NextCommand();
  TABSExpression field;
  ASSERT_TRUE(field.ParseValueExpression(nullptr, lexer));
  std::string tableName, fieldName;
  // Both names are read from the root as written, with no binding needed.
  field.GetFieldNames(tableName, fieldName);
  EXPECT_EQ(tableName, "t1");
  EXPECT_EQ(fieldName, "tokenna");
  // The root of key is a condition over two fields, not a field, so there are no names to return.
  EXPECT_ABS_ERROR(key.GetFieldNames(tableName, fieldName), 30198);
}

}  // namespace
