#include "engine/sql/ddl_alter_table.h"

#include <algorithm>
#include <cctype>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/platform.h"
#include "engine/sql/sql_processor.h"

namespace {

bool StartsAction(const TToken& token) {
  return TABSLexer::IsKeyword(token, kwADD) || TABSLexer::IsKeyword(token, kwDROP) ||
         TABSLexer::IsKeyword(token, kwMODIFY) || TABSLexer::IsKeyword(token, kwRENAME);
}

// A name no table has: the table's own followed by a fresh identifier.
std::string WorkTableName(const std::string& table) {
  std::string guid = ABSCreateGuid();
  std::string name = table + "_";
  for (char c : guid)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

}  // namespace

void TABSDDLAlterTable::Parse() {
  GetCurrentToken();
  GetNextToken();  // ALTER
  GetNextToken();  // TABLE
  Table = ParseTableName(nullptr, false);
  if (!Table.InMemory) Table.InMemory = Query().InMemory();
  TargetInMemory = Table.InMemory;
  TAction::TKind kind = TAction::akAdd;
  for (bool first = true;; first = false) {
    RequireToken();
    if (IsKeyword(kwADD)) kind = TAction::akAdd;
    else if (IsKeyword(kwDROP)) kind = TAction::akDrop;
    else if (IsKeyword(kwMODIFY)) kind = TAction::akModify;
    else if (IsKeyword(kwRENAME)) kind = TAction::akRename;
    else if (first) RaiseAtToken(30238, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
    if (StartsAction(Token)) {
      GetNextToken();
      if (IsKeyword(kwCOLUMN)) GetNextToken();
    }
    ParseAction(kind);
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
  if (!AtEnd()) RaiseAtToken(20271, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TABSDDLAlterTable::ParseAction(TAction::TKind kind) {
  RequireToken();
  if (kind == TAction::akDrop) {
    if (!IsNameToken(true)) RaiseAtToken(30239, "Field name expected, but '%s' found at line %d, column %d");
    TAction action;
    action.Kind = kind;
    action.Name = Token.Text;
    GetNextToken();
    Actions.push_back(std::move(action));
    return;
  }
  if (kind == TAction::akRename) {
    if (!IsNameToken(true)) RaiseAtToken(30240, "Field name expected, but '%s' found at line %d, column %d");
    TAction action;
    action.Kind = kind;
    action.Name = Token.Text;
    GetNextToken();
    ExpectKeyword(kwTO, "TO", 30241);
    RequireToken();
    if (!IsNameToken(true)) RaiseAtToken(30242, "Field name expected, but '%s' found at line %d, column %d");
    action.NewName = Token.Text;
    GetNextToken();
    Actions.push_back(std::move(action));
    return;
  }
  bool list = IsKind(ttOpenParen);
  if (list) GetNextToken();
  for (;;) {
    TAction action;
    action.Kind = kind;
    action.Column = ParseFieldDefinition();
    action.Name = action.Column.Name;
    Actions.push_back(std::move(action));
    if (!list || !IsKind(ttComma)) break;
    GetNextToken();
  }
  if (list) {
    if (!IsKind(ttCloseParen)) RaiseTokenExpected(30243, ")");
    GetNextToken();
  }
}

void TABSDDLAlterTable::Execute(bool, int32_t, int32_t, bool&, bool) {
  RowsAffected = 0;
  bool renameOnly =
      std::all_of(Actions.begin(), Actions.end(), [](const TAction& a) { return a.Kind == TAction::akRename; });
  try {
    if (!renameOnly) return Restructure();
    std::unique_ptr<TABSSQLCursor> cursor = TableCursor();
    cursor->Open();
    for (const TAction& action : Actions) {
      if (cursor->PhysicalFields().IndexOfName(action.Name) < 0)
        RaiseABSError(30244, "Field '%s' not found", action.Name);
      if (cursor->PhysicalFields().IndexOfName(action.NewName) >= 0)
        RaiseABSError(30245, "Field by name '%s' already exists", action.NewName);
      cursor->RenameField(action.Name, action.NewName);
    }
  } catch (const EABSException& e) {
    if (e.NativeError() >= 30238 && e.NativeError() <= 30250) throw;
    RaiseABSError(30246, "Error altering table: '%s'", std::string(e.what()));
  }
}

void TABSDDLAlterTable::Restructure() {
  std::unique_ptr<TABSSQLCursor> old = TableCursor();
  old->Open();
  TABSFieldDefs fields;
  fields.Assign(old->PhysicalFields());
  // Where each new field's value comes from (its old name), "" for new ones.
  std::vector<std::string> sources;
  for (int i = 0; i < fields.Count(); ++i) sources.push_back(fields.Item(i).Name);
  std::vector<TSQLFieldDef> constraintsOf;
  for (const TAction& action : Actions) {
    int at = fields.IndexOfName(action.Name);
    switch (action.Kind) {
      case TAction::akAdd: {
        if (at >= 0) RaiseABSError(30247, "Field by name '%s' already exists", action.Name);
        AddFieldDef(fields, action.Column);
        sources.emplace_back();
        constraintsOf.push_back(action.Column);
        break;
      }
      case TAction::akDrop:
        if (at < 0) RaiseABSError(30248, "Field '%s' not found", action.Name);
        fields.Delete(at);
        sources.erase(sources.begin() + at);
        break;
      case TAction::akModify: {
        if (at < 0) RaiseABSError(30249, "Field '%s' not found", action.Name);
        TABSFieldDefs single;
        AddFieldDef(single, action.Column);
        TABSFieldDef& field = fields.Item(at);
        field.SetDataType(single.Item(0).DataType, single.Item(0).Size);
        field.DefaultValue = single.Item(0).DefaultValue;
        constraintsOf.push_back(action.Column);
        break;
      }
      case TAction::akRename:
        if (at < 0) RaiseABSError(30250, "Field '%s' not found", action.Name);
        fields.Item(at).Name = action.NewName;
        break;
    }
  }
  for (int i = 0; i < fields.Count(); ++i) fields.Item(i).ObjectID = -1;
  auto newName = [&](const std::string& oldName) -> std::string {
    for (size_t i = 0; i < sources.size(); ++i)
      if (AnsiSameText(sources[i], oldName)) return fields.Item(static_cast<int>(i)).Name;
    return {};
  };
  // Indexes whose fields all stay, and the constraints that go with them.
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  const TABSIndexDefs& oldIndexes = old->Indexes();
  for (int i = 0; i < oldIndexes.Count(); ++i) {
    const TABSIndexDef& index = oldIndexes.GetItem(i);
    if (index.Temporary) continue;
    TSQLIndexDef kept;
    kept.Name = index.Name;
    kept.Unique = index.Unique;
    kept.Primary = index.Primary;
    bool whole = true;
    for (const TABSIndexColumn& column : index.Columns) {
      TABSIndexColumn moved = column;
      moved.Name = newName(column.Name);
      whole = whole && !moved.Name.empty();
      kept.Columns.push_back(moved);
    }
    if (whole) AddIndexDef(indexes, constraints, kept);
  }
  const TABSConstraintDefs& oldConstraints = old->Constraints();
  for (int i = 0; i < oldConstraints.Count(); ++i) {
    const TABSConstraintDef& constraint = oldConstraints.GetItem(i);
    if (constraint.ConstraintType() != ctNotNull && constraint.ConstraintType() != ctCheck) continue;
    std::string field = newName(constraint.Subject().Name);
    if (field.empty()) continue;
    bool redefined = std::any_of(constraintsOf.begin(), constraintsOf.end(),
                                 [&](const TSQLFieldDef& c) { return AnsiSameText(c.Name, field); });
    if (redefined) continue;
    if (constraint.ConstraintType() == ctNotNull) {
      constraints.AddNotNull().Subject().Name = field;
    } else {
      const auto& check = static_cast<const TABSConstraintDefCheck&>(constraint);
      TABSConstraintDefCheck& copy = constraints.AddCheck();
      copy.Subject().Name = field;
      copy.LowValue = check.LowValue;
      copy.HighValue = check.HighValue;
    }
  }
  for (const TSQLFieldDef& column : constraintsOf) AddColumnConstraints(constraints, column);

  TABSSQLTableRef work = Table;
  work.TableName = WorkTableName(Table.TableName);
  std::unique_ptr<TABSSQLCursor> target = Query().Session().NewCursor(work);
  try {
    target->CreateTable(fields, indexes, constraints);
    target->Open();
    std::vector<int32_t> from;
    for (const std::string& source : sources)
      from.push_back(source.empty() ? -1 : old->PhysicalFields().IndexOfName(source));
    TABSVariant value;
    old->First();
    while (old->Next()) {
      target->BeginInsert();
      for (size_t i = 0; i < from.size(); ++i) {
        if (from[i] < 0) continue;
        old->GetValue(from[i], true, value);
        target->SetValue(static_cast<int32_t>(i), true, value);
      }
      target->Post();
    }
    target->Close();
    old->Close();
    old->DeleteTable();
    target->RenameTable(Table.TableName);
  } catch (const std::exception& e) {
    try {
      target->Close();
      if (target->Exists()) target->DeleteTable();
    } catch (...) {
    }
    RaiseABSError(30251, "Restructure table error: '%s'", std::string(e.what()));
  }
}
