// Rows whose content follows from a few numbers, written and checked the
// way the crash tests need: a table "term" (id_term INTEGER, word
// STRING(20), body BLOB compressed with zlib, indexes on id_term and word),
// commits of inserts, updates and deletes with small and large BLOBs, and a
// model of what the committed rows are, against which a file is checked
// whole (every row, every BLOB, both index walks, the checker).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "engine/storage/table_lock_manager.h"

namespace workload {

enum : int { kId = 0, kWord = 1, kBody = 2 };

// A row: its word and BLOB follow from (id, version).
struct TRow {
  uint32_t version = 0;
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<int32_t, TRow>;

inline std::string WordOf(int32_t id, uint32_t version) {
  static const char* const kWords[] = {"bit", "dafar", "kod", "lavar", "meziant", "roaden", "urzh"};
  return std::string(kWords[(static_cast<uint32_t>(id) + version) % 7]) + std::to_string(version % 100);
}

// Small values mostly, some of several pages (large values).
inline std::string BodyOf(int32_t id, uint32_t version) {
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u + version * 40503u;
  size_t length = x % 11 == 0 ? 6000 + x % 14000 : x % 900;
  std::string body(length, '\0');
  for (char& c : body) {
    x = x * 1103515245u + 12345u;
    c = "kenrouedad urzhiataer \\par 0123"[(x >> 16) % 31];
  }
  return body;
}

class TSession final : public TABSSessionState {
 public:
  explicit TSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }

 private:
  int32_t id_;
};

// Creates the file and its table (with the native file system).
inline void CreateTermFile(const std::string& name) {
  TABSDiskDatabaseData(name).CreateDatabase({});
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  bool repair = false;
  db.OpenDatabase(options, repair);
  TSession session(db.ConnectSession(true));
  TABSCursor cursor;
  cursor.TableName = "term";
  cursor.Session = &session;
  TABSFieldDefs fields;
  fields.AddField("id_term", adtInteger);
  fields.AddField("word", adtString, 20);
  TABSFieldDef& body = fields.AddField("body", adtBlob);
  body.BlobCompressionAlgorithm = 1;
  body.BlobCompressionMode = 1;
  TABSIndexDefs indexes;
  TABSIndexDef& byId = indexes.AddCreated();
  byId.Name = "idx_id";
  byId.SetColumns({"id_term"}, {"ASC"}, {""});
  TABSIndexDef& byWord = indexes.AddCreated();
  byWord.Name = "idx_word";
  byWord.SetColumns({"word"}, {"ASC"}, {""});
  TABSConstraintDefs constraints;
  static_cast<TABSDiskTableData&>(db.CreateTableData(cursor)).CreateTable(cursor, fields, constraints, indexes);
  db.DisconnectSession(session.SessionID());
}

// One process's connection to the file and a cursor on "term".  Taking it
// down never raises: after a power cut nothing of the file answers.
class TTermTable {
 public:
  TTermTable(const std::string& name, TABSFileSystem& fs, TABSDatabaseOpenOptions options) : db_(name, fs) {
    db_.OpenDatabase(options, need_repair_);
    session_ = std::make_unique<TSession>(db_.ConnectSession(options.MultiUser));
    cursor_.TableName = "term";
    cursor_.Session = session_.get();
    data_ = &static_cast<TABSDiskTableData&>(db_.GetTableData(cursor_));
    data_->OpenForCursor(cursor_);
    opened_ = true;
    buffer_ = TABSBuffer(static_cast<size_t>(cursor_.RecordBufferSize()), true);
    cursor_.CurrentRecordBuffer = buffer_.data();
  }
  ~TTermTable() {
    try {
      data_->ReleaseRecordBuffer(buffer_.data());
      if (opened_) data_->CloseForCursor(cursor_);
    } catch (...) {
    }
    try {
      db_.DiskPageManager().DiscardChanges(Slot());
    } catch (...) {
    }
    try {
      db_.DisconnectSession(Slot());
    } catch (...) {
    }
  }
  TTermTable(const TTermTable&) = delete;
  TTermTable& operator=(const TTermTable&) = delete;

