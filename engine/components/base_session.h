// TABSBaseSession: one connection of one database component to one database.
//
// The session carries what every cursor working through it needs to know
// (its id with the database data, whether a transaction is open) and a list
// of named objects that live as long as the session: the last values of the
// sequences its inserts drew from (autoinc fields and named sequences).
//
// This is the contract; TABSLocalSession (local_session.h) connects it to
// the database data objects of this process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/cursor.h"
#include "engine/core/session_sequences.h"

// An object a session keeps by id (-1 when it is known by name only) and
// name (at most 255 characters).
class TABSSessionNamedObject {
 public:
  TABSSessionNamedObject(int32_t objectID, std::string_view name);
  virtual ~TABSSessionNamedObject() = default;

  int32_t ObjectID;
  std::string Name;
};

// A named 64-bit value: the last value a sequence gave this session.
class TABSSessionNamedObjectSequenceValue : public TABSSessionNamedObject {
 public:
  TABSSessionNamedObjectSequenceValue(int32_t objectID, std::string_view name, int64_t value)
      : TABSSessionNamedObject(objectID, name), Value(value) {}
  int64_t Value;
};

class TABSBaseSession : public TABSSessionState, public TABSSessionSequences {
 public:
  static constexpr int32_t kDefaultMaxConnections = 500;

  TABSBaseSession() = default;
  TABSBaseSession(const TABSBaseSession&) = delete;
  TABSBaseSession& operator=(const TABSBaseSession&) = delete;
  ~TABSBaseSession() override = default;

  // --- what the table data asks of a session ---
  int32_t SessionID() const override { return session_id_; }
  bool InTransaction() const override { return in_transaction_; }
  TABSSessionSequences* Sequences() override { return this; }

  // --- connection ---
  virtual bool IsConnected() const = 0;
  virtual void SetConnected(bool connect) = 0;
  // The page check switch of the open file's free-space manager; false and
  // nothing when no file database is connected.
  virtual bool GetFileOption() = 0;
  virtual void SetFileOption(bool value) = 0;
  // Creates a new database file at DatabaseFileName (20092 when this process
  // has that file open).
  virtual void CreateDatabase() = 0;
  virtual void GetTableNames(std::vector<std::string>& names) = 0;
  virtual bool TableExists(const std::string& name) = 0;

  // --- named objects ---
  // Replaces an object of the same id (for id -1, of the same name).
  void AddNamedObject(std::unique_ptr<TABSSessionNamedObject> object);
  // Upper-cased names compared; null when absent.
  TABSSessionNamedObject* FindNamedObjectByName(std::string_view name) const;
  TABSSessionNamedObject* FindNamedObjectById(int32_t objectID) const;
  void RemoveNamedObject(int32_t objectID);
  int NamedObjectCount() const { return static_cast<int>(named_objects_.size()); }

  // --- transactions ---
  virtual void StartTransaction() = 0;
  // 20229 outside a transaction; with `flush`, the file's buffers are
  // flushed after the changes are written.
  virtual void Commit(bool flush = true) = 0;
  virtual void Rollback() = 0;
  virtual void FlushDatabaseFile() = 0;

  // --- TABSSessionSequences over the named objects ---
  std::optional<int64_t> FindSequenceValue(int32_t sequenceID, std::string_view name) const override;
  void SetSequenceValue(int32_t sequenceID, std::string_view name, int64_t value) override;
  bool RequiresSequenceValue() const override { return RequireSequenceValues; }

  // --- settings, given by the database component before connecting ---
  // "MEMORY" and "TEMP" select the engine's own databases.
  std::string DatabaseName;
  std::string DatabaseFileName;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool MultiUser = false;
  int32_t MaxConnections = kDefaultMaxConnections;
  // The component's SessionName when multi-user, else empty.
  std::string SessionName;
  // Asking for the last value of a sequence this session never drew from is
  // an error (30012) instead of answering the table's last value.
  bool RequireSequenceValues = false;

 protected:
  int32_t session_id_ = -1;
  bool in_transaction_ = false;

 private:
  // Sorted by upper-cased name.
  std::vector<std::unique_ptr<TABSSessionNamedObject>> named_objects_;
};
