// TABSDatabaseData: one open database of the process.
//
// Every open database (a file, or one of the engine's own "TEMP" and
// "MEMORY" databases) has one database data object, shared by every session
// of the process that uses it, and one table data object per table that a
// cursor has opened.  Its critical section serialises all work on its tables.
//
// The process keeps every database data object in one list; "TEMP" and
// "MEMORY" are made with it and live until the process ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TABSCursor;
class TABSDefaultExpressionParser;
class TABSPageManager;
class TABSSessionState;
class TABSTableData;

class TABSDatabaseData {
 public:
  explicit TABSDatabaseData(std::string name);
  TABSDatabaseData(const TABSDatabaseData&) = delete;
  TABSDatabaseData& operator=(const TABSDatabaseData&) = delete;
  virtual ~TABSDatabaseData();

  virtual void AddSession(TABSSessionState* session);
  virtual void RemoveSession(TABSSessionState* session);
  // Names of the tables (the open ones in the base; all of the file's in the
  // disk variant).
  virtual void GetTableNames(std::vector<std::string>& names);
  virtual void OpenDatabase() {}
  // A new table data object for the cursor's table, added to the list.
  virtual TABSTableData& CreateTableData(TABSCursor& cursor) = 0;
  // The open table of the cursor's name (upper-cased in the user's code page), or null.
  virtual TABSTableData* FindTableData(const TABSCursor& cursor);
  TABSTableData* FindTableData(const std::string& name);
  // Under the lock: the open table, else a new one.
  virtual TABSTableData& GetTableData(TABSCursor& cursor);
  virtual int32_t GetNextObjectID() = 0;
  virtual void CommitSession(int32_t sessionID);
  virtual void RollbackSession(int32_t sessionID);
  virtual void FlushDatabase() {}

  bool TableExists(const std::string& name);
  // Removes and destroys a table data object of the list.
  void RemoveTableData(TABSTableData& table);

  const std::string& Name() const { return name_; }
  std::recursive_mutex& Lock() { return lock_; }
  // The page manager of a file database; null for the engine's own databases.
  virtual TABSPageManager* PageManager() { return nullptr; }
  bool MultiUser() const { return multi_user_; }
  size_t SessionCount() const { return sessions_.size(); }
  const std::vector<std::unique_ptr<TABSTableData>>& Tables() const { return tables_; }

  // What decides which field defaults are expressions, for the table data
  // made from now on (the SQL layer's parser; none: every default is a
  // plain value).  Not owned.
  void SetDefaultExpressionParser(const TABSDefaultExpressionParser* parser) { default_expression_parser_ = parser; }
  const TABSDefaultExpressionParser* DefaultExpressionParser() const { return default_expression_parser_; }

  // Settings the disk variant stores and passes on.
  int32_t TuningValue1 = 20;
  int32_t TuningValue2 = 50;

 protected:
  TABSTableData& AddTableData(std::unique_ptr<TABSTableData> table);
  bool multi_user_ = false;

 private:
  const TABSDefaultExpressionParser* default_expression_parser_ = nullptr;
  std::string name_;
  std::recursive_mutex lock_;
  std::vector<TABSSessionState*> sessions_;
  std::vector<std::unique_ptr<TABSTableData>> tables_;
};

// The process-wide list of open database data objects.
class TABSDatabaseDataList {
 public:
  static TABSDatabaseDataList& Instance();

  std::mutex& Lock() { return lock_; }
  // The engine's own databases.
  TABSDatabaseData& Temporary();
  TABSDatabaseData& Memory();
  // Under Lock(): finds by a predicate, adds and removes file databases.
  TABSDatabaseData* Find(const std::function<bool(TABSDatabaseData&)>& match);
  TABSDatabaseData& Add(std::unique_ptr<TABSDatabaseData> database);
  void Remove(TABSDatabaseData& database);

 private:
  TABSDatabaseDataList();
  std::mutex lock_;
  std::vector<std::unique_ptr<TABSDatabaseData>> databases_;
  TABSDatabaseData* temporary_ = nullptr;
  TABSDatabaseData* memory_ = nullptr;
};
