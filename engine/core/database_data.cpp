#include "engine/core/database_data.h"

#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/core/cursor.h"
#include "engine/core/local_tables.h"
#include "engine/core/table_data.h"
#include "engine/pages/page_manager.h"

TABSDatabaseData::TABSDatabaseData(std::string name) : name_(std::move(name)) {}

TABSDatabaseData::~TABSDatabaseData() = default;

void TABSDatabaseData::AddSession(TABSSessionState* session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_.push_back(session);
}

void TABSDatabaseData::RemoveSession(TABSSessionState* session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

void TABSDatabaseData::GetTableNames(std::vector<std::string>& names) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (const auto& table : tables_) names.push_back(table->Name());
}

TABSTableData* TABSDatabaseData::FindTableData(const std::string& name) {
  std::string wanted = AnsiUpperCase(name);
  for (const auto& table : tables_)
    if (AnsiUpperCase(table->Name()) == wanted) return table.get();
  return nullptr;
}

TABSTableData* TABSDatabaseData::FindTableData(const TABSCursor& cursor) { return FindTableData(cursor.TableName); }

TABSTableData& TABSDatabaseData::GetTableData(TABSCursor& cursor) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (TABSTableData* table = FindTableData(cursor)) return *table;
  return CreateTableData(cursor);
}

TABSTableData& TABSDatabaseData::AddTableData(std::unique_ptr<TABSTableData> table) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  tables_.push_back(std::move(table));
  return *tables_.back();
}

void TABSDatabaseData::RemoveTableData(TABSTableData& table) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == &table; });
  if (it == tables_.end()) return;
  std::unique_ptr<TABSTableData> removed = std::move(*it);
  tables_.erase(it);
}

bool TABSDatabaseData::TableExists(const std::string& name) {
  std::vector<std::string> names;
  GetTableNames(names);
  std::string wanted = AnsiUpperCase(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return AnsiUpperCase(n) == wanted; });
}

void TABSDatabaseData::CommitSession(int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (TABSPageManager* pm = PageManager()) pm->ApplyChanges(sessionID);
}

void TABSDatabaseData::RollbackSession(int32_t sessionID) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (TABSPageManager* pm = PageManager()) pm->DiscardChanges(sessionID);
  for (const auto& table : tables_) table->AfterRollback(sessionID);
}

// --- the process-wide list -------------------------------------------------------------

TABSDatabaseDataList& TABSDatabaseDataList::Instance() {
  static TABSDatabaseDataList list;
  return list;
}

TABSDatabaseDataList::TABSDatabaseDataList() {
  databases_.push_back(std::make_unique<TABSLocalDatabaseData>("TEMP", true));
  temporary_ = databases_.back().get();
  databases_.push_back(std::make_unique<TABSLocalDatabaseData>("MEMORY", false));
  memory_ = databases_.back().get();
}

TABSDatabaseData& TABSDatabaseDataList::Temporary() { return *temporary_; }
TABSDatabaseData& TABSDatabaseDataList::Memory() { return *memory_; }

TABSDatabaseData* TABSDatabaseDataList::Find(const std::function<bool(TABSDatabaseData&)>& match) {
  for (const auto& database : databases_)
    if (match(*database)) return database.get();
  return nullptr;
}

TABSDatabaseData& TABSDatabaseDataList::Add(std::unique_ptr<TABSDatabaseData> database) {
  databases_.push_back(std::move(database));
  return *databases_.back();
}

void TABSDatabaseDataList::Remove(TABSDatabaseData& database) {
  if (&database == temporary_ || &database == memory_) return;
  databases_.erase(std::remove_if(databases_.begin(), databases_.end(),
                                  [&](const auto& d) { return d.get() == &database; }),
                   databases_.end());
}
