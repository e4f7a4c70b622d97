/*
 * Creates a dictionary database file through the engine and fills its two tables, term and fts.
 * The constructor makes the file, opens it for exclusive use and creates both tables; AddTerm and
 * AddFtsRow then build each row in their table's record buffer and insert it. Both tables share
 * one database object and one session, so they must be closed before either goes. Commit saves the
 * rows, and Close commits and shuts everything down in order. A writer destroyed without Close
 * discards the rows not yet committed.
 */
#include "tools/dictionary_writer.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/core/cursor.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "tools/word_index.h"

using namespace dictionary_schema;

namespace {

// The least session state a cursor needs: an id, and no transaction ever reported as open.
class TWriterSession final : public TABSSessionState {
 public:
  explicit TWriterSession(int32_t id) : id_(id) {}
  int32_t SessionID() const override { return id_; }
  bool InTransaction() const override { return false; }

 private:
  int32_t id_;
};

// One table open for inserting: its cursor and a record buffer that each
// row is built in.
class TTableWriter {
 public:
  // Only prepares the cursor; data_ stays null until Create, which must run before any row is
  // built. The cursor keeps the session's address, so the session must outlive this object.
  TTableWriter(TABSDiskDatabaseData& db, TABSSessionState& session, const char* name) : db_(db) {
    cursor_.TableName = name;
    cursor_.Session = &session;
    cursor_.Exclusive = true;
  }
  ~TTableWriter() {
    // Create never got as far as setting data_, so there is no buffer to release or table to
    // close.
    if (!data_) return;
    data_->ReleaseRecordBuffer(buffer_.data());
    try {
      data_->CloseForCursor(cursor_);
    } catch (...) {
      // Closing is best effort once the file is being given up.
    }
  }
  TTableWriter(const TTableWriter&) = delete;
  TTableWriter& operator=(const TTableWriter&) = delete;

  void Create(const TABSFieldDefs& fields, const TABSIndexDefs& indexes) {
    TABSConstraintDefs constraints;
    db_.CreateTableData(cursor_).CreateTable(cursor_, fields, constraints, indexes);
    data_ = &static_cast<TABSDiskTableData&>(db_.GetTableData(cursor_));
    data_->OpenForCursor(cursor_);
    // Sized from the cursor once the table is open. The cursor is then given the address of this
    // storage, so buffer_ must not be replaced while the table is in use.
    buffer_ = TABSBuffer(static_cast<size_t>(cursor_.RecordBufferSize()), true);
    cursor_.CurrentRecordBuffer = buffer_.data();
  }

