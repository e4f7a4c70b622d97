// The session a benchmark's cursors run in when they work on the engine's
// tables directly, below the components: a number and no transaction.
#pragma once

#include <cstdint>

#include "engine/core/cursor.h"

class TBenchSession final : public TABSSessionState {
 public:
  explicit TBenchSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }

 private:
  int32_t id_;
};
