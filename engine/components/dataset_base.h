// TABSDataSetBase and TABSField: the dataset contract the components fill.
//
// A dataset is a current record over an ordered set of records, in one of a
// few states:
//   inactive   closed;
//   browse     reading: navigation, bookmarks, look-ups;
//   edit       the current record is being changed (Edit ... Post/Cancel);
//   insert     a new record is being built (Insert/Append ... Post/Cancel);
//   set-key    field values go into a search or range key (TABSTable);
//   calc       calculated fields are being computed (OnCalcFields).
// Field objects read and write the active record as variants and in the
// usual forms (AsString, AsInteger, AsFloat, AsDateTime).
//
// The base does the bookkeeping (states, begin/end of data, events, the
// active record buffer, calculated fields, bookmarks, Locate/Lookup, data
// change listeners for master-detail links); the descendant (TABSDataSet)
// provides the records through the protected Internal... operations.
//
// Errors are EDatabaseError with the dataset framework's texts, or the
// EABSException and EABSEngineError of the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/record_manager.h"
#include "engine/core/variant.h"

class TABSDataSetBase;
class TABSStream;

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields };

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// Locate and Lookup: strings compared ignoring case; partial: a string
// value matches every field value it starts.
struct TLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;
};

// Filter options: case-insensitive; no partial comparison ("ab*" is then no prefix).
struct TFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

// A position: the 6-byte record position and a flag (0 current, 1 before
// the first record, 2 after the last, 3 inserted).
using TBookmark = std::vector<uint8_t>;

class TABSField {
 public:
  TABSField(TABSDataSetBase& dataset, int index, std::string name, TABSDataType dataType, int32_t size,
            bool calculated);
  TABSField(const TABSField&) = delete;
  TABSField& operator=(const TABSField&) = delete;

  TABSDataSetBase& DataSet() const { return dataset_; }
  const std::string& FieldName() const { return name_; }
  // 0-based position among the dataset's fields.
  int Index() const { return index_; }
  // 1-based number of a data field (0 for calculated fields).
  int FieldNo() const { return calculated_ ? 0 : index_ + 1; }
  TABSDataType EngineType() const { return data_type_; }
  TFieldType DataType() const { return FieldTypeOfDataType(data_type_); }
  int32_t Size() const { return size_; }
  bool Calculated() const { return calculated_; }
  bool IsBlob() const { return IsBlobDataType(data_type_); }
  bool Required = false;
  bool ReadOnly = false;

  bool IsNull() const;
  TABSVariant Value() const;
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;

  void SetValue(const TABSVariant& value);
  void SetAsString(const std::string& value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);
  void SetAsBoolean(bool value);
  void Clear();

 private:
  TABSDataSetBase& dataset_;
  int index_;
  std::string name_;
  TABSDataType data_type_;
  int32_t size_;
  bool calculated_;
};

class TABSDataSetBase {
 public:
  TABSDataSetBase() = default;
  TABSDataSetBase(const TABSDataSetBase&) = delete;
  TABSDataSetBase& operator=(const TABSDataSetBase&) = delete;
  virtual ~TABSDataSetBase();

