// String nodes: concatenation and the string functions.  Wide text stays
// wide: a function of a wide argument gives wide text.
#include <algorithm>

#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/expr_nodes_value.h"

namespace {

bool IsWideText(const TABSVariant& v) { return v.IsWideString() || v.ValueType() == astWideMemo; }

// Empty text goes to Clear, the call GetValue also makes for a NULL result. Other text is stored
// with its terminating zero counted, so 'abc' takes 4 bytes.
void SetText(TABSVariant& target, const std::string& text) {
  if (text.empty()) return target.Clear(astString);
  target.SetData(text.c_str(), static_cast<int32_t>(text.size() + 1), TABSVariant::kCopy, astString);
}

void SetWideText(TABSVariant& target, const std::u16string& text) {
  if (text.empty()) return target.Clear(astWideString);
  // Two bytes per character plus two for the terminator, which stays zero from the initialisation:
  // 'AB' gives 6 bytes. The low byte is written first whatever the machine's own byte order is.
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[i * 2] = static_cast<uint8_t>(text[i] & 0xFF);
    bytes[i * 2 + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  target.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), TABSVariant::kCopy, astWideString);
}

template <typename Text>
bool IsTrimmed(typename Text::value_type c) {
  // The cast turns a negative char into a very large number, so where char is signed the bytes
  // from 0x80 up are kept instead of comparing as less than a blank.
  return static_cast<uint32_t>(c) <= ' ';  // blanks and control characters
}

