// What SQL statements reach tables and transactions through.
//
// The statement layer sits below the components that own sessions and
// engine cursors, so it speaks to them through two small interfaces that
// the components implement (engine/components/local_sql_processor.h):
//
//   TABSSQLSession  the query's database and session: cursors on tables of
//                   it (or of another database file, or of "MEMORY"),
//                   temporary result tables, transactions;
//   TABSSQLCursor   one engine cursor on one table: its definitions, its
//                   order, filter and projection, reading, appending,
//                   editing and deleting records, and the table operations
//                   of data definition.
//
// Field numbers are those of the cursor's visible fields unless a call says
// physical (the table's own field order, in which record buffers are laid
// out and expressions bound to the cursor read them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/constraint_defs.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/core/record_id.h"
#include "engine/core/variant.h"

class TABSCursor;
class TABSScanExpression;
class TABSTableData;

// A table as a statement names it.
struct TABSSQLTableRef {
  // Empty: the query's own database; "MEMORY" (or InMemory) the in-memory
  // one; another name a database file opened for the statement.
  std::string DatabaseName;
  std::string TableName;
  std::string Password;
  bool InMemory = false;
};

class TABSSQLCursor {
 public:
  virtual ~TABSSQLCursor() = default;

  // --- the engine cursor underneath (expressions bind to it) ---
  virtual TABSCursor& Engine() = 0;
  // Null while closed.
  virtual TABSTableData* Table() = 0;
  virtual const std::string& TableName() const = 0;

  // --- opening ---
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Whether the table exists (the cursor may be closed).
  virtual bool Exists() = 0;
  // Writes are refused on this cursor (a read-only database or result).
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool readOnly) = 0;

  // --- definitions ---
  virtual const TABSFieldDefs& PhysicalFields() = 0;
  virtual const TABSFieldDefs& VisibleFields() = 0;
  virtual const TABSIndexDefs& Indexes() = 0;
  virtual const TABSConstraintDefs& Constraints() = 0;

  // --- table operations ---
  // The cursor is closed; an existing table of that name is replaced.
  virtual void CreateTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes,
                           const TABSConstraintDefs& constraints) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& newName) = 0;
  // On an open cursor.
  virtual void AddIndex(const TABSIndexDef& index) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;

  // --- order, projection, filter ---
  // Whether an index of the table serves the (visible) fields in these
  // orders ("ASC"/"DESC") and cases ("CASE"/"NO_CASE").
  virtual bool HasIndexFor(const std::vector<std::string>& fields, const std::vector<std::string>& orders,
                           const std::vector<std::string>& cases) = 0;
  // Reads in that order from now on: an index that serves, else a
  // temporary one made for the cursor.
  virtual void OrderBy(const std::vector<std::string>& fields, const std::vector<std::string>& orders,
                       const std::vector<std::string>& cases) = 0;
  // Visible fields become the named physical fields under these names.
  virtual void SetProjection(const std::vector<std::string>& aliases, const std::vector<std::string>& fields) = 0;
  // The SQL layer's own filter (not owned); null removes it.
  virtual void SetSecondFilter(TABSScanExpression* expression) = 0;
  // For a reader that needs no particular order: reads from now on in the
  // order of the index the filters are answered through, when they are, so
  // that every step goes on along the index range instead of looking for
  // the next record in the former order.
  virtual void ReadInFilterOrder() = 0;

  // --- table locks kept across a statement ---
  virtual bool LockTable(uint8_t kind, int tries, int delayMs) = 0;
  virtual bool UnlockTable(uint8_t kind) = 0;

  // --- reading ---
  // Before the first record.
  virtual void First() = 0;
  // Reads the next record into the cursor's own buffer; false past the last.
  virtual bool Next() = 0;
  // The records that pass the filters.
  virtual int64_t RecordCount() = 0;
  // The record read last.
  virtual const uint8_t* RecordBuffer() const = 0;
  virtual void GetValue(int32_t fieldNo, bool physical, TABSVariant& value) = 0;
  // The position of the record read last, and reading the record at a
  // position again (false when it is gone).
  virtual TABSRecordID Position() const = 0;
  virtual bool ReadAt(TABSRecordID position) = 0;

  // --- writing (each raises on failure: the cursor's status as
  // EABSEngineError, or the engine error that struck) ---
  // A blank record in the cursor's buffer, with the fields' defaults.
  virtual void BeginInsert() = 0;
  // Prepares the record read last for changing.
  virtual void BeginEdit() = 0;
  virtual void SetValue(int32_t fieldNo, bool physical, const TABSVariant& value) = 0;
  // Writes the record being inserted or edited.
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  // Deletes the record read last.
  virtual void DeleteRecord() = 0;
};

class TABSSQLSession {
 public:
  virtual ~TABSSQLSession() = default;

  // The query's database component and session names.
  virtual std::string DatabaseName() const = 0;
  virtual std::string SessionName() const = 0;
  // The query's in-memory setting.
  virtual bool InMemory() const = 0;
  // SQL's three-valued comparisons (a session option, off by default).
  virtual bool ThreeValuedComparisons() const = 0;
  // Whether the query's database is read-only.
  virtual bool ReadOnlyDatabase() const = 0;

  // A closed cursor on the table; a table of another database file gets a
  // database component of its own, freed with the cursor.
  virtual std::unique_ptr<TABSSQLCursor> NewCursor(const TABSSQLTableRef& table) = 0;
  // A new temporary table (in memory when asked), open, with these
  // definitions; it goes when the cursor is freed.
  virtual std::unique_ptr<TABSSQLCursor> NewTemporaryTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes,
                                                           bool inMemory) = 0;

  virtual bool InTransaction() const = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;

  // The last value the session's inserts gave the table's autoinc field.
  virtual int64_t LastAutoincValue(const std::string& tableName, const std::string& fieldName, bool inMemory) = 0;
  // The tables of the query's database.
  virtual std::vector<std::string> TableNames() = 0;
};
