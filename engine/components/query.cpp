/*
 * Runs SQL text through a processor of the query's own and presents the result as a dataset.
 * Opening goes through CreateCursor, which prepares the processor, fills its parameters, runs the
 * text and lends the result cursor to the dataset; DestroyCursor gives it back. ExecSQL takes the
 * same path but opens the database itself and keeps no result. The processor survives closing and
 * is dropped when the text changes or on UnPrepare, which needs the cursor closed. Its Database
 * pointer is set only for the time of a run or an open result.
 */
#include "engine/components/query.h"

#include "engine/components/database.h"
#include "engine/components/local_sql_processor.h"
#include "engine/components/session.h"
#include "engine/foundation/errors.h"

namespace {

[[noreturn]] void RaiseDatabaseError(const std::string& text) { throw EDatabaseError(text); }

// Gives a database opened for ExecSQL back when it ends.
class TDatabaseUse {
 public:
  TDatabaseUse(TABSSession& session, TABSDatabase& database) : session_(session), database_(database) {}
  TDatabaseUse(const TDatabaseUse&) = delete;
  TDatabaseUse& operator=(const TDatabaseUse&) = delete;
  ~TDatabaseUse() {
    // This may run while an error of the statement is already on its way up; a second exception
    // would then end the process.
    try {
      session_.CloseDatabase(database_);
    } catch (...) {
    }
  }

 private:
  TABSSession& session_;
  TABSDatabase& database_;
};

}  // namespace

TABSQuery::TABSQuery(const void* owner) : TABSDataSet(owner) {}

TABSQuery::~TABSQuery() {
  // Closing has to happen here, while the DestroyCursor of this class can still be called; in the
  // base destructor the override is gone. Dropping the master afterwards removes the listener,
  // which holds a pointer to this query.
  try {
    Close();
  } catch (...) {
  }
  SetDataSource(nullptr);
  processor_.reset();
}

void TABSQuery::SetSQL(const std::vector<std::string>& lines) {
  if (lines == sql_) return;
  Close();
  sql_ = lines;
  SQLChanged();
}

void TABSQuery::SetSQLText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line break at the very end adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\n"
    // gives "a" and one empty line. An empty text passes this test with one empty line, which is
    // cleared after the loop.
    if (end == text.size() && line.empty() && start == text.size() && !lines.empty()) break;
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (text.empty()) lines.clear();
  SetSQL(lines);
}

std::string TABSQuery::SQLText() const {
  std::string text;
  for (const std::string& line : sql_) text += line + "\r\n";
  return text;
}

void TABSQuery::SQLChanged() {
  // UnPrepare raises 30141 while a cursor exists, so Close comes first. With ParamCheck off, the
  // parameters stay as the application set them.
  Close();
  UnPrepare();
  if (param_check_) params_.Reset(ParseSQLParams(SQLText()));
}

void TABSQuery::SetRequestLive(bool value) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  request_live_ = value;
}

void TABSQuery::SetThreeValuedComparisons(bool value) {
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  three_valued_ = value;
}

void TABSQuery::SetDataSource(TABSDataSetBase* master) {
  if (master == master_) return;
  if (master_ && master_listener_) master_->RemoveDataListener(master_listener_);
  master_listener_ = 0;
  master_ = master;
  if (master_) master_listener_ = master_->AddDataListener([this](TABSDataSetBase&) { MasterChanged(); });
}

void TABSQuery::MasterChanged() {
  // A detail query follows its master's current record.
  if (!Active() || !master_ || !master_->Active()) return;
  // Reopening runs the text again, and CreateCursor then reads the parameters from the master's
  // new record.
  Close();
  Open();
}

void TABSQuery::SetInterruptFlag(const std::atomic<bool>* flag) {
  interrupt_flag_ = flag;
  // Prepare copies the flag only when it makes a processor, so an existing one has to be told
  // here.
  if (processor_) processor_->Local().InterruptFlag = flag;
}

void TABSQuery::Prepare() {
  if (HasCursor()) RaiseABSError(30141, "Cannot perform this operation on an open dataset");
  if (processor_) return;
  // SQLText adds two characters to every line, so a single empty line has length 2 and passes the
  // first test; the search for a non-blank character catches it.
  if (SQLText().size() < 2 || SQLText().find_first_not_of(" \t\r\n") == std::string::npos)
    RaiseABSError(30142, "No SQL statement available");
  auto processor = std::make_unique<TABSLocalSQLProcessor>();
  processor->RequestLive = request_live_;
  processor->Local().QueryInMemory = InMemory();
  processor->Local().ThreeValued = three_valued_;
  processor->Local().InterruptFlag = interrupt_flag_;
  processor->SQLText = SQLText();
  processor_ = std::move(processor);
}

