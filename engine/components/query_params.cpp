/*
 * Finds the :name references in an SQL text and holds the parameter objects that carry their
 * values. ParseSQLParams returns distinct names, the form in which Reset takes them to rebuild the
 * list around the parameters already there. Names are compared without regard to case, both in the
 * parser and in the list. The setters replace the value and settle the data type if none was
 * chosen yet.
 */
#include "engine/components/query_params.h"

#include <algorithm>
#include <cctype>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"

void TABSParam::SetAsString(std::string_view value) {
  Value.Clear();
  Value.SetAsString(value);
  // A type chosen earlier stays: SetAsInteger and then SetAsString on a new parameter leaves
  // DataType at adtInteger.
  if (DataType == adtNone) DataType = adtString;
}

void TABSParam::SetAsInteger(int32_t value) {
  Value.Clear();
  Value.SetAsInteger(value);
  if (DataType == adtNone) DataType = adtInteger;
}

void TABSParam::SetAsLargeInt(int64_t value) {
  Value.Clear();
  Value.SetAsLargeint(value);
  if (DataType == adtNone) DataType = adtLargeint;
}

void TABSParam::SetAsFloat(double value) {
  Value.Clear();
  Value.SetAsFloat(value);
  if (DataType == adtNone) DataType = adtFloat;
}

void TABSParam::SetAsBoolean(bool value) {
  Value.Clear();
  Value.SetAsLogical(value);
  if (DataType == adtNone) DataType = adtLogical;
}

void TABSParam::SetAsDateTime(TDateTime value) {
  Value.Clear();
  Value.SetAsDateTime(value);
  if (DataType == adtNone) DataType = adtDateTime;
}

TABSParam* TABSParams::FindParam(std::string_view name) const {
  for (const auto& item : items_)
    if (AnsiSameText(item->Name, name)) return item.get();
  return nullptr;
}

TABSParam& TABSParams::ParamByName(std::string_view name) const {
  TABSParam* found = FindParam(name);
  if (!found) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
  return *found;
}

TABSParam& TABSParams::Add(const std::string& name) {
  items_.push_back(std::make_unique<TABSParam>(name));
  return *items_.back();
}

// Moving a kept parameter out leaves a null entry, which the search skips, so a name repeated in
// the list gets a new parameter the second time. Parameters no longer named are freed when the
// list is replaced, and pointers to them from FindParam then dangle.
void TABSParams::Reset(const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<TABSParam>> kept;
  for (const std::string& name : names) {
    auto found = std::find_if(items_.begin(), items_.end(),
                              [&](const std::unique_ptr<TABSParam>& p) { return p && AnsiSameText(p->Name, name); });
    if (found != items_.end())
      kept.push_back(std::move(*found));
    else
      kept.push_back(std::make_unique<TABSParam>(name));
  }
  items_ = std::move(kept);
}

std::vector<std::string> ParseSQLParams(std::string_view text) {
  std::vector<std::string> names;
  auto isNameChar = [](char c) {
    // Bytes from 0x80 up count as name characters, so non-ASCII letters do not cut a name short.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Quoted text: a doubled closing character stands for itself.
      char close = c == '[' ? ']' : c;
      ++i;
      while (i < text.size()) {
        if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close) {
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      // Steps over the closing character. An unclosed text leaves i past the end, which also ends
      // the outer loop.
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1])) {
      size_t start = ++i;
      while (i < text.size() && isNameChar(text[i])) ++i;
      std::string name(text.substr(start, i - start));
      // The first spelling wins: ":id = 1 OR :ID = 2" yields the one name "id".
      bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return AnsiSameText(n, name); });
      if (!known) names.push_back(std::move(name));
      continue;
    }
    ++i;
  }
  return names;
}
