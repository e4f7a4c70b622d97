/*
 * Prints a table's structure and storage figures as indented text. Definitions come from the
 * inspector and page, record and tree counts from a summary the caller has already gathered, so no
 * records are read here. The small helpers each build one piece of a line as a string, and the
 * printing function lays the pieces out in columns. Index definitions and index trees are paired
 * by position, so the summary must belong to the same table.
 */
#include "tools/table_report.h"

#include <cinttypes>
#include <limits>
#include <string>

#include "engine/core/constraint_defs.h"
#include "engine/core/data_types.h"
#include "engine/core/field_defs.h"
#include "engine/core/index_defs.h"
#include "engine/storage/table_examiner.h"
#include "tools/tool_text.h"
#include "tools/text_encoding.h"

namespace {

std::string Quoted(const std::string& ansi) { return "'" + AnsiToUtf8(ansi) + "'"; }

// True for an autoincrement type, and also for another type whose settings differ from 1, 0, 0,
// the largest int64 and not cycled. An integer field with increment 5 thus has its settings shown.
bool HasAutoincSettings(const TABSFieldDef& f) {
  return IsAutoincDataType(f.DataType) || f.AutoincIncrement != 1 || f.AutoincInitialValue != 0 ||
         f.AutoincMinValue != 0 || f.AutoincMaxValue != std::numeric_limits<int64_t>::max() || f.AutoincCycled;
}

// Each part starts with its own comma, so the result can follow the size directly and is empty
// when there is nothing to add.
std::string FieldDetails(const TABSFieldDef& f) {
  std::string text;
  if (IsBlobStorage(f.StorageType))
    text += ", compression " + std::to_string(f.BlobCompressionAlgorithm) + " level " +
            std::to_string(f.BlobCompressionMode) + " block size " + std::to_string(f.BlobBlockSize);
  if (HasAutoincSettings(f))
    text += ", autoinc initial " + std::to_string(f.AutoincInitialValue) + " increment " +
            std::to_string(f.AutoincIncrement) + " from " + std::to_string(f.AutoincMinValue) + " to " +
            std::to_string(f.AutoincMaxValue) + (f.AutoincCycled ? " cycled" : " not cycled");
  // A null default counts as no default and is left out; an empty string that is not null is shown
  // as ''.
  if (!f.DefaultValue.IsNull())
    text += std::string(f.HasDefaultExpression() ? ", default expression " : ", default ") +
            Quoted(f.DefaultValue.GetAsString());
  return text;
}

// Gives for instance "name descending case-insensitive, id": the flags follow their column, and a
// column without flags is its name alone.
std::string ColumnsText(const TABSIndexDef& index) {
  std::string text;
  for (const TABSIndexColumn& c : index.Columns) {
    if (!text.empty()) text += ", ";
    text += AnsiToUtf8(c.Name);
    if (c.Descending) text += " descending";
    if (c.CaseInsensitive) text += " case-insensitive";
  }
  return text;
}

// The dash for a missing bound is unquoted, which tells it from a bound whose value is a dash,
// shown as '-'.
std::string BoundText(const TABSVariant& value) { return value.IsNull() ? "-" : Quoted(value.GetAsString()); }

// The constraint type decides which derived class the casts below assume, so a definition must
// report the type that matches its class.
std::string ConstraintText(const TABSConstraintDef& c) {
  switch (c.ConstraintType()) {
    case ctPrimary:
    case ctUnique: {
      std::string text = c.ConstraintType() == ctPrimary ? "primary key" : "unique";
      text += " on index " + Quoted(c.Subject().Name) + ", columns";
      const auto& columns = static_cast<const TABSConstraintDefColumns&>(c).Columns;
      for (size_t i = 0; i < columns.size(); ++i) text += (i ? ", " : " ") + AnsiToUtf8(columns[i].Name);
      return text;
    }
    case ctNotNull: return "not null on field " + Quoted(c.Subject().Name);
    case ctCheck: {
      const auto& check = static_cast<const TABSConstraintDefCheck&>(c);
      return "check on field " + Quoted(c.Subject().Name) + ", from " + BoundText(check.LowValue) + " to " +
             BoundText(check.HighValue);
    }
  }
  // Reached for a type that has no case above; its number is printed so that the constraint still
  // appears in the report.
  return "of type " + std::to_string(c.ConstraintType());
}

std::string TreeText(const TABSTreeSummary& tree) {
  return Counted(tree.Pages, "page", "pages") + " (root page " + std::to_string(tree.RootPageNo) + ", depth " +
         std::to_string(tree.Depth) + ", " + Counted(tree.Entries, "entry", "entries") + ")";
}

}  // namespace

