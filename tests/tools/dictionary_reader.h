// Reading a dictionary database back through the engine, as the dictionary
// program reads it: both tables row by row, key searches on their indexes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/number_list.h"
#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/disk_blob_manager.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "tools/dictionary_writer.h"

// Opens a dictionary database read-only and copies its two tables into plain structs that tests
// can compare. TDictionaryFile owns the database and one session; a TTableReader borrows both and
// holds a cursor with a buffer for one record. GetRecord or Find loads a row into that buffer, and
// Int, Text, Blob and LargeBlob decode fields from it, so they mean nothing before a row is
// loaded. Readers must be gone before the TDictionaryFile they were made from.
class TReaderSession final : public TABSSessionState {
 public:
  explicit TReaderSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }

 private:
  int32_t id_;
};

// One table of an open file, read through a cursor as the program does.
class TTableReader {
 public:
  // The order matters: the table is looked up through the name and session set in the cursor, and
  // the record size is asked for once the table is open. `data` points to an object the database
  // hands out and is not owned here.
  TTableReader(TABSDiskDatabaseData& db, TABSSessionState& session, const char* name) {
    cursor.TableName = name;
    cursor.Session = &session;
    data = &static_cast<TABSDiskTableData&>(db.GetTableData(cursor));
    data->OpenForCursor(cursor);
    buffer = TABSBuffer(static_cast<size_t>(cursor.RecordBufferSize()), true);
    cursor.CurrentRecordBuffer = buffer.data();
  }
  ~TTableReader() {
    data->ReleaseRecordBuffer(buffer.data());
    data->CloseForCursor(cursor);
  }
  const TABSFieldDef& Field(int field) const { return data->FieldDefs().Item(field); }
  int32_t Int(int field) const { return LoadLE<int32_t>(buffer.data() + Field(field).BufferOffset); }
  // A value that fills the field has no terminator, so the length is bounded by the field: in 4
  // bytes, "ab" and two zeros give "ab", while "abcd" gives all four.
  std::string Text(int field) const {
    const char* text = reinterpret_cast<const char*>(buffer.data() + Field(field).BufferOffset);
    return std::string(text, strnlen(text, static_cast<size_t>(Field(field).BufferSize)));
  }
  // Reads the blob of the row now in the buffer; an empty one skips the read. A short read is
  // recorded as a test failure, but the string keeps its full size.
  std::string Blob(int field) {
    auto stream = data->OpenBlobStream(cursor, field, false);
    std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
    if (!bytes.empty()) {
      EXPECT_EQ(stream->Read(bytes.data(), stream->GetSize()), stream->GetSize());
    }
    data->ReleaseRecordBuffer(buffer.data());
    return bytes;
  }
  bool LargeBlob(int field) const { return TABSDiskBlobManager::ReferenceOf(Field(field), buffer.data()).ID == -1; }
  void UseIndex(const std::string& name) {
    const TABSIndexDefs& indexes = data->IndexManager().IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i)
      if (indexes.GetItem(i).Name == name) cursor.IndexID = indexes.GetItem(i).ObjectID;
    ASSERT_NE(cursor.IndexID, -1) << "no index " << name;
  }
  // Returns null for an unknown name, where UseIndex fails the test.
  const TABSIndexDef* Index(const std::string& name) const {
    const TABSIndexDefs& indexes = data->IndexManager().IndexDefs();
    for (int i = 0; i < indexes.Count(); ++i)
      if (indexes.GetItem(i).Name == name) return &indexes.GetItem(i);
    return nullptr;
  }
  // A key search on the active index for one value set by `fill`.
  bool Find(const std::function<void(uint8_t* key)>& fill) {
    // The key has the layout of a whole record, blank except for what `fill` writes at its field's
    // offset. One column is compared, so on a longer index the first column decides.
    TABSBuffer key(static_cast<size_t>(cursor.RecordBufferSize()), true);
    InitBlankRecord(data->FieldDefs(), key.data());
    fill(key.data());
    cursor.SearchKeyBuffer = key.data();
    cursor.SearchKeyColumnCount = 1;
    bool found = data->FindKey(cursor, ctEqual);
    // `key` dies with this call, so the cursor must not keep pointing at it.
    cursor.SearchKeyBuffer = nullptr;
    // FindKey places the cursor; this read loads the row found, so that Int and Text return its
    // values.
    return found && data->GetRecord(cursor, grmCurrent) == grFound;
  }

  TABSCursor cursor;
  TABSDiskTableData* data = nullptr;
  TABSBuffer buffer;
};

// The defaulted comparison includes `large`, so two rows with equal text still differ if their
// blobs are stored differently.
struct TTermRow {
  int32_t id;
  std::string term;
  int32_t main;
  std::string rtf;
  bool large;
  bool operator==(const TTermRow&) const = default;
};

struct TWordRow {
  std::string token, tokenna, ids, occurs;
  bool operator==(const TWordRow&) const = default;
};

// Every row of both tables, in physical order.
struct TContents {
  std::vector<TTermRow> terms;
  std::vector<TWordRow> words;
};

class TDictionaryFile {
 public:
  explicit TDictionaryFile(const std::string& name) : db(name) {
    TABSDatabaseOpenOptions options;
    options.ReadOnly = true;
    bool repair = false;
    db.OpenDatabase(options, repair);
    session = std::make_unique<TReaderSession>(db.ConnectSession(true));
  }
  // Runs before the members are destroyed, while both the session and the open database still
  // exist.
  ~TDictionaryFile() { db.DisconnectSession(session->SessionID()); }

  TContents ReadAll() {
    TContents c;
    {
      // The inner block closes the term table before the word table is opened. Within the braces
      // below, fields are evaluated from left to right, so LargeBlob runs after Blob has released
      // the buffer and relies on the blob reference still being there.
      TTableReader term(db, *session, dictionary_schema::kTermTable);
      while (term.data->GetRecord(term.cursor, grmNext) == grFound)
        c.terms.push_back({term.Int(dictionary_schema::tfIdTerm), term.Text(dictionary_schema::tfTerm),
                           term.Int(dictionary_schema::tfMain), term.Blob(dictionary_schema::tfRtf),
                           term.LargeBlob(dictionary_schema::tfRtf)});
    }
    TTableReader fts(db, *session, dictionary_schema::kFtsTable);
    while (fts.data->GetRecord(fts.cursor, grmNext) == grFound)
      c.words.push_back({fts.Text(dictionary_schema::ffToken), fts.Text(dictionary_schema::ffTokenNA),
                          fts.Text(dictionary_schema::ffIdArticles), fts.Text(dictionary_schema::ffOccurs)});
    return c;
  }

  // Declared before `session`, so it is destroyed after it.
  TABSDiskDatabaseData db;
  std::unique_ptr<TReaderSession> session;
};

// Keeps the order and any repeats of the list, so tests can check both.
inline std::vector<int32_t> Numbers(const std::string& list) {
  std::vector<int32_t> numbers;
  TIntStrSplitter splitter(list);
  int32_t n;
  while (splitter.NextNumber(n)) numbers.push_back(n);
  return numbers;
}