  // --- state ---
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_; }
  bool Modified() const { return modified_; }

  // --- navigation ---
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves up to `distance` records (negative: back); answers how many.
  int MoveBy(int distance);
  int64_t RecordCount();
  int64_t RecNo();
  void SetRecNo(int64_t number);
  // Reads the current record again.
  void Refresh();

  // --- bookmarks ---
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  // -1, 0 or 1; empty bookmarks sort first.
  int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- fields ---
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TABSField& Field(int index) const { return *fields_.at(static_cast<size_t>(index)); }
  // "Field '%s' not found".
  TABSField& FieldByName(const std::string& name) const;
  TABSField* FindField(const std::string& name) const;
  // A calculated field, filled by OnCalcFields: added while closed, it is
  // made at every open after the data fields.
  void AddCalculatedField(const std::string& name, TABSDataType dataType, int32_t size = 0);

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // Leaves edit, insert and set-key states by posting.
  void CheckBrowseMode();

  // --- look-ups (field names separated by ";") ---
  bool Locate(const std::string& keyFields, const std::vector<TABSVariant>& values,
              const TLocateOptions& options = {});
  // The result fields' values of the first matching record (empty when
  // none); the current record stays.
  std::vector<TABSVariant> Lookup(const std::string& keyFields, const std::vector<TABSVariant>& values,
                                  const std::string& resultFields);

  // --- filters ---
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  const TFilterOptions& FilterOptions() const { return filter_options_; }
  void SetFilterOptions(const TFilterOptions& options);
  std::function<void(TABSDataSetBase& dataset, bool& accept)> OnFilterRecord;

  // --- BLOBs ---
  virtual std::unique_ptr<TABSStream> CreateBlobStream(TABSField& field, TBlobStreamMode mode) = 0;

  // --- events ---
  std::function<void(TABSDataSetBase&)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  std::function<void(TABSDataSetBase&)> BeforeScroll, AfterScroll;
  std::function<void(TABSDataSetBase&)> BeforeEdit, AfterEdit, BeforeInsert, AfterInsert;
  std::function<void(TABSDataSetBase&)> BeforePost, AfterPost, BeforeCancel, AfterCancel;
  std::function<void(TABSDataSetBase&)> BeforeDelete, AfterDelete, OnNewRecord, OnCalcFields;
  std::function<void(TABSField&)> OnFieldChange;
  bool AutoCalcFields = true;

  // Data links: told after every change of the current record (open,
  // scroll, post, cancel, close); master-detail links use them.
  int AddDataListener(std::function<void(TABSDataSetBase&)> listener);
  void RemoveDataListener(int id);

 protected:
  // --- what descendants provide ---
  virtual void InternalOpen() = 0;   // prepares the records; fields are made by MakeField
  virtual void InternalClose() = 0;
  virtual void InternalFirst() = 0;  // before the first record
  virtual void InternalLast() = 0;   // after the last record
  // Reads the current, next or prior record into the active buffer.
  virtual TABSGetRecordResult InternalGetRecord(TABSGetRecordMode mode) = 0;
  // Puts the descendant's position onto the record of the active buffer.
  virtual void InternalSetToActive() = 0;
  virtual void InternalInitRecord() = 0;
  virtual void InternalEdit() = 0;
  virtual void InternalInsert() = 0;
  virtual void InternalPost(bool inserting) = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalCancel(bool inserting) = 0;
  virtual int64_t InternalRecordCount() = 0;
  virtual int64_t InternalGetRecNo() = 0;
  virtual void InternalSetRecNo(int64_t number) = 0;
  virtual TBookmark InternalBookmark() = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual int InternalCompareBookmarks(const TBookmark& a, const TBookmark& b) = 0;
  virtual bool InternalLocate(const std::vector<std::string>& fields, const std::vector<TABSVariant>& values,
                              const TLocateOptions& options) = 0;
  virtual void InternalFilterChanged() = 0;
  // A data field's value in the active buffer (or the key buffer in the
  // set-key state).
  virtual void GetFieldValue(const TABSField& field, TABSVariant& value) = 0;
  virtual void SetFieldValue(const TABSField& field, const TABSVariant& value) = 0;
  // Whether a field may be written in the set-key state (20019 otherwise).
  virtual void CheckSetKeyField(const TABSField& field) { (void)field; }
  // Post and Cancel in the set-key state finish or drop the key.
  virtual void InternalEndKey(bool post) { (void)post; }
  virtual bool IsReadOnly() const { return false; }

  // --- helpers for descendants ---
  TABSField& MakeField(const std::string& name, TABSDataType dataType, int32_t size);
  void ClearDataFields();
  void SetState(TDataSetState state) { state_ = state; }
  // Reads the first record after a change of order, range or filter.
  void Resync();
  // A descendant's search put the record it found into the active buffer.
  void FoundRecord();
  void FireBeforeScroll();
  void ReadFirstRecord() { ReadFirst(); }
  void NotifyDataListeners();
  void FieldChanged(TABSField& field);
  // Whether the record in the active buffer passes OnFilterRecord.
  bool PassesFilterCallback();
  bool HasFilterCallback() const { return filtered_ && OnFilterRecord != nullptr; }
  void RequireActive() const;

 private:
  friend class TABSField;
  void ReadFirst();
  void ReadLast();
  void CalculateFields();
  bool Step(bool forward);
  TABSVariant CalculatedValue(const TABSField& field) const;
  void SetCalculatedValue(const TABSField& field, const TABSVariant& value);
  void CheckWritable(const TABSField& field);

  struct TCalculatedDef {
    std::string Name;
    TABSDataType DataType;
    int32_t Size;
  };

  std::vector<std::unique_ptr<TABSField>> fields_;  // data fields, then calculated ones
  int data_field_count_ = 0;
  std::vector<TCalculatedDef> calculated_defs_;
  std::vector<TABSVariant> calculated_values_;
  TDataSetState state_ = dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  std::string filter_;
  bool filtered_ = false;
  TFilterOptions filter_options_;
  std::vector<std::pair<int, std::function<void(TABSDataSetBase&)>>> listeners_;
  int next_listener_ = 1;
};