  // Starts each row from a blank record, so nothing of the previous row remains. Each setter then
  // clears its field's null bit; a field that is not set keeps its blank state.
  void BeginRow() { InitBlankRecord(data_->FieldDefs(), buffer_.data()); }
  void SetInteger(int field, int32_t value) {
    StoreLE<int32_t>(FieldData(field), value);
    ClearNullBit(buffer_.data(), field);
  }
  void SetString(int field, std::string_view text) {
    const TABSFieldDef& def = data_->FieldDefs().Item(field);
    // The limit is in bytes. A value of exactly def.Size bytes fits, with its closing zero written
    // one byte after it.
    if (text.size() > static_cast<size_t>(def.Size))
      throw std::invalid_argument("value of " + def.Name + " longer than " + std::to_string(def.Size) +
                                  " characters: " + std::string(text));
    // The stored value ends at its first zero byte, so one inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos)
      throw std::invalid_argument("value of " + def.Name + " holds a zero byte");
    std::memcpy(FieldData(field), text.data(), text.size());
    FieldData(field)[text.size()] = 0;
    ClearNullBit(buffer_.data(), field);
  }
  // The value is compressed as the field's definition says and stored with
  // the record when it is inserted.
  void SetBlob(int field, std::string_view bytes) {
    std::unique_ptr<TABSCompressedBLOBStream> stream = data_->OpenBlobStream(cursor_, field, true);
    // Nothing is written to the stream for an empty value, but the empty stream is still stored. A
    // short write raises rather than leaving a truncated article.
    if (!bytes.empty() && stream->Write(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                              static_cast<int64_t>(bytes.size()))
      throw std::runtime_error("a BLOB value was not written whole");
    data_->WriteBlobFromStream(cursor_, field, *stream);
  }
  void InsertRow() {
    if (!data_->InsertRecord(cursor_)) {
      data_->ReleaseRecordBuffer(buffer_.data());
      throw std::runtime_error("a record could not be inserted into table " + cursor_.TableName);
    }
  }

  TABSDiskTableData& Data() { return *data_; }

 private:
  // The field's place in the row being built; valid only after Create.
  uint8_t* FieldData(int field) { return buffer_.data() + data_->FieldDefs().Item(field).BufferOffset; }

  TABSDiskDatabaseData& db_;
  TABSCursor cursor_;
  TABSDiskTableData* data_ = nullptr;
  TABSBuffer buffer_;
};

TABSIndexDef& AddIndex(TABSIndexDefs& indexes, const char* name, const char* column) {
  TABSIndexDef& index = indexes.AddCreated();
  index.Name = name;
  index.SetColumns({column}, {"ASC"}, {"CASE"});
  return index;
}

// The order of the fields matters: AddTerm addresses them by the tf numbers, so a field added or
// moved here needs those numbers changed too.
void TermSchema(uint8_t compression, TABSFieldDefs& fields, TABSIndexDefs& indexes) {
  fields.AddField("id_term", adtInteger);
  fields.AddField("term", adtString, kTermSize);
  fields.AddField("main", adtInteger);
  TABSFieldDef& rtf = fields.AddField("rtf", adtBlob);
  rtf.BlobCompressionAlgorithm = compression;
  // The level applies only when a compression algorithm is chosen; uncompressed articles get mode
  // 0.
  rtf.BlobCompressionMode = compression == kCompressionNone ? 0 : kRtfCompressionLevel;
  rtf.BlobBlockSize = kRtfBlockSize;
  AddIndex(indexes, kTermIndex, "id_term");
}

// The order must agree with the ff numbers used by AddFtsRow. The index is on tokenna, not on
// token. Both lists are string columns of kListSize, so SetString raises on a longer one.
void FtsSchema(TABSFieldDefs& fields, TABSIndexDefs& indexes) {
  fields.AddField("token", adtString, kTokenSize);
  fields.AddField("tokenna", adtString, kTokenSize);
  fields.AddField("id_articles", adtString, kListSize);
  fields.AddField("occurs", adtString, kListSize);
  AddIndex(indexes, kTokenIndex, "tokenna");
}

}  // namespace

struct TDictionaryWriter::TImpl {
  explicit TImpl(const std::string& fileName) : db(fileName) {}
  // Runs both after Close, when the session is already gone and there is nothing to discard, and
  // when a writer is abandoned. Every engine call is guarded, because an exception must not leave
  // a destructor.
  ~TImpl() {
    // Unsaved rows are given up; the tables close before the session ends.
    if (db.IsOpen() && session) {
      try {
        db.DiskPageManager().DiscardChanges(session->SessionID());
      } catch (...) {
      }
    }
    // The table writers refer to the session and the database, so they go before the session is
    // disconnected and the file closed.
    fts.reset();
    term.reset();
    try {
      if (session) db.DisconnectSession(session->SessionID());
      db.CloseDatabase();
    } catch (...) {
    }
  }