void PrintTableReport(TABSTableInspector& table, const TABSTableSummary& s, FILE* out) {
  std::fprintf(out, "Table %s (object ID %d)\n", Quoted(table.Name()).c_str(), table.TableID());

  const TABSFieldDefs& fields = table.Fields();
  std::fprintf(out, "  Fields: %d\n", fields.Count());
  for (int i = 0; i < fields.Count(); ++i) {
    const TABSFieldDef& f = fields.Item(i);
    // The c_str() pointers belong to temporaries that last until the end of this statement, long
    // enough for fprintf but not to be kept. The widths are minimums: a longer name is printed
    // whole and pushes the rest of its line to the right.
    std::fprintf(out, "    %-24s %-16s size %d%s\n", AnsiToUtf8(f.Name).c_str(), DataTypeName(f.DataType).c_str(),
                 f.Size, FieldDetails(f).c_str());
  }

  const TABSIndexDefs& indexes = table.Indexes();
  std::fprintf(out, "  Indexes: %d\n", indexes.Count());
  for (int i = 0; i < indexes.Count(); ++i) {
    const TABSIndexDef& index = indexes.GetItem(i);
    std::fprintf(out, "    %-24s unique %s, primary %s; columns %s\n", AnsiToUtf8(index.Name).c_str(),
                 index.Unique ? "yes" : "no", index.Primary ? "yes" : "no", ColumnsText(index).c_str());
    // An index beyond the summary's trees is still listed, just without this second line. The
    // empty string padded to 24 aligns the line under the details above.
    if (static_cast<size_t>(i) < s.Indexes.size()) {
      const TABSTreeSummary& tree = s.Indexes[static_cast<size_t>(i)];
      std::fprintf(out, "    %-24s root page %d, %s, depth %d\n", "", tree.RootPageNo,
                   Counted(tree.Entries, "entry", "entries").c_str(), tree.Depth);
    }
  }

  const TABSConstraintDefs& constraints = table.Constraints();
  std::fprintf(out, "  Constraints: %d\n", constraints.Count());
  for (int i = 0; i < constraints.Count(); ++i) {
    const TABSConstraintDef& c = constraints.GetItem(i);
    std::fprintf(out, "    %-24s %s\n", AnsiToUtf8(c.Name).c_str(), ConstraintText(c).c_str());
  }

  std::fprintf(out, "  Records: %" PRId64 " (stored record size %u)\n", s.RecordCount, s.RecordSize);
  std::fprintf(out, "  Record pages: %d, %s per page\n", s.RecordPages,
               Counted(s.RecordsPerPage, "record", "records").c_str());
  // The summary's BLOB figures are printed only when the table has BLOB fields.
  if (s.HasBlobFields)
    std::fprintf(out, "  BLOB pages: %s (%s, %s), %s (%s)\n",
                 Counted(s.SmallBlobPages, "small-BLOB page", "small-BLOB pages").c_str(),
                 Counted(s.SmallBlobBytes, "byte", "bytes").c_str(),
                 Counted(s.SmallBlobValues, "small value", "small values").c_str(),
                 Counted(s.LargeBlobValues, "large value", "large values").c_str(),
                 Counted(s.LargeBlobPages, "page", "pages").c_str());
  else
    std::fprintf(out, "  BLOB pages: none (no BLOB fields)\n");
  // The total covers the record page index, the BLOB page index and the tree of each index: with
  // 1, 1, 3 and 2 pages it is 7. The trees are then broken down one per line.
  int64_t treePages = s.RecordPageIndex.Pages + s.BlobPageIndex.Pages;
  for (const TABSTreeSummary& tree : s.Indexes) treePages += tree.Pages;
  std::fprintf(out, "  Index tree pages: %" PRId64 "\n", treePages);
  std::fprintf(out, "    %-24s %s\n", "record page index", TreeText(s.RecordPageIndex).c_str());
  if (s.HasBlobFields) std::fprintf(out, "    %-24s %s\n", "BLOB page index", TreeText(s.BlobPageIndex).c_str());
  // Stops at the shorter of the two lists, so neither is read past its end. The label is joined
  // into one string first so that the padding applies to the prefix and the name together.
  for (int i = 0; i < indexes.Count() && static_cast<size_t>(i) < s.Indexes.size(); ++i)
    std::fprintf(out, "    %-24s %s\n", ("index " + Quoted(indexes.GetItem(i).Name)).c_str(),
                 TreeText(s.Indexes[static_cast<size_t>(i)]).c_str());
}
