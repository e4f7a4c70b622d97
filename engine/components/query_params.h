// The parameters of a query component: one per :name of its SQL text.
//
// ParseSQLParams finds the :name references of a text, skipping quoted
// texts ('...', "..."), bracketed and back-quoted names and comments, so
// that a ":" there is no parameter.  A parameter keeps its value when the
// text is parsed again and still names it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/variant.h"

class TABSParam {
 public:
  explicit TABSParam(std::string name) : Name(std::move(name)) {}

  std::string Name;
  // The type the value is given to the statement with (adtNone: the value's own).
  TABSDataType DataType = adtNone;
  TABSVariant Value;

  bool IsNull() const { return Value.IsNull(); }
  void Clear() { Value.Clear(); }
  void SetAsString(std::string_view value);
  void SetAsInteger(int32_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  std::string AsString() const { return Value.IsNull() ? std::string() : Value.GetAsString(); }
};

class TABSParams {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TABSParam& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  // Ignoring case; null when absent.
  TABSParam* FindParam(std::string_view name) const;
  // "Parameter '%s' not found" (EDatabaseError) when absent.
  TABSParam& ParamByName(std::string_view name) const;
  TABSParam& Add(const std::string& name);
  void Clear() { items_.clear(); }
  // The parameters of `names`, in order, keeping the values of those
  // already there.
  void Reset(const std::vector<std::string>& names);

 private:
  std::vector<std::unique_ptr<TABSParam>> items_;
};

// The :name references of an SQL text, each name once, in order.
std::vector<std::string> ParseSQLParams(std::string_view text);
