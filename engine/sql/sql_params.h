// The parameters a statement text refers to (:name or ?).
//
// The query component fills a TABSSQLParams from its own parameters before
// each execution; the lexer resolves every parameter token against it while
// it cuts the text.  Names compare ignoring case (both upper-cased with the
// engine's code-page conversion).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/variant.h"

class TABSSQLParam : public TABSVariant {
 public:
  std::string Name;
};

class TABSSQLParams {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // The parameter at a 0-based position; nullptr outside the list.
  TABSSQLParam* Items(int32_t index) const;
  // A new empty parameter appended to the list.
  TABSSQLParam& Add();
  void Clear() { items_.clear(); }
  // The first parameter of that name, ignoring case; nullptr when none.
  TABSSQLParam* FindParam(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TABSSQLParam>> items_;
};
