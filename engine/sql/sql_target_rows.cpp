#include "engine/sql/sql_target_rows.h"

#include "engine/foundation/errors.h"
#include "engine/sql/ao.h"
#include "engine/sql/sql_cursor_command.h"
#include "engine/sql/sql_processor.h"

TABSTargetRows::TABSTargetRows(TABSSQLProcessor& query, const TABSSQLTableRef& table, const std::string& alias,
                               const TABSExpression* where)
    : leaf_(std::make_unique<TABSAOTable>(query, table, alias, false)) {
  if (where && where->Root()) {
    TABSExpression copy;
    copy.SetRoot(where->Root()->Clone());
    copy.MoveConditionsTo(*leaf_);
    if (!copy.IsEmpty()) RaiseABSError(30144, "Search condition is not applicable");
  }
}

TABSTargetRows::~TABSTargetRows() = default;

TABSSQLCursor& TABSTargetRows::Cursor() { return leaf_->Cursor(); }

std::vector<TABSRecordID> TABSTargetRows::Collect() {
  RunOperatorTree(*leaf_, 900, 100);
  std::vector<TABSRecordID> positions;
  for (leaf_->First(); !leaf_->Eof(); leaf_->Next()) positions.push_back(Cursor().Position());
  Cursor().SetSecondFilter(nullptr);
  return positions;
}

void TABSTargetRows::Bind(TABSExpression& expression) { BindToLeafCursor(expression, *leaf_); }

TStatementTransaction::TStatementTransaction(TABSSQLSession& session) : session_(session) {
  if (session_.InTransaction()) return;
  session_.StartTransaction();
  own_ = true;
}

TStatementTransaction::~TStatementTransaction() {
  if (!own_) return;
  try {
    session_.Rollback();
  } catch (...) {
    // The statement's own error is the one reported.
  }
}

void TStatementTransaction::Commit() {
  if (!own_) return;
  own_ = false;
  session_.Commit(false);
}
