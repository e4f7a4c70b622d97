// TABSBLOBStream: a stream over a BLOB field of a dataset's current record.
//
// The engine stream is opened through the dataset that owns the field,
// whatever dataset asked for the stream.  Reading a BLOB of a record that
// another process deleted gives no engine stream: the stream then reads and
// writes nothing and reports size 0.  A changed value goes into the record
// buffer when the stream is freed (the field is marked changed); it is
// stored when the record is posted.
#pragma once

#include <cstdint>

#include "engine/components/dataset_base.h"
#include "engine/pages/stream.h"

class TABSDataSet;
class TABSLocalBLOBStream;

class TABSBLOBStream : public TABSStream {
 public:
  // 10106 for a writing mode on a read-only dataset; 10111 for a writing
  // mode outside the edit and insert states.
  TABSBLOBStream(TABSField& field, TBlobStreamMode mode);
  ~TABSBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TABSSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

  // Whether an engine stream came back (false for a deleted record).
  bool HasEngineStream() const { return engine_ != nullptr; }
  bool Modified() const { return modified_; }

 private:
  friend class TABSDataSet;
  // The dataset is closing: the engine stream goes with its cursor.
  void Detach();

  TABSField& field_;
  TABSDataSet* dataset_;
  TABSLocalBLOBStream* engine_ = nullptr;
  bool modified_ = false;
};