  bool NeedRepair() const { return need_repair_; }
  int32_t Slot() const { return session_->SessionID(); }
  TABSDiskDatabaseData& Database() { return db_; }
  TABSDiskTableData& Data() { return *data_; }
  // The current row's record buffer.
  const uint8_t* Buffer() const { return buffer_.data(); }
  TABSRecordID RecordID() const { return cursor_.RecordID; }

  // --- changes, applied by Commit ---
  void Insert(int32_t id, uint32_t version) {
    InitBlankRecord(data_->FieldDefs(), buffer_.data());
    Fill(id, version);
    if (!data_->InsertRecord(cursor_)) throw std::runtime_error("insert refused");
  }
  void Update(int32_t id, uint32_t version) {
    if (!Find(id)) throw std::runtime_error("no row " + std::to_string(id) + " to update");
    Fill(id, version);
    if (!data_->UpdateRecord(cursor_)) throw std::runtime_error("update refused");
  }
  void Delete(int32_t id) {
    if (!Find(id)) throw std::runtime_error("no row " + std::to_string(id) + " to delete");
    if (!data_->DeleteRecord(cursor_)) throw std::runtime_error("delete refused");
  }
  // Under the table's write lock, as writers of a shared file work.
  bool LockForWriting() { return db_.LockManager().LockTable(Slot(), lkWrite, false, 100, 900, data_->LocksFile()); }
  void Unlock() { db_.LockManager().UnlockTable(Slot(), lkWrite, false, data_->LocksFile()); }
  void Commit() { data_->CommitChanges(Slot(), false); }
  void Rollback() { data_->RollbackChanges(Slot(), false); }

  bool Find(int32_t id) {
    cursor_.IndexID = data_->IndexManager().IndexDefs().GetItem(0).ObjectID;
    TABSBuffer key(static_cast<size_t>(cursor_.RecordBufferSize()), true);
    InitBlankRecord(data_->FieldDefs(), key.data());
    StoreLE<int32_t>(key.data() + Offset(kId), id);
    ClearNullBit(key.data(), kId);
    cursor_.SearchKeyBuffer = key.data();
    cursor_.SearchKeyColumnCount = 1;
    bool found = data_->FindKey(cursor_, ctEqual);
    cursor_.SearchKeyBuffer = nullptr;
    cursor_.IndexID = -1;
    return found && Id() == id;
  }

  // --- reading the current row ---
  int32_t Id() { return LoadLE<int32_t>(buffer_.data() + Offset(kId)); }
  std::string Word() { return reinterpret_cast<const char*>(buffer_.data() + Offset(kWord)); }
  std::string Body() {
    auto stream = data_->OpenBlobStream(cursor_, kBody, false);
    std::string body(static_cast<size_t>(stream->GetSize()), '\0');
    if (!body.empty() && stream->Read(body.data(), stream->GetSize()) != stream->GetSize())
      throw std::runtime_error("short BLOB read");
    return body;
  }
  // The ids met walking the table in the order of index `position` (-1: physical).
  std::vector<int32_t> Walk(int position) {
    std::vector<int32_t> ids;
    cursor_.IndexID = position < 0 ? -1 : data_->IndexManager().IndexDefs().GetItem(position).ObjectID;
    cursor_.PositionCache.Clear();
    cursor_.BeforeFirst = true;
    cursor_.AfterLast = false;
    while (data_->GetRecord(cursor_, grmNext) == grFound) ids.push_back(Id());
    cursor_.IndexID = -1;
    return ids;
  }

  // What is wrong with the file against `model` ("" when nothing): every
  // row and BLOB, both index walks, the record count and the checker.
  std::string Mismatch(const TModel& model) {
    std::vector<int32_t> physical = Walk(-1);
    if (physical.size() != model.size())
      return std::to_string(physical.size()) + " rows instead of " + std::to_string(model.size());
    cursor_.BeforeFirst = true;
    cursor_.AfterLast = false;
    while (data_->GetRecord(cursor_, grmNext) == grFound) {
      auto row = model.find(Id());
      if (row == model.end()) return "row " + std::to_string(Id()) + " was never committed";
      if (Word() != WordOf(row->first, row->second.version)) return "row " + std::to_string(Id()) + " has another word";
      if (Body() != BodyOf(row->first, row->second.version)) return "row " + std::to_string(Id()) + " has another BLOB";
    }
    std::vector<int32_t> byId = Walk(0);
    std::vector<int32_t> ids;
    for (const auto& [id, row] : model) ids.push_back(id);
    if (byId != ids) return "the id index does not list the rows";
    if (Walk(1).size() != model.size()) return "the word index does not list the rows";
    if (data_->GetRecordCount(Slot()) != static_cast<int64_t>(model.size())) return "the record count is wrong";
    for (int32_t id : ids)
      if (!Find(id)) return "row " + std::to_string(id) + " not found through the index";
    try {
      TABSDatabaseChecker checker(db_);
      checker.Check();
      checker.CheckTables();
    } catch (const std::exception& e) {
      return std::string("the checker: ") + e.what();
    }
    return "";
  }

