/*
 * Implements the states of a dataset and the order of its events, and leaves record access to the
 * Internal methods that a descendant supplies. Opening leads to dsBrowse, Edit and Insert enter
 * their own states, and Post or Cancel lead back. Moves, look-ups and active filter changes go
 * through CheckBrowseMode, which posts a pending edit, so they can raise a posting error. Fields
 * hold no values themselves: they read and write through the dataset, which keeps calculated
 * values in its own vector and works them out again when a record is read or a data field changes.
 */
#include "engine/components/dataset_base.h"

#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/foundation/format.h"
#include "engine/pages/stream.h"

namespace {

[[noreturn]] void RaiseDatabaseError(const std::string& text) { throw EDatabaseError(text); }

// Spaces around a name are trimmed, spaces inside it are kept, and empty parts are dropped: " ID ;
// Last Name;" gives "ID" and "Last Name". The added semicolon closes the last name.
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> result;
  std::string current;
  for (char c : names + ";") {
    if (c == ';') {
      size_t first = current.find_first_not_of(' ');
      size_t last = current.find_last_not_of(' ');
      if (first != std::string::npos) result.push_back(current.substr(first, last - first + 1));
      current.clear();
    } else {
      current += c;
    }
  }
  return result;
}

void Fire(const std::function<void(TABSDataSetBase&)>& event, TABSDataSetBase& dataset) {
  if (event) event(dataset);
}

}  // namespace

// --- fields ---------------------------------------------------------------------

TABSField::TABSField(TABSDataSetBase& dataset, int index, std::string name, TABSDataType dataType, int32_t size,
                     bool calculated)
    : dataset_(dataset), index_(index), name_(std::move(name)), data_type_(dataType), size_(size),
      calculated_(calculated) {}

// Nothing is cached, so IsNull followed by AsString fetches the value twice, which for a BLOB
// means two reads of its content.
TABSVariant TABSField::Value() const {
  TABSVariant value;
  if (calculated_)
    value = dataset_.CalculatedValue(*this);
  else
    dataset_.GetFieldValue(*this, value);
  return value;
}

bool TABSField::IsNull() const { return Value().IsNull(); }