  // Declared first and so destroyed last, after the members that refer to it.
  TABSDiskDatabaseData db;
  std::unique_ptr<TWriterSession> session;
  std::unique_ptr<TTableWriter> term;
  std::unique_ptr<TTableWriter> fts;
};

TDictionaryWriter::TDictionaryWriter(const std::string& fileName, const TDictionaryFileOptions& options) {
  // Checked before anything is created, so an unknown code leaves no file behind.
  if (options.BlobCompression > kCompressionPpmd)
    throw std::invalid_argument("unknown compression code " + std::to_string(options.BlobCompression));
  TABSDatabaseCreateOptions create;
  create.PageSize = options.PageSize;
  create.PrivateFile = options.PrivateFile;
  // Outside the try block: only a failure after the file has been created leads to its removal
  // below. This temporary object just creates the file; Open works on one of its own.
  TABSDiskDatabaseData(fileName).CreateDatabase(create);

  try {
    Open(fileName, options);
  } catch (...) {
    // A file without its tables is no dictionary: it goes.
    impl_.reset();
    // The database was closed by the reset above. With an error code the removal cannot throw, so
    // the caller gets the original exception.
    std::error_code ignored;
    std::filesystem::remove(fileName, ignored);
    throw;
  }
}

void TDictionaryWriter::Open(const std::string& fileName, const TDictionaryFileOptions& options) {
  impl_ = std::make_unique<TImpl>(fileName);
  TABSDatabaseOpenOptions open;
  open.MultiUser = false;
  open.Exclusive = true;
  open.Durability = options.Durability;
  bool needRepair = false;
  impl_->db.OpenDatabase(open, needRepair);
  // The session must exist before the table writers, which take it by reference.
  impl_->session = std::make_unique<TWriterSession>(impl_->db.ConnectSession(false));

  impl_->term = std::make_unique<TTableWriter>(impl_->db, *impl_->session, kTermTable);
  TABSFieldDefs termFields;
  TABSIndexDefs termIndexes;
  TermSchema(options.BlobCompression, termFields, termIndexes);
  impl_->term->Create(termFields, termIndexes);

  impl_->fts = std::make_unique<TTableWriter>(impl_->db, *impl_->session, kFtsTable);
  TABSFieldDefs ftsFields;
  TABSIndexDefs ftsIndexes;
  FtsSchema(ftsFields, ftsIndexes);
  impl_->fts->Create(ftsFields, ftsIndexes);
}

TDictionaryWriter::~TDictionaryWriter() = default;

// Raises once Close has run, and for a negative id. Rows are inserted in the order of the calls
// and stay uncommitted until Commit or Close.
void TDictionaryWriter::AddTerm(int32_t id, std::string_view term, int32_t main, std::string_view rtf) {
  if (!impl_) throw std::logic_error("the dictionary file is closed");
  if (id < 0) throw std::invalid_argument("negative id_term " + std::to_string(id));
  TTableWriter& t = *impl_->term;
  t.BeginRow();
  t.SetInteger(tfIdTerm, id);
  t.SetString(tfTerm, term);
  t.SetInteger(tfMain, main);
  t.SetBlob(tfRtf, rtf);
  t.InsertRow();
}

void TDictionaryWriter::AddFtsRow(const TFtsRow& row) {
  if (!impl_) throw std::logic_error("the dictionary file is closed");
  TTableWriter& t = *impl_->fts;
  t.BeginRow();
  t.SetString(ffToken, row.Token);
  t.SetString(ffTokenNA, row.TokenNA);
  t.SetString(ffIdArticles, row.IdArticles);
  t.SetString(ffOccurs, row.Occurs);
  t.InsertRow();
}

void TDictionaryWriter::Commit() {
  if (!impl_) throw std::logic_error("the dictionary file is closed");
  // The one commit for both tables: it goes through term's data with the id of the session that
  // fts shares, and fts gets no commit of its own.
  impl_->term->Data().CommitChanges(impl_->session->SessionID(), false);
}

// A second call does nothing. If a step throws, impl_ is still set, so destroying the writer
// discards what was not committed and closes the rest.
void TDictionaryWriter::Close() {
  if (!impl_) return;
  Commit();
  impl_->fts.reset();
  impl_->term.reset();
  impl_->db.DisconnectSession(impl_->session->SessionID());
  impl_->session.reset();
  impl_->db.CloseDatabase();
  // From here on AddTerm, AddFtsRow and Commit raise instead of touching a closed file.
  impl_.reset();
}
