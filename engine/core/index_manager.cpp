#include "engine/core/index_manager.h"

#include "engine/foundation/errors.h"
#include "engine/pages/page_manager.h"

TABSBaseIndexManager::TABSBaseIndexManager(TABSPageManager& pageManager, TABSPageManager* temporaryPages,
                                           const TABSFieldDefs& fields, TABSIndexRecordSource& records)
    : pm_(pageManager), temporary_pages_(temporaryPages), fields_(fields), records_(records) {}

TABSBaseIndexManager::~TABSBaseIndexManager() = default;

void TABSBaseIndexManager::LoadFromStream(TABSStream& stream) {
  indexes_.clear();
  defs_.LoadFromStream(stream);
}

void TABSBaseIndexManager::SaveToStream(TABSStream& stream) const { defs_.SaveToStream(stream); }

void TABSBaseIndexManager::AssignDefs(const TABSIndexDefs& defs) {
  indexes_.clear();
  defs_.Assign(defs);
}

TABSPageManager& TABSBaseIndexManager::PagesOf(const TABSIndexDef& def) {
  return def.Temporary && temporary_pages_ ? *temporary_pages_ : pm_;
}

TABSIndexDef& TABSBaseIndexManager::Definition(int32_t indexID) {
  int position = defs_.IndexOfObjectID(indexID);
  if (position < 0) RaiseABSError(20018, "Index not found");
  return defs_.GetItem(position);
}

TABSIndex& TABSBaseIndexManager::Index(int32_t indexID) {
  auto it = indexes_.find(indexID);
  if (it != indexes_.end()) return *it->second;
  TABSIndexDef& def = Definition(indexID);
  auto index = std::make_unique<TABSBTreeRecordIndex>(PagesOf(def), fields_, records_);
  index->AssignDef(def);
  return *indexes_.emplace(indexID, std::move(index)).first->second;
}

void TABSBaseIndexManager::BuildIndex(int32_t sessionID, int32_t indexID) {
  TABSIndexDef& def = Definition(indexID);
  auto index = std::make_unique<TABSBTreeRecordIndex>(PagesOf(def), fields_, records_);
  index->CreateIndex(sessionID, def, true);
  indexes_[indexID] = std::move(index);
}

void TABSBaseIndexManager::InsertKeys(const TABSIndexCursor& record) {
  for (int i = 0; i < defs_.Count(); ++i) Index(defs_.GetItem(i).ObjectID).InsertKey(record);
}

void TABSBaseIndexManager::DeleteKeys(const TABSIndexCursor& record) {
  for (int i = 0; i < defs_.Count(); ++i) Index(defs_.GetItem(i).ObjectID).DeleteKey(record);
}

void TABSBaseIndexManager::UpdateKeys(const TABSIndexCursor& record) {
  // Every old entry goes before any new one comes, so that two indexes can
  // never see the record under both keys at once.
  for (int i = 0; i < defs_.Count(); ++i) Index(defs_.GetItem(i).ObjectID).UpdateKey(record, true);
  for (int i = 0; i < defs_.Count(); ++i) Index(defs_.GetItem(i).ObjectID).UpdateKey(record, false);
}

void TABSBaseIndexManager::EmptyIndexes(int32_t sessionID) {
  for (int i = 0; i < defs_.Count(); ++i) Index(defs_.GetItem(i).ObjectID).EmptyIndex(sessionID);
}

void TABSBaseIndexManager::DropIndex(int32_t sessionID, int32_t indexID) {
  Index(indexID).DropIndex(sessionID);
  indexes_.erase(indexID);
  defs_.Delete(defs_.IndexOfObjectID(indexID));
}

void TABSBaseIndexManager::DropAll(int32_t sessionID) {
  while (defs_.Count() > 0) DropIndex(sessionID, defs_.GetItem(0).ObjectID);
}