// NULL and an empty string both come back as "", and only IsNull tells them apart. BLOB bytes are
// returned as they are, zeros included.
std::string TABSField::AsString() const {
  TABSVariant value = Value();
  if (value.IsNull()) return {};
  if (value.IsBlob()) return std::string(reinterpret_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
  return value.GetAsString();
}

// NULL reads as 0 here and in the other numeric and date getters, and as false in AsBoolean.
int32_t TABSField::AsInteger() const {
  TABSVariant value = Value();
  return value.IsNull() ? 0 : value.GetAsInteger();
}

int64_t TABSField::AsLargeInt() const {
  TABSVariant value = Value();
  return value.IsNull() ? 0 : value.GetAsLargeint();
}

double TABSField::AsFloat() const {
  TABSVariant value = Value();
  return value.IsNull() ? 0 : value.GetAsFloat();
}

TDateTime TABSField::AsDateTime() const {
  TABSVariant value = Value();
  return value.IsNull() ? 0 : value.GetAsDateTime();
}

bool TABSField::AsBoolean() const {
  TABSVariant value = Value();
  return !value.IsNull() && value.GetAsLogical();
}

void TABSField::SetValue(const TABSVariant& value) {
  // The check comes first so that a refused write changes nothing, and FieldChanged last so that
  // calculated fields are worked out from the new value.
  dataset_.CheckWritable(*this);
  if (calculated_)
    dataset_.SetCalculatedValue(*this, value);
  else
    dataset_.SetFieldValue(*this, value);
  dataset_.FieldChanged(*this);
}

void TABSField::SetAsString(const std::string& value) {
  TABSVariant v;
  if (IsBlob()) {
    // The explicit length keeps zero bytes in the data. An empty string leaves the variant without
    // data.
    if (!value.empty()) v.SetData(value.data(), static_cast<int32_t>(value.size()), TABSVariant::kCopy, astBlob);
  } else {
    v.SetAsString(value);
  }
  SetValue(v);
}

void TABSField::SetAsInteger(int32_t value) {
  TABSVariant v;
  v.SetAsInteger(value);
  SetValue(v);
}

void TABSField::SetAsLargeInt(int64_t value) {
  TABSVariant v;
  v.SetAsLargeint(value);
  SetValue(v);
}

void TABSField::SetAsFloat(double value) {
  TABSVariant v;
  v.SetAsFloat(value);
  SetValue(v);
}

void TABSField::SetAsDateTime(TDateTime value) {
  TABSVariant v;
  v.SetAsDateTime(value);
  SetValue(v);
}

void TABSField::SetAsBoolean(bool value) {
  TABSVariant v;
  v.SetAsLogical(value);
  SetValue(v);
}

void TABSField::Clear() { SetValue(TABSVariant(StorageTypeOf(data_type_))); }

// --- opening and closing ------------------------------------------------------------

TABSDataSetBase::~TABSDataSetBase() = default;

void TABSDataSetBase::RequireActive() const {
  if (!Active()) RaiseDatabaseError("Cannot perform this operation on a closed dataset");
}

void TABSDataSetBase::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Fire(BeforeOpen, *this);
    // Closing leaves the field objects in place; they are destroyed here, so pointers to them do
    // not survive a reopening.
    ClearDataFields();
    InternalOpen();
    // Calculated fields come after the data fields. With five data fields the first calculated one
    // has index 5 and uses slot 0 of calculated_values_.
    data_field_count_ = FieldCount();
    for (const TCalculatedDef& def : calculated_defs_)
      fields_.push_back(
          std::make_unique<TABSField>(*this, FieldCount(), def.Name, def.DataType, def.Size, true));
    calculated_values_.assign(calculated_defs_.size(), TABSVariant());
    // Set before the first read because an OnCalcFields handler already runs during it and needs
    // an active dataset.
    state_ = dsBrowse;
    try {
      ReadFirst();
    } catch (...) {
      // A failed first read undoes the opening without firing AfterOpen or the close events.
      state_ = dsInactive;
      InternalClose();
      throw;
    }
    Fire(AfterOpen, *this);
    NotifyDataListeners();
    return;
  }
  // Closing discards an unposted edit, whereas moving to another record posts it.
  if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) Cancel();
  Fire(BeforeClose, *this);
  // The dataset already counts as closed while its cursor is taken down, so calls that need an
  // active dataset are refused from here on.
  state_ = dsInactive;
  bof_ = eof_ = true;
  InternalClose();
  Fire(AfterClose, *this);
  NotifyDataListeners();
}

TABSField& TABSDataSetBase::MakeField(const std::string& name, TABSDataType dataType, int32_t size) {
  fields_.push_back(std::make_unique<TABSField>(*this, FieldCount(), name, dataType, size, false));
  return *fields_.back();
}

// Calculated fields go too; SetActive makes them again from calculated_defs_, which is kept.
void TABSDataSetBase::ClearDataFields() {
  fields_.clear();
  data_field_count_ = 0;
}

void TABSDataSetBase::AddCalculatedField(const std::string& name, TABSDataType dataType, int32_t size) {
  // Fields are made from the definitions during opening, so a definition added later would have no
  // field and no value slot.
  if (Active()) RaiseDatabaseError("Cannot perform this operation on an open dataset");
  calculated_defs_.push_back(TCalculatedDef{name, dataType, size});
}

TABSField* TABSDataSetBase::FindField(const std::string& name) const {
  // Data fields are searched before calculated ones, so a data field wins when both have the same
  // name. Case does not matter.
  for (const auto& field : fields_)
    if (AnsiSameText(field->FieldName(), name)) return field.get();
  return nullptr;
}

