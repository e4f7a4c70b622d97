// TABSSQLCursorCommand: the statements that give rows (SELECT and the
// combined queries), run as a tree of relational operators.
//
// BuildAO (of the statement kind) turns the parsed statement into the tree;
// Execute opens and locks every table the tree reads, runs it, and keeps the
// tree, whose root's result dataset is the statement's result cursor.
//
// Table locks: every table leaf takes the table's read lock (kind 1) for
// the run of the tree, all at once: up to 900 rounds in which every leaf
// tries once, the locks taken released again and 100 ms waited when one
// fails; then "Table is locked" (20225).  The locks are always released
// after the run ("Cannot unlock table", 20227, when that fails).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/sql_command.h"

class TABSAO;

// One key of ORDER BY: a column name or a 1-based column number written as
// digits, with the table it belongs to when given.
struct TABSSortSpecification {
  std::string TableName;
  std::string FieldName;
  bool Descending = false;
};

class TABSSQLCursorCommand : public TABSSQLCommand {
 public:
  TABSSQLCursorCommand(TABSSQLProcessor& query, TABSLexer& lexer);
  ~TABSSQLCursorCommand() override;

  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;
  TABSSQLCursor* GetResultCursor() override;
  // Whether every search condition was pushed into the tree.
  virtual bool ConditionsApplied() const { return true; }
  // The operator tree of the statement (a failure frees what was built).
  virtual std::unique_ptr<TABSAO> BuildAO(bool requestLive, int32_t context1, int32_t context2) = 0;

  std::unique_ptr<TABSAO> ResultAO;
  // The INTO target.
  std::string IntoTable;
  std::string IntoDatabase;
  bool IntoMemory = false;
  bool IntoImmediate = false;
  std::vector<TABSSortSpecification> SortSpecifications;

  // Lock budget of the statement's table locks (tests shorten it).
  int LockRounds = 900;
  int LockPauseMs = 100;

 protected:
  bool HasInto() const { return !IntoTable.empty(); }
  // The keys of ORDER BY (its keywords already read) into SortSpecifications:
  // names, table.name or column numbers, each ASC or DESC.
  void ParseOrderBy();

 private:
  // Copies the result into the INTO table, made anew.
  void CopyIntoTable();
};

// The tree of operators of a query run as a subquery, a derived table or the
// source of INSERT ... SELECT: built, locked and run like a statement.
void RunOperatorTree(TABSAO& root, int lockRounds, int lockPauseMs);
