#include "engine/sql/ddl_table.h"

#include <cstdlib>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expression.h"
#include "engine/sql/sql_processor.h"

namespace {

int32_t IntegerOf(const TToken& token) { return static_cast<int32_t>(std::strtol(token.Text.c_str(), nullptr, 10)); }

}  // namespace

std::unique_ptr<TABSSQLCursor> TABSDDLTableManipulation::TableCursor() { return Query().Session().NewCursor(Table); }

TABSVariant TABSDDLTableManipulation::ParseConstant() {
  RequireToken();
  TToken at = Token;
  TABSExpression value;
  if (!value.ParseValueExpression(&Query(), Lexer()))
    RaiseABSError(30300, "Error parsing parameter '%s' at line %d, column %d", at.Text, at.Line, at.Column);
  GetCurrentToken();
  if (value.RefersToFields())
    RaiseABSError(30301, "Error parsing parameter '%s' at line %d, column %d", at.Text, at.Line, at.Column);
  const TABSVariant* result = value.GetValue(true);
  return result ? *result : TABSVariant();
}

TSQLFieldDef TABSDDLTableManipulation::ParseFieldDefinition() {
  TSQLFieldDef column;
  if (!IsNameToken(true)) {
    RequireToken();
    RaiseAtToken(30211, "Field name expected, but '%s' found at line %d, column %d");
  }
  column.Name = Token.Text;
  GetNextToken();
  RequireToken();
  if (!IsKind(ttWord) && !IsKind(ttKeyword))
    RaiseAtToken(30212, "Field type expected, but '%s' found at line %d, column %d");
  std::string typeName = AnsiUpperCase(Token.Text);
  TToken typeToken = Token;
  GetNextToken();
  // DOUBLE PRECISION is DOUBLE.
  if (typeName == "DOUBLE" && IsKeyword(kwPRECISION)) GetNextToken();
  column.DataType = DataTypeByName(typeName);
  if (column.DataType == adtNone)
    RaiseABSError(30213, "Unknown field type '%s' at line %d, column %d", typeToken.Text, typeToken.Line,
                  typeToken.Column);
  if (IsKind(ttOpenParen)) {
    GetNextToken();
    if (!IsKind(ttInteger)) {
      RequireToken();
      RaiseAtToken(30214, "Integer expected, but '%s' found at line %d, column %d");
    }
    column.Size = IntegerOf(Token);
    GetNextToken();
    if (IsKind(ttComma)) {
      GetNextToken();
      if (!IsKind(ttInteger)) {
        RequireToken();
        RaiseAtToken(30215, "Integer expected, but '%s' found at line %d, column %d");
      }
      column.Scale = IntegerOf(Token);
      GetNextToken();
    }
    if (!IsKind(ttCloseParen)) RaiseTokenExpected(30216, ")");
    GetNextToken();
  }
  if (!DataTypeTakesSize(column.DataType)) column.Size = 0;
  else if (column.Size <= 0) column.Size = column.DataType == adtChar || column.DataType == adtWideChar ? 1 : 255;
  for (;;) {
    if (IsKeyword(kwNOT)) {
      GetNextToken();
      if (!IsKeyword(kwNULL)) {
        RequireToken();
        RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
      }
      column.NotNull = true;
      GetNextToken();
    } else if (IsKeyword(kwNULL)) {
      column.NotNull = false;
      GetNextToken();
    } else if (IsKeyword(kwDEFAULT)) {
      GetNextToken();
      column.DefaultValue = ParseConstant();
    } else if (IsKeyword(kwMINVALUE)) {
      GetNextToken();
      column.MinValue = ParseConstant();
    } else if (IsKeyword(kwNOMINVALUE)) {
      column.MinValue.Clear();
      GetNextToken();
    } else if (IsKeyword(kwMAXVALUE)) {
      GetNextToken();
      column.MaxValue = ParseConstant();
    } else if (IsKeyword(kwNOMAXVALUE)) {
      column.MaxValue.Clear();
      GetNextToken();
    } else if (IsKeyword(kwBLOBBLOCKSIZE) || IsKeyword(kwBLOBCOMPRESSIONMODE)) {
      bool blockSize = IsKeyword(kwBLOBBLOCKSIZE);
      GetNextToken();
      if (!IsKind(ttInteger)) {
        RequireToken();
        RaiseAtToken(30217, "Integer expected, but '%s' found at line %d, column %d");
      }
      (blockSize ? column.BlobBlockSize : column.BlobCompressionMode) = IntegerOf(Token);
      GetNextToken();
    } else if (IsKeyword(kwBLOBCOMPRESSIONALGORITHM)) {
      GetNextToken();
      RequireToken();
      std::string name = AnsiUpperCase(Token.Text);
      if (name == "NONE" || name == "0") column.BlobCompressionAlgorithm = 0;
      else if (name == "ZLIB" || name == "1") column.BlobCompressionAlgorithm = 1;
      else if (name == "BZIP" || name == "BZIP2" || name == "2") column.BlobCompressionAlgorithm = 2;
      else if (name == "PPM" || name == "PPMD" || name == "3") column.BlobCompressionAlgorithm = 3;
      else RaiseAtToken(30218, "Compression algorithm expected, but '%s' found at line %d, column %d");
      GetNextToken();
    } else if (IsKeyword(kwPRIMARY)) {
      GetNextToken();
      ExpectKeyword(kwKEY, "KEY", 30219);
      column.PrimaryKey = true;
    } else if (IsKeyword(kwUNIQUE)) {
      column.Unique = true;
      GetNextToken();
    } else {
      break;
    }
  }
  return column;
}