TABSField& TABSDataSetBase::FieldByName(const std::string& name) const {
  TABSField* field = FindField(name);
  if (!field) RaiseDatabaseError("Field '" + name + "' not found");
  return *field;
}

// --- navigation ---------------------------------------------------------------------

void TABSDataSetBase::ReadFirst() {
  // InternalFirst only places the cursor ahead of the first record; the grmNext read fetches it.
  // With no record, both flags are set and the buffer is blanked, so fields do not show the row
  // that was there before.
  InternalFirst();
  if (InternalGetRecord(grmNext) == grFound) {
    bof_ = true;
    eof_ = false;
    CalculateFields();
  } else {
    bof_ = eof_ = true;
    InternalInitRecord();
  }
}

void TABSDataSetBase::ReadLast() {
  // The mirror of ReadFirst: the cursor goes behind the last record and the grmPrior read fetches
  // it.
  InternalLast();
  if (InternalGetRecord(grmPrior) == grFound) {
    bof_ = false;
    eof_ = true;
    CalculateFields();
  } else {
    bof_ = eof_ = true;
    InternalInitRecord();
  }
}

void TABSDataSetBase::First() {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  ReadFirst();
  Fire(AfterScroll, *this);
  NotifyDataListeners();
}

void TABSDataSetBase::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  ReadLast();
  Fire(AfterScroll, *this);
  NotifyDataListeners();
}

// The end flag is set by the step that fails, not by arriving at the last row. With three rows,
// First and two Next calls show row 3 with eof_ still false; the third Next sets eof_ and leaves
// row 3 on show.
bool TABSDataSetBase::Step(bool forward) {
  if (forward ? eof_ : bof_) return false;
  if (IsEmpty()) return false;
  InternalSetToActive();
  if (InternalGetRecord(forward ? grmNext : grmPrior) == grFound) {
    bof_ = eof_ = false;
    CalculateFields();
    return true;
  }
  (forward ? eof_ : bof_) = true;
  // The record shown stays the current one.
  InternalSetToActive();
  return false;
}

void TABSDataSetBase::Next() { MoveBy(1); }

void TABSDataSetBase::Prior() { MoveBy(-1); }

// Answers the steps really taken, with their sign: MoveBy(-5) from the third row gives -2. Scroll
// events and listeners run once for the whole move, and not at all when the dataset already stands
// at that end. Even a distance of 0 posts a pending edit.
int TABSDataSetBase::MoveBy(int distance) {
  CheckBrowseMode();
  if (distance == 0) return 0;
  bool forward = distance > 0;
  if (forward ? eof_ : bof_) return 0;
  Fire(BeforeScroll, *this);
  int moved = 0;
  for (int i = 0; i < (forward ? distance : -distance); ++i) {
    if (!Step(forward)) break;
    ++moved;
  }
  Fire(AfterScroll, *this);
  NotifyDataListeners();
  return forward ? moved : -moved;
}

int64_t TABSDataSetBase::RecordCount() {
  RequireActive();
  return InternalRecordCount();
}

int64_t TABSDataSetBase::RecNo() {
  RequireActive();
  // A record being inserted has no number yet, so it answers -1 like an empty dataset.
  if (state_ == dsInsert || IsEmpty()) return -1;
  InternalSetToActive();
  return InternalGetRecNo();
}

void TABSDataSetBase::SetRecNo(int64_t number) {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  InternalSetRecNo(number);
  if (InternalGetRecord(grmCurrent) == grFound) {
    bof_ = eof_ = false;
    CalculateFields();
  }
  Fire(AfterScroll, *this);
  NotifyDataListeners();
}

void TABSDataSetBase::Refresh() {
  CheckBrowseMode();
  Resync();
}

// Rereads the row on show if it still exists and leaves bof_ and eof_ alone; otherwise it falls
// back to the first record.
void TABSDataSetBase::Resync() {
  if (!Active()) return;
  if (!IsEmpty()) {
    InternalSetToActive();
    if (InternalGetRecord(grmCurrent) == grFound) {
      CalculateFields();
      NotifyDataListeners();
      return;
    }
  }
  ReadFirst();
  NotifyDataListeners();
}

