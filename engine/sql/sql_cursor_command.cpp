/*
 * Runs statements that yield rows: BuildAO supplies a tree of operators, RunOperatorTree opens,
 * locks, executes and unlocks it, and Execute then settles whether the result may be edited and
 * copies it into a table when INTO was given. The tree stays in ResultAO and the result cursor is
 * taken from it, so the next Execute replaces both. ParseOrderBy gathers the sort specifications
 * while the statement is parsed.
 */
#include "engine/sql/sql_cursor_command.h"

#include <chrono>
#include <thread>

#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/sql_processor.h"

void RunOperatorTree(TABSAO& root, int lockRounds, int lockPauseMs) {
  if (!root.OpenLeaves()) RaiseABSError(20225, "Table is locked");
  for (int round = 1;; ++round) {
    if (root.LockLeaves()) break;
    // A failed round may hold some of the leaves, so they are released before the pause and before
    // giving up. With lockRounds 3 there are three tries and two pauses; 0 still gives one try.
    if (!root.UnlockLeaves()) RaiseABSError(20226, "Cannot unlock table");
    if (round >= lockRounds) RaiseABSError(20225, "Table is locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(lockPauseMs));
  }
  try {
    root.Execute(true);
  } catch (...) {
    // The result is ignored here so that the original exception reaches the caller.
    root.UnlockLeaves();
    throw;
  }
  if (!root.UnlockLeaves()) RaiseABSError(20227, "Cannot unlock table");
}

TABSSQLCursorCommand::TABSSQLCursorCommand(TABSSQLProcessor& query, TABSLexer& lexer) : TABSSQLCommand(query, lexer) {}

TABSSQLCursorCommand::~TABSSQLCursorCommand() = default;

TABSSQLCursor* TABSSQLCursorCommand::GetResultCursor() {
  if (!ResultAO || !ResultAO->HasResult()) return nullptr;
  return &ResultAO->ResultCursor();
}

void TABSSQLCursorCommand::Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
                                   bool requestLive) {
  RowsAffected = 0;
  // The old tree goes first; if BuildAO raises, ResultAO stays empty and GetResultCursor returns
  // null.
  ResultAO.reset();
  ResultAO = BuildAO(requestLive, context1, context2);
  TABSAO& root = *ResultAO;
  RunOperatorTree(root, LockRounds, LockPauseMs);
  // Only a table read as it is, asked for live, can be edited.
  bool resultReadOnly = !(requestLive && root.IsTableLeaf) || HasInto();
  TABSSQLCursor& result = root.ResultCursor();
  if (resultReadOnly || Query().Session().ReadOnlyDatabase()) result.SetReadOnly(true);
  if (computeReadOnly) readOnly = resultReadOnly || result.ReadOnly();
  if (HasInto()) CopyIntoTable();
}

void TABSSQLCursorCommand::CopyIntoTable() {
  TABSSQLCursor& source = ResultAO->ResultCursor();
  TABSSQLTableRef target;
  target.TableName = IntoTable;
  target.DatabaseName = IntoDatabase;
  target.InMemory = IntoMemory || Query().Session().InMemory();
  std::unique_ptr<TABSSQLCursor> into = Query().Session().NewCursor(target);
  TABSFieldDefs fields;
  const TABSFieldDefs& visible = source.VisibleFields();
  // Target field i is made from visible field i, which lets the copy loop use one number on both
  // sides.
  for (int i = 0; i < visible.Count(); ++i) {
    const TABSFieldDef& field = visible.Item(i);
    TABSFieldDef& added = fields.AddField(field.Name, field.DataType, field.Size);
    added.BlobCompressionAlgorithm = field.BlobCompressionAlgorithm;
    added.BlobCompressionMode = field.BlobCompressionMode;
    added.BlobBlockSize = field.BlobBlockSize;
  }
  try {
    into->CreateTable(fields, TABSIndexDefs(), TABSConstraintDefs());
    into->Open();
    TABSVariant value;
    source.First();
    while (source.Next()) {
      into->BeginInsert();
      for (int i = 0; i < visible.Count(); ++i) {
        source.GetValue(i, false, value);
        into->SetValue(i, false, value);
      }
      into->Post();
      ++RowsAffected;
    }
    // The copy has read the source to its end; going back lets the result be read from the start.
    source.First();
  } catch (const std::exception& e) {
    RaiseABSError(10403, "Error importing table. Cannot copy data due to error: %s\n", std::string(e.what()));
  }
}

void TABSSQLCursorCommand::ParseOrderBy() {
  for (;;) {
    RequireToken();
    if (!IsNameToken(true) && !IsKind(ttInteger))
      RaiseAtToken(30187, "Field name expected, but '%s' found at line %d, column %d");
    TABSSortSpecification sort;
    // The first name counts as the field until a dot shows that it was the table. ORDER BY 2 DESC
    // stores 2 as FieldName and sets Descending.
    sort.FieldName = NameText();
    GetNextToken();
    if (IsKind(ttDot)) {
      GetNextToken();
      if (!IsNameToken(true)) {
        RequireToken();
        RaiseAtToken(30187, "Field name expected, but '%s' found at line %d, column %d");
      }
      sort.TableName = sort.FieldName;
      sort.FieldName = NameText();
      GetNextToken();
    }
    if (IsKeyword(kwASC)) {
      GetNextToken();
    } else if (IsKeyword(kwDESC)) {
      sort.Descending = true;
      GetNextToken();
    }
    SortSpecifications.push_back(std::move(sort));
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
}
