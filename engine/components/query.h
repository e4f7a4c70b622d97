// TABSQuery: a dataset over the result of an SQL text.
//
// The query shares the record, field and BLOB machinery of TABSDataSet; it
// adds the statement text with its parameters and hands the text to the SQL
// processor, whose result cursor it then reads like a table.
//
//   SQL          the statement text, in lines; changing it closes the query,
//                drops the prepared processor and, with ParamCheck, finds the
//                :name parameters again (a ":" in quotes is no parameter);
//   Params       the parameters, filled by the application (or, with a
//                master DataSource, from the master's fields of the same
//                names at every open);
//   RequestLive  asks for an editable result: a single table read as it is
//                is then the base table itself; any other result is a
//                read-only copy;
//   Open         prepares (a processor of its own), copies the parameters
//                into it, runs the text and reads the last statement's result;
//   ExecSQL      runs the text for its effects: the query keeps no cursor;
//   RowsAffected the rows the statements of the last run affected.
//
// Errors: "Cannot perform this operation on an open dataset" (30141), "No
// SQL statement available" (30142 when preparing a text shorter than two
// characters, 20034 when opening without text), and every parse and
// execution error of the processor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/components/query_params.h"

class TABSLocalSQLProcessor;

class TABSQuery : public TABSDataSet {
 public:
  explicit TABSQuery(const void* owner = nullptr);
  ~TABSQuery() override;

  // --- published properties ---
  const std::vector<std::string>& SQL() const { return sql_; }
  // Replaces the lines (nothing happens when they are the same).
  void SetSQL(const std::vector<std::string>& lines);
  // The text split into lines at line breaks.
  void SetSQLText(const std::string& text);
  // The lines, each followed by a carriage return and a line feed.
  std::string SQLText() const;
  TABSParams& Params() { return params_; }
  bool ParamCheck() const { return param_check_; }
  void SetParamCheck(bool value) { param_check_ = value; }
  bool RequestLive() const { return request_live_; }
  void SetRequestLive(bool value);
  // The master whose fields give parameters their values (not owned).
  TABSDataSetBase* DataSource() const { return master_; }
  void SetDataSource(TABSDataSetBase* master);
  // SQL's three-valued comparisons (a NULL operand makes a comparison
  // NULL) for this query's statements; off by default.
  bool ThreeValuedComparisons() const { return three_valued_; }
  void SetThreeValuedComparisons(bool value);
  // A flag that a signal handler or another thread sets to stop the
  // statements being run: the next row they read then fails with
  // "Statement interrupted" (30998).  Not owned; null for none.
  const std::atomic<bool>* InterruptFlag() const { return interrupt_flag_; }
  void SetInterruptFlag(const std::atomic<bool>* flag);

  // --- operations ---
  void Prepare();
  void UnPrepare();
  bool Prepared() const { return processor_ != nullptr; }
  void ExecSQL();
  int64_t RowsAffected() const { return rows_affected_; }
  bool IsQuery() const override { return true; }

 protected:
  TABSLocalCursor* CreateCursor() override;
  void DestroyCursor() override;

 private:
  void SQLChanged();
  // Master values into the parameters, the parameters into the processor.
  void FillProcessorParams();
  void MasterChanged();

  std::vector<std::string> sql_;
  TABSParams params_;
  bool param_check_ = true;
  bool request_live_ = false;
  bool three_valued_ = false;
  const std::atomic<bool>* interrupt_flag_ = nullptr;
  TABSDataSetBase* master_ = nullptr;
  int master_listener_ = 0;
  std::unique_ptr<TABSLocalSQLProcessor> processor_;
  int64_t rows_affected_ = 0;
  // ReadOnly as the application set it (a read-only result sets it while open).
  bool read_only_before_open_ = false;
  bool result_read_only_ = false;
};
