// TABSTable: a dataset over one table, optionally ordered by an index,
// searched by key and limited to a range of it.
//
// Key searches and ranges go through key buffers: SetKey (or EditKey) puts
// the table into the set-key state, in which assigning index fields fills
// the search key; GotoKey, GotoNearest, FindKey and FindNearest then search
// the current index.  SetRangeStart/SetRangeEnd and ApplyRange limit the
// table to a range of that index the same way.  A master source links the
// table to another dataset: whenever the master's current record changes,
// the table's range becomes the master's values of MasterFields.
//
// The table definitions used by CreateTable are the engine's (FieldDefs,
// IndexDefs, ConstraintDefs).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/core/constraint_defs.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"

class TABSTable : public TABSDataSet {
 public:
  explicit TABSTable(const void* owner = nullptr);
  ~TABSTable() override;

  // --- published properties ---
  const std::string& TableName() const { return table_name_; }
  // Only while closed.
  void SetTableName(const std::string& name);
  const std::string& IndexName() const { return index_name_; }
  // Switches the current index of an open table (and re-applies a master range).
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(const std::string& names);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  // Whether the table exists (opens the database if need be).
  bool Exists();
  TABSDataSetBase* MasterSource() const { return master_; }
  void SetMasterSource(TABSDataSetBase* master);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(const std::string& names);
  // Definitions for CreateTable.
  TABSFieldDefs FieldDefs;
  TABSIndexDefs IndexDefs;
  TABSConstraintDefs ConstraintDefs;

  // --- table operations (the table closed unless said otherwise) ---
  void CreateTable();
  void DeleteTable();
  // The table may be open.
  void EmptyTable();
  void RenameTable(const std::string& newName);
  void AddIndex(const std::string& name, const std::string& fields, bool unique = false, bool primary = false,
                bool descending = false, bool caseInsensitive = false);
  void DeleteIndex(const std::string& name);
  // The names of the index fields of the current index.
  std::vector<std::string> IndexFields() const;

  // --- keys ---
  // Positions on the first record whose leading index fields equal the
  // values; false (the position kept) when there is none.
  bool FindKey(const std::vector<TABSVariant>& values);
  void FindNearest(const std::vector<TABSVariant>& values);
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  // How many leading index fields the key being edited covers (0: all).
  int KeyFieldCount() const { return keys_[editing_key_].FieldCount; }
  void SetKeyFieldCount(int count) { keys_[editing_key_].FieldCount = count; }

  // --- ranges ---
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TABSVariant>& startValues, const std::vector<TABSVariant>& endValues);
  // Whether the range end being edited excludes its key.
  bool KeyExclusive() const { return keys_[editing_key_].Exclusive; }
  void SetKeyExclusive(bool value) { keys_[editing_key_].Exclusive = value; }

 protected:
  TABSLocalCursor* CreateCursor() override;
  void DestroyCursor() override;
  void AfterCursorOpened() override;
  uint8_t* ActiveBuffer() const override;
  void CheckSetKeyField(const TABSField& field) override;
  void InternalEndKey(bool post) override;

 private:
  enum TKeyKind { kLookup = 0, kRangeStart = 1, kRangeEnd = 2 };
  struct TKey {
    uint8_t* Buffer = nullptr;
    int32_t FieldCount = 0;
    bool Exclusive = false;
    bool Modified = false;
    bool Set = false;
  };

  // The cursor for table operations on a closed table.
  std::unique_ptr<TABSLocalCursor> OperationCursor();
  TABSLocalSession& EngineSession();
  void ReadIndexFields();
  void SwitchIndex();
  void AllocateKeys();
  void FreeKeys();
  void BeginKey(TKeyKind kind, bool clear);
  void AssignKeyValues(TKeyKind kind, const std::vector<TABSVariant>& values);
  bool SearchKey(bool exact);
  void ApplyRangeKeys();
  void MasterChanged();
  void LinkMaster();
  void UnlinkMaster();

  std::string table_name_;
  std::string index_name_;
  std::string index_field_names_;
  bool exclusive_ = false;
  std::unique_ptr<TABSLocalCursor> table_cursor_;
  // The index fields of the current index: field numbers of the dataset.
  std::vector<int> index_fields_;
  TKey keys_[3];
  TKeyKind editing_key_ = kLookup;
  TKey key_before_edit_;
  TABSBuffer key_backup_;
  bool range_applied_ = false;
  TABSDataSetBase* master_ = nullptr;
  std::string master_fields_;
  int master_listener_ = 0;
  // The database a closed table's operations opened, released after them.
  TABSDatabase* operation_database_ = nullptr;
};