void TABSQuery::UnPrepare() {
  if (HasCursor()) RaiseABSError(30141, "Cannot perform this operation on an open dataset");
  // The count is saved because it goes away with the processor.
  if (processor_) rows_affected_ = processor_->RowsAffected;
  processor_.reset();
}

void TABSQuery::FillProcessorParams() {
  if (master_ && master_->Active()) {
    for (int i = 0; i < params_.Count(); ++i) {
      TABSParam& param = params_.Items(i);
      TABSField* field = master_->FindField(param.Name);
      // Parameters without a master field of the same name keep the value the application gave
      // them.
      if (!field) continue;
      if (field->IsNull()) {
        // A null field still needs a type: a parameter that has none becomes an integer, and one
        // with a declared type keeps it.
        param.Value.Clear(astInteger);
        if (param.DataType == adtNone) param.DataType = adtInteger;
      } else {
        param.Value = field->Value();
        param.DataType = field->EngineType();
      }
    }
  }
  TABSSQLParams& target = processor_->Params;
  target.Clear();
  for (int i = 0; i < params_.Count(); ++i) {
    const TABSParam& param = params_.Items(i);
    TABSSQLParam& added = target.Add();
    added.Name = param.Name;
    if (param.Value.IsNull()) {
      TABSStorageType type = param.DataType == adtNone ? astNone : StorageTypeOf(param.DataType);
      static_cast<TABSVariant&>(added).Clear(type);
      continue;
    }
    static_cast<TABSVariant&>(added) = param.Value;
    // Converts only when a type is declared and differs from the stored one: a string value in a
    // parameter declared adtInteger is converted to the integer storage type.
    if (param.DataType != adtNone && StorageTypeOf(param.DataType) != param.Value.ValueType() &&
        StorageTypeOf(param.DataType) != astNone)
      added.ConvertTo(StorageTypeOf(param.DataType));
  }
}

TABSLocalCursor* TABSQuery::CreateCursor() {
  if (sql_.empty()) RaiseABSError(20034, "No SQL statement available");
  Prepare();
  processor_->Local().Database = &DatabaseComponent();
  processor_->Local().QueryInMemory = InMemory();
  FillProcessorParams();
  TABSSQLCursor* result = processor_->ExecuteSQL();
  rows_affected_ = processor_->RowsAffected;
  if (!result) return nullptr;
  TABSLocalCursor& cursor = static_cast<TABSSQLLocalCursor&>(*result).Local();
  // The cursor still belongs to the processor's result, which DestroyCursor releases; the dataset
  // only borrows it.
  cursor.OwnedByOther = true;
  // The application's setting is remembered before a read-only result overrides it, so that
  // DestroyCursor can restore it: a query set to false shows true while open and false again
  // afterwards.
  read_only_before_open_ = ReadOnly();
  result_read_only_ = processor_->ReadOnly || DatabaseReadOnly();
  if (result_read_only_ && !ReadOnly()) SetReadOnly(true);
  return &cursor;
}

void TABSQuery::DestroyCursor() {
  // The result (and the temporary tables under it) goes with the open: the
  // database it reads may be closed once the query lets it go.
  if (processor_) {
    rows_affected_ = processor_->RowsAffected;
    processor_->ReleaseResult();
    processor_->Local().Database = nullptr;
  }
  if (result_read_only_ && !read_only_before_open_) SetReadOnly(false);
  result_read_only_ = false;
}

void TABSQuery::ExecSQL() {
  if (sql_.empty()) RaiseABSError(20034, "No SQL statement available");
  if (Active()) Close();
  Prepare();
  if (DatabaseName().empty()) RaiseDatabaseError("DatabaseName property is blank");
  TABSSession& session = TABSSessionList::Instance().SessionByName(SessionName());
  TABSDatabase& database = session.OpenDatabase(DatabaseName(), Owner());
  TDatabaseUse use(session, database);
  processor_->Local().Database = &database;
  processor_->Local().QueryInMemory = InMemory();
  FillProcessorParams();
  // Declared after the database use, so it is destroyed first: the result and its temporary tables
  // are released before the database is given back, also when the statement raises.
  struct TRelease {
    TABSLocalSQLProcessor& processor;
    ~TRelease() {
      processor.ReleaseResult();
      processor.Local().Database = nullptr;
    }
  } release{*processor_};
  try {
    processor_->ExecSQL();
  } catch (...) {
    // Keeps the count the processor had reached when the text failed, so RowsAffected does not
    // show that of an earlier run.
    rows_affected_ = processor_->RowsAffected;
    throw;
  }
  rows_affected_ = processor_->RowsAffected;
}