// Expects the found record to be in the buffer already. It only updates the flags and calculated
// values and tells the handlers.
void TABSDataSetBase::FoundRecord() {
  bof_ = eof_ = false;
  CalculateFields();
  Fire(AfterScroll, *this);
  NotifyDataListeners();
}

void TABSDataSetBase::FireBeforeScroll() { Fire(BeforeScroll, *this); }

// --- bookmarks ------------------------------------------------------------------------

TBookmark TABSDataSetBase::GetBookmark() {
  RequireActive();
  // An empty bookmark stands for no record, and GotoBookmark takes it as a request to do nothing.
  if (IsEmpty()) return {};
  return InternalBookmark();
}

void TABSDataSetBase::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (bookmark.empty()) return;
  Fire(BeforeScroll, *this);
  InternalGotoBookmark(bookmark);
  if (InternalGetRecord(grmCurrent) != grFound) {
    // The cursor has already left the row on show, so the dataset is brought back to a readable
    // record before the exception goes out.
    Resync();
    RaiseDatabaseError("Record not found");
  }
  bof_ = eof_ = false;
  CalculateFields();
  Fire(AfterScroll, *this);
  NotifyDataListeners();
}

int TABSDataSetBase::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts before any other, and two empty ones are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return InternalCompareBookmarks(a, b);
}

// --- editing -----------------------------------------------------------------------

void TABSDataSetBase::CheckBrowseMode() {
  RequireActive();
  // Key entry is ended through Post as well. If posting fails the exception stops the caller
  // before it has moved, and the edit stays open.
  if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) Post();
}

// Does nothing when an edit or insert is already under way, so the events do not fire twice. On an
// empty dataset there is no row to change, and an insert starts instead.
void TABSDataSetBase::Edit() {
  RequireActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckBrowseMode();
  if (IsReadOnly()) RaiseABSError(10106, "Dataset is in read only mode");
  if (IsEmpty()) {
    Insert();
    return;
  }
  Fire(BeforeEdit, *this);
  InternalSetToActive();
  InternalEdit();
  // Set only after InternalEdit has succeeded, so a row that cannot be edited leaves the dataset
  // browsing.
  state_ = dsEdit;
  modified_ = false;
  Fire(AfterEdit, *this);
}

void TABSDataSetBase::Insert() {
  CheckBrowseMode();
  if (IsReadOnly()) RaiseABSError(10106, "Dataset is in read only mode");
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
  InternalInsert();
  state_ = dsInsert;
  modified_ = false;
  calculated_values_.assign(calculated_values_.size(), TABSVariant());
  // The state is already dsInsert, so the handler can fill in default values. Doing so marks the
  // record as modified through FieldChanged.
  Fire(OnNewRecord, *this);
  Fire(AfterInsert, *this);
}

// InternalInsert takes no position, so there is nothing to tell the two calls apart.
void TABSDataSetBase::Append() { Insert(); }

void TABSDataSetBase::Post() {
  RequireActive();
  if (state_ == dsSetKey) {
    InternalEndKey(true);
    state_ = dsBrowse;
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) RaiseABSError(10030, "Dataset is not in insert or edit mode");
  Fire(BeforePost, *this);
  // Taken after BeforePost, whose handler may still change fields, and before the state is reset
  // below. If InternalPost raises, the state stays as it is and the edit can go on.
  bool inserting = state_ == dsInsert;
  InternalPost(inserting);
  state_ = dsBrowse;
  modified_ = false;
  bof_ = eof_ = false;
  CalculateFields();
  Fire(AfterPost, *this);
  NotifyDataListeners();
}

