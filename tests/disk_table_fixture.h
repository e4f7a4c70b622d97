// A process's view of a database file in the tests: its database data, a
// session with a connection slot, and a cursor on one table, opened the way
// the engine opens tables.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/cursor.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"

namespace {

class TSession final : public TABSSessionState {
 public:
  explicit TSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }

 private:
  int32_t id_;
};

struct TOpenTable {
  TOpenTable(const std::string& file, const std::string& table, bool multiUser = true,
             TABSFileSystem& fileSystem = TABSFileSystem::Native())
      : db(file, fileSystem) {
    TABSDatabaseOpenOptions options;
    options.MultiUser = multiUser;
    db.OpenDatabase(options, needRepair);
    session = std::make_unique<TSession>(db.ConnectSession(multiUser));
    cursor.TableName = table;
    cursor.Session = session.get();
  }
  ~TOpenTable() {
    if (data) {
      data->ReleaseRecordBuffer(buffer.data());
      data->CloseForCursor(cursor);
    }
    db.DisconnectSession(session->SessionID());
  }
  TABSDiskTableData& Open() {
    data = &static_cast<TABSDiskTableData&>(db.GetTableData(cursor));
    data->OpenForCursor(cursor);
    buffer = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
    cursor.CurrentRecordBuffer = buffer.data();
    return *data;
  }
  int32_t Slot() const { return session->SessionID(); }

  // Fields of the cursor's buffer.
  uint8_t* Field(int i) { return buffer.data() + data->FieldDefs().Item(i).BufferOffset; }
  int32_t Int(int i) { return LoadLE<int32_t>(Field(i)); }
  std::string Text(int i) { return reinterpret_cast<const char*>(Field(i)); }
  void SetText(int i, const std::string& text) {
    std::memcpy(Field(i), text.c_str(), text.size() + 1);
    ClearNullBit(buffer.data(), i);
  }
  template <typename T>
  void Set(int i, T value) {
    StoreLE<T>(Field(i), value);
    ClearNullBit(buffer.data(), i);
  }
  void SetBlob(int i, const std::string& value) {
    auto stream = data->OpenBlobStream(cursor, i, true);
    stream->Write(value.data(), static_cast<int64_t>(value.size()));
    data->WriteBlobFromStream(cursor, i, *stream);
  }

  TABSDiskDatabaseData db;
  bool needRepair = false;
  std::unique_ptr<TSession> session;
  TABSCursor cursor;
  TABSDiskTableData* data = nullptr;
  TABSBuffer buffer;
};

}  // namespace
