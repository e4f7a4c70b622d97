/*
 * Keeps parameters in the order added, each in its own allocation, so pointers from Items, Add and
 * FindParam survive later additions and end only with Clear or the list.
 */
#include "engine/sql/sql_params.h"

#include "engine/core/code_page.h"

TABSSQLParam* TABSSQLParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TABSSQLParam& TABSSQLParams::Add() {
  items_.push_back(std::make_unique<TABSSQLParam>());
  return *items_.back();
}

TABSSQLParam* TABSSQLParams::FindParam(std::string_view name) const {
  std::string wanted = AnsiUpperCase(name);
  for (const auto& item : items_)
    if (AnsiUpperCase(item->Name) == wanted) return item.get();
  return nullptr;
}