void TABSDataSetBase::Cancel() {
  RequireActive();
  if (state_ == dsSetKey) {
    InternalEndKey(false);
    state_ = dsBrowse;
    return;
  }
  // Cancelling without an edit is harmless, while Post raises 10030 in that case.
  if (state_ != dsEdit && state_ != dsInsert) return;
  Fire(BeforeCancel, *this);
  bool inserting = state_ == dsInsert;
  InternalCancel(inserting);
  state_ = dsBrowse;
  modified_ = false;
  // Reads the stored row again, which replaces the changed values in the buffer.
  Resync();
  Fire(AfterCancel, *this);
}

void TABSDataSetBase::Delete() {
  RequireActive();
  // A record not yet posted is simply discarded, and no delete events fire. In dsEdit the row is
  // deleted without posting its changes first.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (state_ == dsSetKey) Cancel();
  if (IsEmpty()) RaiseDatabaseError("Cannot perform this operation on an empty dataset");
  if (IsReadOnly()) RaiseABSError(10106, "Dataset is in read only mode");
  Fire(BeforeDelete, *this);
  Fire(BeforeScroll, *this);
  InternalSetToActive();
  InternalDelete();
  state_ = dsBrowse;
  // The record after the deleted one becomes current, else the one before.
  if (InternalGetRecord(grmNext) == grFound) {
    bof_ = eof_ = false;
    CalculateFields();
  } else if (InternalGetRecord(grmPrior) == grFound) {
    // Reached when the last row was deleted: removing row 3 of 3 shows row 2 with eof_ set.
    bof_ = false;
    eof_ = true;
    CalculateFields();
  } else {
    bof_ = eof_ = true;
    InternalInitRecord();
  }
  Fire(AfterDelete, *this);
  Fire(AfterScroll, *this);
  NotifyDataListeners();
}

void TABSDataSetBase::CheckWritable(const TABSField& field) {
  RequireActive();
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey && state_ != dsCalcFields)
    RaiseABSError(10007, "Dataset not in edit or insert mode");
  // An OnCalcFields handler may set calculated fields only, so working them out cannot change the
  // record itself.
  if (state_ == dsCalcFields && !field.Calculated())
    RaiseABSError(10007, "Dataset not in edit or insert mode");
  if (state_ == dsSetKey) CheckSetKeyField(field);
}

void TABSDataSetBase::FieldChanged(TABSField& field) {
  if (state_ == dsEdit || state_ == dsInsert) modified_ = true;
  // Setting a calculated field must not start a new calculation: the OnCalcFields handler sets
  // such fields itself and would be called again without end.
  if (!field.Calculated() && state_ != dsSetKey) CalculateFields();
  if (OnFieldChange) OnFieldChange(field);
}

// --- look-ups ---------------------------------------------------------------------

bool TABSDataSetBase::Locate(const std::string& keyFields, const std::vector<TABSVariant>& values,
                             const TLocateOptions& options) {
  CheckBrowseMode();
  std::vector<std::string> names = SplitFieldNames(keyFields);
  Fire(BeforeScroll, *this);
  InternalSetToActive();
  bool found = InternalLocate(names, values, options);
  if (found) {
    bof_ = eof_ = false;
    CalculateFields();
    Fire(AfterScroll, *this);
    NotifyDataListeners();
  } else {
    // A miss keeps the row on show and moves the cursor back to it. BeforeScroll has fired by
    // then, but AfterScroll fires only on a hit.
    InternalSetToActive();
  }
  return found;
}

