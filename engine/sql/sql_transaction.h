// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK: the transaction of the
// query's database (its session's transaction calls).  COMMIT FLUSH also
// flushes the file's buffers once the changes are written.
#pragma once

#include "engine/sql/sql_command.h"

class TABSSQLStartTransaction final : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;
};

class TABSSQLCommit final : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;
  bool Flush = false;
};

class TABSSQLRollback final : public TABSSQLCommand {
 public:
  using TABSSQLCommand::TABSSQLCommand;
  void Parse() override;
  void Execute(bool computeReadOnly, int32_t context1, int32_t context2, bool& readOnly,
               bool requestLive) override;
};
