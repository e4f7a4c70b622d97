// Helpers of the component tests: a fresh database file with a session
// connected to it, and a cursor over a small table of words.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/local_blob_stream.h"
#include "engine/components/local_cursor.h"
#include "engine/components/local_session.h"
#include "engine/storage/database_checker.h"
#include "test_util.h"

namespace component_test {

enum : int { kId = 0, kWord = 1, kBody = 2 };

// id INTEGER, word CHAR(20), body BLOB (zlib); index "by_id" on id (unique
// when asked) and "by_word" on word.
inline void WordTableDefs(TABSFieldDefs& fields, TABSIndexDefs& indexes, bool uniqueId = false) {
  fields.AddField("id", adtInteger);
  fields.AddField("word", adtString, 20);
  TABSFieldDef& body = fields.AddField("body", adtBlob);
  body.BlobCompressionAlgorithm = 1;
  body.BlobCompressionMode = 6;
  TABSIndexDef& byId = indexes.AddCreated();
  byId.Name = "by_id";
  byId.Unique = uniqueId;
  byId.SetColumns({"id"}, {"ASC"}, {"CASE"});
  TABSIndexDef& byWord = indexes.AddCreated();
  byWord.Name = "by_word";
  byWord.SetColumns({"word"}, {"ASC"}, {"CASE"});
}

// "" when the inspector's check finds every structure of the file sound,
// else what it found.
inline std::string CheckFile(const std::string& file, const std::string& password = "") {
  try {
    TABSDiskDatabaseData db(file);
    TABSDatabaseOpenOptions options;
    options.MultiUser = true;
    options.Password.Password = password;
    bool needRepair = false;
    db.OpenDatabase(options, needRepair);
    TABSDatabaseChecker checker(db);
    checker.Check();
    checker.CheckTables();
    db.CloseDatabase();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A session settings block for a file.
inline std::unique_ptr<TABSLocalSession> MakeSession(const std::string& file, bool multiUser = true,
                                                     const std::string& sessionName = "Default") {
  auto session = std::make_unique<TABSLocalSession>();
  session->DatabaseName = "db";
  session->DatabaseFileName = file;
  session->MultiUser = multiUser;
  session->SessionName = sessionName;
  return session;
}

inline void CreateDatabaseFile(const std::string& file, const std::string& password = "", uint8_t cipher = 0) {
  auto session = MakeSession(file);
  session->Password.Password = password;
  session->Password.CipherCode = cipher;
  session->CreateDatabase();
}

// A cursor with its own record buffer as the current buffer.
class TCursor {
 public:
  TCursor(TABSLocalSession& session, const std::string& table) : cursor(session) { cursor.TableName = table; }
  ~TCursor() { Close(); }
  void Open() {
    cursor.OpenTable();
    buffer = cursor.AllocRecordBuffer();
    cursor.CurrentRecordBuffer = buffer;
  }
  void Close() {
    if (buffer) cursor.FreeRecordBuffer(buffer);
    buffer = nullptr;
    cursor.CurrentRecordBuffer = nullptr;
    cursor.CloseTable();
  }
  void Create(bool uniqueId = false) {
    TABSFieldDefs fields;
    TABSIndexDefs indexes;
    WordTableDefs(fields, indexes, uniqueId);
    cursor.CreateTable(fields, indexes, TABSConstraintDefs());
  }

  void Set(int field, const TABSVariant& value) { cursor.SetFieldVariant(value, field); }
  void SetInt(int field, int32_t v) {
    TABSVariant value;
    value.SetAsInteger(v);
    Set(field, value);
  }
  void SetText(int field, const std::string& v) {
    TABSVariant value;
    value.SetAsString(v);
    Set(field, value);
  }
  int32_t Int(int field) {
    TABSVariant value;
    cursor.GetFieldVariant(value, field);
    return value.IsNull() ? -1 : value.GetAsInteger();
  }
  std::string Text(int field) {
    TABSVariant value;
    cursor.GetFieldVariant(value, field);
    return value.IsNull() ? std::string() : value.GetAsString();
  }
  void SetBlob(int field, const std::string& bytes) {
    TABSLocalBLOBStream* stream = cursor.OpenBlob(true, false, false, bomWrite, field);
    ASSERT_NE(stream, nullptr);
    stream->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    cursor.CloseBlob(field);
  }
  // The BLOB of the current record, or "<none>" when no stream came back.
  std::string Blob(int field) {
    TABSLocalBLOBStream* stream = cursor.OpenBlob(false, false, true, bomRead, field);
    if (!stream) return "<none>";
    std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
    stream->SetPosition(0);
    stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    cursor.CloseBlob(field);
    return bytes;
  }

  // Inserts a row; answers the post status.
  int32_t Insert(int32_t id, const std::string& word, const std::string& body = "") {
    cursor.InitRecordBuffer(buffer, true);
    SetInt(kId, id);
    SetText(kWord, word);
    if (!body.empty()) SetBlob(kBody, body);
    return cursor.Post(true);
  }
  // The ids of a whole walk in the cursor's order.
  std::vector<int32_t> Walk(bool forward = true) {
    std::vector<int32_t> ids;
    forward ? cursor.MoveToFirst() : cursor.MoveToLast();
    while (cursor.GetRecord(forward ? grmNext : grmPrior) == grFound) ids.push_back(Int(kId));
    return ids;
  }
  // Positions on the first record with that id through the current index.
  bool FindId(int32_t id) {
    uint8_t* key = cursor.AllocKeyBuffer();
    cursor.InitRecordBuffer(key, false);
    TABSVariant value;
    value.SetAsInteger(id);
    cursor.SetFieldVariant(value, kId, key);
    cursor.SearchKeyBuffer = key;
    cursor.SearchKeyColumnCount = 1;
    bool found = false;
    try {
      found = cursor.FindKey(true);
    } catch (...) {
      cursor.SearchKeyBuffer = nullptr;
      cursor.FreeKeyBuffer(key);
      throw;
    }
    cursor.SearchKeyBuffer = nullptr;
    cursor.FreeKeyBuffer(key);
    return found;
  }

  TABSLocalCursor cursor;
  uint8_t* buffer = nullptr;
};

}  // namespace component_test