std::vector<TABSVariant> TABSDataSetBase::Lookup(const std::string& keyFields, const std::vector<TABSVariant>& values,
                                                 const std::string& resultFields) {
  CheckBrowseMode();
  std::vector<std::string> names = SplitFieldNames(keyFields);
  std::vector<TABSField*> results;
  // Result names are looked up before the cursor moves, so an unknown name raises with the
  // position unchanged.
  for (const std::string& name : SplitFieldNames(resultFields)) results.push_back(&FieldByName(name));
  TBookmark here = IsEmpty() ? TBookmark() : InternalBookmark();
  InternalSetToActive();
  std::vector<TABSVariant> answer;
  // An empty answer means that no record matched. No scroll events or listeners run, since the row
  // on show is the same afterwards.
  if (InternalLocate(names, values, TLocateOptions())) {
    CalculateFields();
    for (TABSField* field : results) answer.push_back(field->Value());
  }
  // The current record comes back as it was.
  if (!here.empty()) {
    InternalGotoBookmark(here);
    InternalGetRecord(grmCurrent);
    CalculateFields();
  }
  return answer;
}

// --- filters -------------------------------------------------------------------------

void TABSDataSetBase::SetFilter(const std::string& text) {
  if (text == filter_) return;
  filter_ = text;
  // While filtering is off the text is only stored, and SetFiltered(true) applies it later.
  if (Active() && filtered_) {
    CheckBrowseMode();
    InternalFilterChanged();
    ReadFirst();
    NotifyDataListeners();
  }
}

void TABSDataSetBase::SetFiltered(bool value) {
  if (value == filtered_) return;
  filtered_ = value;
  if (Active()) {
    // A pending edit is posted while the cursor still has the old filter. InternalFilterChanged
    // then passes on the new settings, and the dataset starts again at the first record that
    // passes them.
    CheckBrowseMode();
    InternalFilterChanged();
    ReadFirst();
    NotifyDataListeners();
  }
}

void TABSDataSetBase::SetFilterOptions(const TFilterOptions& options) {
  filter_options_ = options;
  if (Active() && filtered_) {
    CheckBrowseMode();
    InternalFilterChanged();
    ReadFirst();
    NotifyDataListeners();
  }
}

bool TABSDataSetBase::PassesFilterCallback() {
  // Without a handler every record passes.
  bool accept = true;
  if (OnFilterRecord) OnFilterRecord(*this, accept);
  return accept;
}

// --- calculated fields and listeners ---------------------------------------------------

void TABSDataSetBase::CalculateFields() {
  if (calculated_defs_.empty() || !OnCalcFields || !AutoCalcFields) return;
  // Emptied first, so a field the handler does not set is blank instead of showing the previous
  // record's value.
  calculated_values_.assign(calculated_defs_.size(), TABSVariant());
  TDataSetState saved = state_;
  // This state is what lets CheckWritable accept calculated fields while the dataset is only
  // browsing. The earlier state comes back even when the handler throws.
  state_ = dsCalcFields;
  try {
    OnCalcFields(*this);
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
}

TABSVariant TABSDataSetBase::CalculatedValue(const TABSField& field) const {
  // With five data fields, index 6 gives slot 1. An index below the data field count wraps to a
  // huge unsigned number, fails the range test and answers an empty value.
  size_t i = static_cast<size_t>(field.Index() - data_field_count_);
  return i < calculated_values_.size() ? calculated_values_[i] : TABSVariant();
}

void TABSDataSetBase::SetCalculatedValue(const TABSField& field, const TABSVariant& value) {
  size_t i = static_cast<size_t>(field.Index() - data_field_count_);
  if (i < calculated_values_.size()) calculated_values_[i] = value;
}

int TABSDataSetBase::AddDataListener(std::function<void(TABSDataSetBase&)> listener) {
  listeners_.emplace_back(next_listener_, std::move(listener));
  // Answers the number just stored with the listener, then counts on, so the number of a removed
  // listener is not given out again.
  return next_listener_++;
}

void TABSDataSetBase::RemoveDataListener(int id) {
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first == id; });
}

void TABSDataSetBase::NotifyDataListeners() {
  // Works on a copy, so a listener may add or remove listeners during the round. One removed
  // meanwhile is still called this time, and one added waits for the next round.
  std::vector<std::pair<int, std::function<void(TABSDataSetBase&)>>> listeners = listeners_;
  for (auto& [id, listener] : listeners)
    if (listener) listener(*this);
}