template <typename Text>
Text Trimmed(const Text& text, bool front, bool back) {
  size_t begin = 0, end = text.size();
  if (front)
    while (begin < end && IsTrimmed<Text>(text[begin])) ++begin;
  // When both ends are trimmed, a text of blanks has begin equal to end by now, so this loop stops
  // at once and the result is empty.
  if (back)
    while (end > begin && IsTrimmed<Text>(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// SUBSTRING's part of a text of `length` characters: [begin, begin + count).
void SubstringBounds(int64_t length, int64_t start, bool hasCount, int64_t count, size_t& begin, size_t& size) {
  int64_t first = std::max<int64_t>(start, 1);
  // start + count, without overflowing: past the end is the end anyway.
  int64_t last = length + 1;  // exclusive, 1-based
  // With length 5, start 2 and count 3 give last = 5, so begin is 1 and size 3. Start -1 and count
  // 3 give last = 2: positions before the text use up part of the count and one character is left.
  // Start 4 and count 10 stop at last = 6, which leaves two.
  if (hasCount) last = count <= 0 ? start : start > length + 1 - count ? length + 1 : start + count;
  last = std::min<int64_t>(last, length + 1);
  if (last <= first) {
    // Reached when start is past the end or count is 0, for example. Begin goes back to 0 because
    // substr throws for a position beyond the text.
    begin = size = 0;
    return;
  }
  begin = static_cast<size_t>(first - 1);
  size = static_cast<size_t>(last - first);
}

// The text of a value: a BLOB's bytes as they are (field values and
// constants hold exactly the stored bytes), anything else as its text.
std::string AnsiText(const TABSVariant& v) {
  // Passing the size keeps zero bytes inside a BLOB, where a plain C string would end.
  if (v.ValueType() == astBlob)
    return v.IsNull() ? std::string() : std::string(reinterpret_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
  return v.GetAsString();
}

}  // namespace

TABSVariant& TABSExprNodeStringFunction::GetValue() {
  if (Operator == eoConcat) {
    // Every operand keeps its own value, so all can be read before joining.
    bool wide = false;
    // GetValue stands left of || so that it runs for every child even after a wide one is found;
    // the joins below read child->Value and rely on that.
    for (auto& child : Children) wide = IsWideText(child->GetValue()) || wide;
    if (wide) {
      std::u16string text;
      for (auto& child : Children) text += child->Value.GetAsWideString();
      SetWideText(Value, text);
    } else {
      std::string text;
      for (auto& child : Children) text += AnsiText(child->Value);
      SetText(Value, text);
    }
    return Value;
  }
  const TABSVariant& arg = Child(0).GetValue();
  // Outside concatenation a NULL first argument makes the result NULL, with the storage type that
  // GetDataType announces.
  if (arg.IsNull()) {
    Value.Clear(StorageTypeOf(GetDataType()));
    return Value;
  }
  const bool wide = IsWideText(arg);
  switch (Operator) {
    case eoUpper:
      wide ? SetWideText(Value, WideUpperCase(arg.GetAsWideString())) : SetText(Value, AnsiUpperCase(AnsiText(arg)));
      break;
    case eoLower:
      wide ? SetWideText(Value, WideLowerCase(arg.GetAsWideString())) : SetText(Value, AnsiLowerCase(AnsiText(arg)));
      break;
    case eoTrim:
    case eoLTrim:
    case eoRTrim: {
      bool front = Operator != eoRTrim, back = Operator != eoLTrim;
      wide ? SetWideText(Value, Trimmed(arg.GetAsWideString(), front, back))
           : SetText(Value, Trimmed(AnsiText(arg), front, back));
      break;
    }
    case eoLength: {
      int64_t length = wide ? static_cast<int64_t>(arg.GetAsWideString().size())
                            : static_cast<int64_t>(AnsiText(arg).size());
      Value.Clear(astInteger);
      Value.SetAsInteger(static_cast<int32_t>(length));
      break;
    }
    case eoPos: {
      // POS(sub, s): where sub is found in s.
      const TABSVariant& in = Child(1).GetValue();
      if (in.IsNull()) return Value.Clear(astInteger), Value;
      size_t at;
      // One wide operand is enough for a wide search, since find needs both texts in the same
      // character type.
      if (wide || IsWideText(in))
        at = in.GetAsWideString().find(arg.GetAsWideString());
      else
        at = AnsiText(in).find(AnsiText(arg));
      Value.Clear(astInteger);
      // find counts from 0 and the result from 1: 'b' in 'abc' is found at 1 and gives 2, so 0 is
      // free to mean not found.
      Value.SetAsInteger(at == std::string::npos ? 0 : static_cast<int32_t>(at + 1));
      break;
    }
    case eoSubstring: {
      const TABSVariant& start = Child(1).GetValue();
      if (start.IsNull()) return Value.Clear(StorageTypeOf(GetDataType())), Value;
      bool hasCount = ChildCount() > 2;
      int64_t count = 0;
      if (hasCount) {
        const TABSVariant& c = Child(2).GetValue();
        if (c.IsNull()) return Value.Clear(StorageTypeOf(GetDataType())), Value;
        count = c.GetAsLargeint();
      }
      size_t begin, size;
      if (wide) {
        std::u16string text = arg.GetAsWideString();
        SubstringBounds(static_cast<int64_t>(text.size()), start.GetAsLargeint(), hasCount, count, begin, size);
        SetWideText(Value, text.substr(begin, size));
      } else {
        std::string text = AnsiText(arg);
        SubstringBounds(static_cast<int64_t>(text.size()), start.GetAsLargeint(), hasCount, count, begin, size);
        SetText(Value, text.substr(begin, size));
      }
      break;
    }
    default: RaiseABSError(30287, "Unknown operator: '%s'", OperatorName(Operator));
  }
  return Value;
}

TABSDataType TABSExprNodeStringFunction::GetDataType() const {
  if (Operator == eoLength || Operator == eoPos) return adtInteger;
  for (const auto& child : Children) {
    // SUBSTRING takes its type from the text argument alone, just as GetValue chooses the wide
    // path from the first argument.
    if (Operator == eoSubstring && child != Children.front()) break;
    TABSStorageType t = StorageTypeOf(child->GetDataType());
    if (IsWideStringStorage(t) || t == astWideMemo) return adtWideString;
  }
  return adtString;
}

int32_t TABSExprNodeStringFunction::GetDataSize() const {
  switch (Operator) {
    case eoConcat: {
      int32_t size = 0;
      for (const auto& child : Children) size += std::max<int32_t>(child->GetDataSize(), 0);
      return size;
    }
    case eoLength:
    case eoPos: return 0;
    default: return Child(0).GetDataSize();
  }
}