std::vector<TABSIndexColumn> TABSDDLTableManipulation::ParseIndexColumns() {
  if (!IsKind(ttOpenParen)) RaiseTokenExpected(30220, "(");
  GetNextToken();
  std::vector<TABSIndexColumn> columns;
  for (;;) {
    if (!IsNameToken(true)) {
      RequireToken();
      RaiseAtToken(30221, "Field name expected, but '%s' found at line %d, column %d");
    }
    TABSIndexColumn column;
    column.Name = Token.Text;
    column.MaxIndexedSize = kDefaultMaxIndexedSize;
    GetNextToken();
    for (;;) {
      if (IsKeyword(kwASC)) {
        column.Descending = false;
      } else if (IsKeyword(kwDESC)) {
        column.Descending = true;
      } else if (IsKeyword(kwCASE)) {
        column.CaseInsensitive = false;
      } else if (IsKeyword(kwNOCASE)) {
        column.CaseInsensitive = true;
      } else {
        break;
      }
      GetNextToken();
    }
    columns.push_back(std::move(column));
    if (!IsKind(ttComma)) break;
    GetNextToken();
  }
  if (!IsKind(ttCloseParen)) RaiseTokenExpected(30222, ")");
  GetNextToken();
  return columns;
}

void TABSDDLTableManipulation::AddFieldDef(TABSFieldDefs& fields, const TSQLFieldDef& column) {
  if (fields.IndexOfName(column.Name) >= 0) RaiseABSError(30223, "Field by name '%s' already exists", column.Name);
  TABSFieldDef& field = fields.AddField(column.Name, column.DataType, column.Size);
  if (!column.DefaultValue.IsNull()) field.DefaultValue = column.DefaultValue;
  if (IsBlobDataType(column.DataType)) {
    if (column.BlobBlockSize > 0) field.BlobBlockSize = column.BlobBlockSize;
    if (column.BlobCompressionAlgorithm >= 0) field.BlobCompressionAlgorithm = static_cast<uint8_t>(column.BlobCompressionAlgorithm);
    if (column.BlobCompressionMode >= 0) field.BlobCompressionMode = static_cast<uint8_t>(column.BlobCompressionMode);
    if (field.BlobCompressionAlgorithm != 0 && field.BlobCompressionMode == 0) field.BlobCompressionMode = 6;
  }
}

void TABSDDLTableManipulation::AddColumnConstraints(TABSConstraintDefs& constraints, const TSQLFieldDef& column) {
  if (column.NotNull) {
    TABSConstraintDefNotNull& notNull = constraints.AddNotNull();
    notNull.Subject().Name = column.Name;
  }
  if (!column.MinValue.IsNull() || !column.MaxValue.IsNull()) {
    TABSConstraintDefCheck& check = constraints.AddCheck();
    check.Subject().Name = column.Name;
    check.LowValue = column.MinValue;
    check.HighValue = column.MaxValue;
  }
}

void TABSDDLTableManipulation::AddIndexDef(TABSIndexDefs& indexes, TABSConstraintDefs& constraints,
                                           const TSQLIndexDef& index) {
  if (indexes.IndexOfName(index.Name) >= 0)
    RaiseABSError(20022, "Cannot create index '%s'. Index already exists", index.Name);
  TABSIndexDef& def = indexes.AddCreated();
  def.Name = index.Name;
  def.Unique = index.Unique || index.Primary;
  def.Primary = index.Primary;
  def.Columns = index.Columns;
  if (!def.Unique) return;
  TABSConstraintDefColumns& constraint =
      index.Primary ? static_cast<TABSConstraintDefColumns&>(constraints.AddPrimary())
                    : static_cast<TABSConstraintDefColumns&>(constraints.AddUnique());
  constraint.Name = ConstraintNameOfIndex(def);
  constraint.Subject().Name = def.Name;
  for (const TABSIndexColumn& column : def.Columns) constraint.Columns.push_back({column.Name, -1});
}
