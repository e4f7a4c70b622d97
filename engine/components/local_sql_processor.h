// TABSLocalSQLProcessor: the SQL processor bound to the local engine.
//
// The statement layer reaches tables through the TABSSQLSession and
// TABSSQLCursor interfaces (engine/sql/sql_connection.h); this file gives
// them their local form: cursors are TABSLocalCursor objects of the query's
// database component's engine session, the in-memory database for MEMORY
// tables, the temporary database for results, and, for a table of another
// database file, a database component made for the statement (named
// "TEMP_DB" and a new GUID, silent, with the statement's password) that
// goes with the cursor.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/components/local_cursor.h"
#include "engine/sql/sql_connection.h"
#include "engine/sql/sql_processor.h"

class TABSDatabase;

// One engine cursor as the statements use it, with a record buffer of its own.
class TABSSQLLocalCursor final : public TABSSQLCursor {
 public:
  // `external`: the database component the cursor's session belongs to,
  // owned by the cursor (null for the query's own database); `interrupt`:
  // the query's interrupt flag (null for none), looked at for every row.
  TABSSQLLocalCursor(TABSLocalSession& session, std::unique_ptr<TABSDatabase> external,
                     const std::atomic<bool>* interrupt = nullptr);
  ~TABSSQLLocalCursor() override;

  // The engine cursor the query component reads.
  TABSLocalCursor& Local() { return *cursor_; }

  TABSCursor& Engine() override { return *cursor_; }
  TABSTableData* Table() override;
  const std::string& TableName() const override { return cursor_->TableName; }
  void Open() override;
  void Close() override;
  bool IsOpen() const override { return cursor_->IsOpen(); }
  bool Exists() override;
  bool ReadOnly() const override;
  void SetReadOnly(bool readOnly) override { cursor_->ReadOnly = readOnly; }
  const TABSFieldDefs& PhysicalFields() override { return cursor_->FieldDefs; }
  const TABSFieldDefs& VisibleFields() override { return cursor_->VisibleFieldDefs; }
  const TABSIndexDefs& Indexes() override { return cursor_->GetIndexDefs(); }
  const TABSConstraintDefs& Constraints() override { return cursor_->ConstraintDefs; }
  void CreateTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes,
                   const TABSConstraintDefs& constraints) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void AddIndex(const TABSIndexDef& index) override;
  void DeleteIndex(const std::string& name) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  bool HasIndexFor(const std::vector<std::string>& fields, const std::vector<std::string>& orders,
                   const std::vector<std::string>& cases) override;
  void OrderBy(const std::vector<std::string>& fields, const std::vector<std::string>& orders,
               const std::vector<std::string>& cases) override;
  void SetProjection(const std::vector<std::string>& aliases, const std::vector<std::string>& fields) override;
  void SetSecondFilter(TABSScanExpression* expression) override;
  void ReadInFilterOrder() override;
  bool LockTable(uint8_t kind, int tries, int delayMs) override;
  bool UnlockTable(uint8_t kind) override;
  void First() override;
  bool Next() override;
  int64_t RecordCount() override;
  const uint8_t* RecordBuffer() const override { return buffer_; }
  void GetValue(int32_t fieldNo, bool physical, TABSVariant& value) override;
  TABSRecordID Position() const override;
  bool ReadAt(TABSRecordID position) override;
  void BeginInsert() override;
  void BeginEdit() override;
  void SetValue(int32_t fieldNo, bool physical, const TABSVariant& value) override;
  void Post() override;
  void Cancel() override;
  void DeleteRecord() override;

 private:
  void UseOwnBuffer() { cursor_->CurrentRecordBuffer = buffer_; }
  void FreeBuffer();

  std::unique_ptr<TABSDatabase> external_;
  std::unique_ptr<TABSLocalCursor> cursor_;
  uint8_t* buffer_ = nullptr;
  bool inserting_ = false;
  const std::atomic<bool>* interrupt_;
};

// The query's side of the statements: its database component, its options.
class TABSLocalSQLSession final : public TABSSQLSession {
 public:
  // The database component the query runs in (set before each run; not owned).
  TABSDatabase* Database = nullptr;
  bool QueryInMemory = false;
  bool ThreeValued = false;
  // Stops the statements when set (TABSQuery::SetInterruptFlag).
  const std::atomic<bool>* InterruptFlag = nullptr;

  std::string DatabaseName() const override;
  std::string SessionName() const override;
  bool InMemory() const override { return QueryInMemory; }
  bool ThreeValuedComparisons() const override { return ThreeValued; }
  bool ReadOnlyDatabase() const override;
  std::unique_ptr<TABSSQLCursor> NewCursor(const TABSSQLTableRef& table) override;
  std::unique_ptr<TABSSQLCursor> NewTemporaryTable(const TABSFieldDefs& fields, const TABSIndexDefs& indexes,
                                                   bool inMemory) override;
  bool InTransaction() const override;
  void StartTransaction() override;
  void Commit(bool flush) override;
  void Rollback() override;
  int64_t LastAutoincValue(const std::string& tableName, const std::string& fieldName, bool inMemory) override;
  std::vector<std::string> TableNames() override;

 private:
  TABSDatabase& RequireDatabase() const;
};

// The session comes first among the bases, so that it exists before the
// processor is given it.
struct TABSLocalSQLSessionHolder {
  TABSLocalSQLSession LocalSession;
};

class TABSLocalSQLProcessor final : private TABSLocalSQLSessionHolder, public TABSSQLProcessor {
 public:
  TABSLocalSQLProcessor() : TABSSQLProcessor(TABSLocalSQLSessionHolder::LocalSession) {}
  TABSLocalSQLSession& Local() { return TABSLocalSQLSessionHolder::LocalSession; }
  // Frees the last statement (its result cursor and temporary tables).
  void ReleaseResult() { ReleaseCommand(); }
};