 private:
  size_t Offset(int field) { return data_->FieldDefs().Item(field).BufferOffset; }
  void Fill(int32_t id, uint32_t version) {
    StoreLE<int32_t>(buffer_.data() + Offset(kId), id);
    ClearNullBit(buffer_.data(), kId);
    std::string word = WordOf(id, version);
    std::memcpy(buffer_.data() + Offset(kWord), word.c_str(), word.size() + 1);
    ClearNullBit(buffer_.data(), kWord);
    std::string body = BodyOf(id, version);
    auto stream = data_->OpenBlobStream(cursor_, kBody, true);
    if (!body.empty()) stream->Write(body.data(), static_cast<int64_t>(body.size()));
    data_->WriteBlobFromStream(cursor_, kBody, *stream);
  }

  TABSDiskDatabaseData db_;
  bool need_repair_ = false;
  std::unique_ptr<TSession> session_;
  TABSCursor cursor_;
  TABSDiskTableData* data_ = nullptr;
  bool opened_ = false;
  TABSBuffer buffer_;
};

// One commit of a script: rows to insert, update and delete.
struct TCommit {
  std::vector<int32_t> inserts, updates, deletes;
};

// A script of commits drawn from `seed` over a model that starts empty:
// inserts of new ids, updates and deletes of committed ones, enough to
// free pages (whole record pages, large BLOBs) and take them again.
inline std::vector<TCommit> Script(uint32_t seed, int commits) {
  std::mt19937 random(seed);
  std::vector<TCommit> script;
  std::set<int32_t> live;
  int32_t next = 1;
  for (int c = 0; c < commits; ++c) {
    TCommit commit;
    int inserts = c == 0 ? 30 : static_cast<int>(random() % 20);
    for (int i = 0; i < inserts; ++i) commit.inserts.push_back(next++);
    std::vector<int32_t> ids(live.begin(), live.end());
    std::shuffle(ids.begin(), ids.end(), random);
    size_t deletes = ids.empty() ? 0 : random() % (ids.size() / 2 + 1);
    size_t updates = ids.size() - deletes == 0 ? 0 : random() % ((ids.size() - deletes) / 2 + 1);
    for (size_t i = 0; i < deletes; ++i) commit.deletes.push_back(ids[i]);
    for (size_t i = deletes; i < deletes + updates; ++i) commit.updates.push_back(ids[i]);
    for (int32_t id : commit.deletes) live.erase(id);
    for (int32_t id : commit.inserts) live.insert(id);
    script.push_back(commit);
  }
  return script;
}

// The model after `commit`, with every change made by commit number `serial`.
inline void Apply(const TCommit& commit, uint32_t serial, TModel& model) {
  for (int32_t id : commit.deletes) model.erase(id);
  for (int32_t id : commit.updates) model[id].version = serial;
  for (int32_t id : commit.inserts) model[id].version = serial;
}

// Makes the changes of `commit` (number `serial`) and commits them.
inline void RunCommit(TTermTable& t, const TCommit& commit, uint32_t serial) {
  if (!t.LockForWriting()) throw std::runtime_error("the write lock was refused");
  struct TUnlock {
    TTermTable& t;
    ~TUnlock() {
      try {
        t.Unlock();
      } catch (...) {
      }
    }
  } unlock{t};
  try {
    for (int32_t id : commit.deletes) t.Delete(id);
    for (int32_t id : commit.updates) t.Update(id, serial);
    for (int32_t id : commit.inserts) t.Insert(id, serial);
    t.Commit();
  } catch (...) {
    try {
      t.Rollback();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace workload
