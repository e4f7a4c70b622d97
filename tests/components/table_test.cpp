// The table component over the dataset base: opening, fields, navigation,
// bookmarks, key searches, ranges, master-detail, filters, editing, BLOB
// streams and events.
#include "engine/components/table.h"

#include <gtest/gtest.h>

#include "cursor_test_support.h"
#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/core/date_time.h"
#include "test_util.h"

using namespace component_test;

namespace {

// Drives the table component against a small database that the fixture fills through engine
// cursors, so that the component itself is not needed to prepare its own data. A test sets names,
// indexes, filters or handlers, opens the table and then checks the current record through
// FieldByName. Two kinds of failure are told apart: engine errors are checked by their code, while
// dataset errors go through this macro, which returns the text of an EDatabaseError, or an empty
// string if nothing was thrown, and lets other exception types pass. Tables opened on the same
// database name share its session, which the tests with two datasets depend on.
#define DB_ERROR_MESSAGE(statement)          \
  [&]() -> std::string {                     \
    try {                                    \
      statement;                             \
    } catch (const EDatabaseError& error_) { \
      return error_.what();                  \
    }                                        \
    return std::string();                    \
  }()

// Keys, ranges and lookups take lists of variants; this and Text() keep those lists short.
TABSVariant Int(int32_t v) {
  TABSVariant value;
  value.SetAsInteger(v);
  return value;
}

TABSVariant Text(const std::string& v) {
  TABSVariant value;
  value.SetAsString(v);
  return value;
}

// A database "dbDic" with the table "words" (id, word, body) of ids 1..5
// and "notes" (id, word_id, text, day).
class TableTest : public ::testing::Test {
 protected:
  // Leaves db open and table closed, with only its database and table names set, because several
  // tests must set an index or handlers before opening. The cursors are local and are gone when
  // the test body starts.
  void SetUp() override {
    CreateDatabaseFile(file);
    db.SetDatabaseName("dbDic");
    db.SetDatabaseFileName(file);
    db.SetMultiUser(multiUser);
    db.Open();
    TCursor t(db.EngineSession(), "words");
    t.Create();
    t.Open();
    const char* words[] = {"bit", "dafar", "kod", "lavar", "urzh"};
    // The words are in alphabetical order, so ordering by word gives the same ids 1..5 as ordering
    // by id. The body text carries the id, which lets the BLOB test tell records apart.
    for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(t.Insert(id, words[id - 1], "body of " + std::to_string(id)), 0);
    TABSLocalCursor notes(db.EngineSession());
    notes.TableName = "notes";
    TABSFieldDefs fields;
    fields.AddField("id", adtAutoincInteger);
    fields.AddField("word_id", adtInteger);
    fields.AddField("text", adtString, 40);
    fields.AddField("day", adtDate);
    fields.AddField("weight", adtFloat);
    TABSIndexDefs indexes;
    TABSIndexDef& byWord = indexes.AddCreated();
    byWord.Name = "by_word_id";
    // The three lists run in parallel, one entry for each column: name, direction and case
    // handling.
    byWord.SetColumns({"word_id"}, {"ASC"}, {"CASE"});
    notes.CreateTable(fields, indexes, TABSConstraintDefs());
    table.SetDatabaseName("dbDic");
    table.SetTableName("words");
  }
  // Walks the table from first to last in its current order, range and filter. It moves the table:
  // afterwards Eof is true and the last record is current.
  std::vector<int32_t> Ids(TABSTable& t) {
    std::vector<int32_t> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("id").AsInteger());
    return ids;
  }

  // Read once in SetUp; a test that needs single-user mode closes db and sets the mode itself.
  bool multiUser = true;
  TTempDir dir;
  std::string file = dir.File("db.abs");
  // Declared before table, so table is destroyed first, while its database still exists.
  TABSDatabase db;
  TABSTable table;
};

TEST_F(TableTest, OpeningNeedsATableNameAndADatabaseName) {
  // A name made only of spaces counts as missing.
  table.SetTableName("   ");
  EXPECT_EQ(DB_ERROR_MESSAGE(table.Open()), "Missing TableName property");
  EXPECT_FALSE(table.Active());
  TABSTable nameless;
  nameless.SetTableName("words");
  EXPECT_EQ(DB_ERROR_MESSAGE(nameless.Open()), "DatabaseName property is blank");
  table.SetTableName("nosuch");
  // Here both names are given, so the failure comes only after the database has been taken into
  // use. The reference count shows that it was released again.
  EXPECT_ABS_ERROR(table.Open(), 30396);
  EXPECT_EQ(db.ReferenceCount(), 0) << "a failed open gives the database back";
}

TEST_F(TableTest, FieldsAndNavigation) {
  table.Open();
  ASSERT_EQ(table.FieldCount(), 3);
  // The search ignores case, and the field reports the name as it was stored.
  EXPECT_EQ(table.FieldByName("WORD").FieldName(), "word");
  EXPECT_EQ(DB_ERROR_MESSAGE(table.FieldByName("nofield")), "Field 'nofield' not found");
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(table.FieldByName("word").AsString(), "bit");
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(table.Eof());
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 5) << "past the end the last record stays current";
  // Ids() stopped past the end with record 5 current, so one step back gives 4, not 5.
  table.Prior();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 4);
  // From id 4 only three steps back are possible; the result is the distance really moved, with
  // its sign.
  EXPECT_EQ(table.MoveBy(-10), -3);
  EXPECT_TRUE(table.Bof());
  EXPECT_EQ(table.RecordCount(), 5);
  // Record numbers start at 1, so number 3 is the record with id 3.
  table.SetRecNo(3);
  EXPECT_EQ(table.RecNo(), 3);
  EXPECT_EQ(table.FieldByName("word").AsString(), "kod");
  table.Last();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 5);
}

TEST_F(TableTest, BookmarksComeBackToTheirRecord) {
  table.Open();
  table.SetRecNo(2);
  TBookmark second = table.GetBookmark();
  ASSERT_EQ(second.size(), 7u);
  table.Last();
  TBookmark last = table.GetBookmark();
  // Bookmarks compare by the position of their records: record 2 lies before record 5, so the
  // result is negative.
  EXPECT_LT(table.CompareBookmarks(second, last), 0);
  EXPECT_EQ(table.CompareBookmarks(last, last), 0);
  // An empty bookmark sorts before a real one.
  EXPECT_LT(table.CompareBookmarks({}, last), 0);
  table.GotoBookmark(second);
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 2);
}

TEST_F(TableTest, FindKeyEdgeCases) {
  table.Open();
  EXPECT_EQ(DB_ERROR_MESSAGE(table.FindKey({Int(3)})), "No index currently active");
  table.SetIndexName("by_id");
  // The index has one column, so a second key value has no field to go to.
  EXPECT_EQ(DB_ERROR_MESSAGE(table.FindKey({Int(3), Int(4)})), "Field index out of range");
  ASSERT_TRUE(table.FindKey({Int(3)}));
  EXPECT_EQ(table.FieldByName("word").AsString(), "kod");
  EXPECT_FALSE(table.FindKey({Int(42)}));
  EXPECT_EQ(table.FieldByName("word").AsString(), "kod") << "a missing key leaves the table where it was";
  // No record has id 0, so the search stops at the nearest key above it, 1.
  table.FindNearest({Int(0)});
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 1);
  // Through the key buffer.
  table.SetKey();
  // After SetKey() field writes go to the key buffer instead of a record, and only fields of the
  // active index are accepted. GotoKey() then searches with the buffer and puts the table back
  // into browse state.
  EXPECT_ABS_ERROR(table.FieldByName("word").SetAsString("x"), 20019);
  table.FieldByName("id").SetAsInteger(5);
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName("word").AsString(), "urzh");
  EXPECT_EQ(table.State(), dsBrowse);
  table.Close();
  // Setting the name on a closed table checks nothing; the unknown index is reported on opening.
  table.SetIndexName("no_such_index");
  EXPECT_ABS_ERROR(table.Open(), 10325);
}

TEST_F(TableTest, TheOrderByIndexNameOrByFields) {
  table.SetIndexName("by_word");
  table.Open();
  // The ids alone cannot show a change of order here, since both orders agree.
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  table.SetIndexFieldNames("word;id");  // no index covers both: one is made
  EXPECT_EQ(table.RecordCount(), 5);
  EXPECT_EQ(table.IndexFields(), (std::vector<std::string>{"word", "id"}));
  // The switch is made while the table is open, and FindKey then takes a text key, because the
  // active index now begins with word.
  table.SetIndexFieldNames("word");
  ASSERT_TRUE(table.FindKey({Text("lavar")}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 4);
}

TEST_F(TableTest, RangesAndMasterDetail) {
  table.SetIndexName("by_id");
  table.Open();
  // Both ends belong to the range, so 2..4 holds three records, and RecordCount() counts only
  // those.
  table.SetRange({Int(2)}, {Int(4)});
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(table.RecordCount(), 3);
  table.SetRangeStart();
  // Belongs to the bound being edited, here the start: id 2 is left out while the end, 4, stays
  // in. The order matters, since SetRangeEnd() switches to the other bound.
  table.SetKeyExclusive(true);
  table.FieldByName("id").SetAsInteger(2);
  table.SetRangeEnd();
  table.FieldByName("id").SetAsInteger(4);
  // The bounds set through the fields take effect only here.
  table.ApplyRange();
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{3, 4}));
  table.CancelRange();
  EXPECT_EQ(table.RecordCount(), 5);
  // Notes follow the word the master table stands on.
  TABSTable notes;
  notes.SetDatabaseName("dbDic");
  notes.SetTableName("notes");
  notes.Open();
  // Word 1 gets no note, word 2 gets one and word 3 gets two, so each master position below has a
  // different result.
  for (auto [word, text] : std::vector<std::pair<int32_t, std::string>>{{2, "a"}, {3, "b"}, {3, "c"}}) {
    notes.Insert();
    notes.FieldByName("word_id").SetAsInteger(word);
    notes.FieldByName("text").SetAsString(text);
    notes.Post();
  }
  notes.Close();
  // The detail is linked through its index: the master's id is matched with word_id, the column of
  // by_word_id.
  notes.SetIndexName("by_word_id");
  notes.SetMasterSource(&table);
  notes.SetMasterFields("id");
  notes.Open();
  // Only the master is moved from here on. The open detail follows: none for word 1, then "b" and
  // "c" for word 3, then "a" for word 2.
  table.First();
  EXPECT_TRUE(notes.IsEmpty());
  table.Next();
  table.Next();
  EXPECT_EQ(notes.RecordCount(), 2);
  EXPECT_EQ(notes.FieldByName("text").AsString(), "b");
  table.Prior();
  EXPECT_EQ(notes.FieldByName("text").AsString(), "a");
  notes.Close();
}

TEST_F(TableTest, FiltersDecidedByTheDataset) {
  table.Open();
  // Accepts odd ids, so records 2 and 4 must disappear from walking, counting and moving alike.
  table.OnFilterRecord = [](TABSDataSetBase& d, bool& accept) { accept = d.FieldByName("id").AsInteger() % 2 == 1; };
  table.SetFiltered(true);
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(table.RecordCount(), 3);
  table.Last();
  // From 5 the step back passes over the rejected 4 and stops at 3.
  table.Prior();
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 3);
  table.SetFiltered(false);
  EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(TableTest, FilterTextWithItsOptions) {
  table.Open();
  // By default the comparison respects case: 'KOD' does not match the stored "kod", so only the
  // part about the id finds a record.
  table.SetFilter("word = 'KOD' or id = 5");
  table.SetFiltered(true);
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{5}));
  // The first flag ignores case and the second turns partial comparison off. Changing the options
  // or the text of an active filter takes effect at once.
  table.SetFilterOptions(TFilterOptions{true, false});
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{3, 5}));
  // The star at the end matches any rest, so "lavar" is found by its first two letters.
  table.SetFilter("word = 'la*'");
  EXPECT_EQ(Ids(table), (std::vector<int32_t>{4}));
  table.SetFilterOptions(TFilterOptions{false, true});
  EXPECT_TRUE(table.IsEmpty()) << "without partial comparison the star is a character";
  table.SetFiltered(false);
  EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(TableTest, LocateAndLookup) {
  table.Open();
  // The first option ignores case, the second accepts a key that is only the beginning of the
  // value.
  ASSERT_TRUE(table.Locate("word", {Text("LAVAR")}, TLocateOptions{true, false}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 4);
  // Without options the case must match. The failed search leaves the table on record 4.
  EXPECT_FALSE(table.Locate("word", {Text("LAVAR")}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 4);
  // "da" is enough to find "dafar", the word with id 2.
  ASSERT_TRUE(table.Locate("word", {Text("da")}, TLocateOptions{false, true}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 2);
  // The values come back in the order in which the result fields are named, not in the order of
  // the table. No match gives an empty list.
  std::vector<TABSVariant> found = table.Lookup("id", {Int(5)}, "word;id");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].GetAsString(), "urzh");
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 2) << "Lookup does not move the table";
  EXPECT_TRUE(table.Lookup("id", {Int(99)}, "word").empty());
}

TEST_F(TableTest, EditingThroughFields) {
  TABSTable notes;
  notes.SetDatabaseName("dbDic");
  notes.SetTableName("notes");
  notes.Open();
  EXPECT_TRUE(notes.IsEmpty());
  // Fields can be written only after Insert() or Edit(); in browse state this is refused.
  EXPECT_ABS_ERROR(notes.FieldByName("text").SetAsString("x"), 10007);
  notes.Insert();
  // The automatic value is not assigned on Insert() but on Post(), so the field is still null
  // here.
  EXPECT_TRUE(notes.FieldByName("id").IsNull());
  notes.FieldByName("word_id").SetAsInteger(3);
  notes.FieldByName("text").SetAsString("Gerioù");
  notes.FieldByName("day").SetAsDateTime(EncodeDate(2024, 2, 29));
  notes.FieldByName("weight").SetAsFloat(2.5);
  notes.Post();
  EXPECT_EQ(notes.FieldByName("id").AsInteger(), 1) << "the automatic value";
  EXPECT_EQ(notes.FieldByName("text").AsString(), "Gerioù");
  EXPECT_EQ(notes.FieldByName("day").AsDateTime(), EncodeDate(2024, 2, 29));
  // The text form of a date puts the year first, with leading zeros for month and day.
  EXPECT_EQ(notes.FieldByName("day").AsString(), "2024-02-29");
  EXPECT_DOUBLE_EQ(notes.FieldByName("weight").AsFloat(), 2.5);
  EXPECT_EQ(notes.FieldByName("weight").AsInteger(), 2);
  notes.Edit();
  notes.FieldByName("text").Clear();
  notes.Post();
  EXPECT_TRUE(notes.FieldByName("text").IsNull());
  // A null text reads as an empty string, so only IsNull() shows that the field was cleared.
  EXPECT_EQ(notes.FieldByName("text").AsString(), "");
  notes.Insert();
  notes.FieldByName("text").SetAsString("dropped");
  // The record being inserted is dropped and the table returns to the one stored earlier.
  notes.Cancel();
  EXPECT_EQ(notes.RecordCount(), 1);
  EXPECT_EQ(notes.FieldByName("id").AsInteger(), 1);
  notes.Delete();
  EXPECT_TRUE(notes.IsEmpty());
  EXPECT_EQ(DB_ERROR_MESSAGE(notes.Delete()), "Cannot perform this operation on an empty dataset");
}

TEST_F(TableTest, ARecordChangedByAnotherDatasetRaisesTheEngineError) {
  // Single-user, so that one process can reach the outcome.
  db.Close();
  db.SetMultiUser(false);
  // db was closed above and is not opened again by hand; opening the table has to do it.
  table.Open();
  TABSTable other;
  other.SetDatabaseName("dbDic");
  other.SetTableName("words");
  other.Open();
  // Both tables stand on the first record. This one changes it while table still holds the values
  // it read before.
  other.Edit();
  other.FieldByName("word").SetAsString("theirs");
  other.Post();
  try {
    // Edit() compares the record it holds with the stored one and refuses if they differ, so an
    // edit never starts from old values. The table stays in browse state.
    table.Edit();
    FAIL() << "no engine error";
  } catch (const EABSEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), -4);
    EXPECT_STREQ(e.what(), "Zedodavo Engine Error # -4 Error updating record - record was modified by other process");
  }
  EXPECT_EQ(table.State(), dsBrowse);
  // Reads the stored record again; without this step the next Edit() would fail in the same way.
  table.Refresh();
  EXPECT_EQ(table.FieldByName("word").AsString(), "theirs");
  table.Edit();
  table.FieldByName("word").SetAsString("mine");
  table.Post();
  EXPECT_EQ(table.FieldByName("word").AsString(), "mine");
}

TEST_F(TableTest, BlobStreams) {
  table.SetIndexName("by_id");
  table.Open();
  ASSERT_TRUE(table.FindKey({Int(2)}));
  {
    auto stream = table.CreateBlobStream(table.FieldByName("body"), bmRead);
    std::string text(static_cast<size_t>(stream->GetSize()), '\0');
    stream->Read(text.data(), stream->GetSize());
    EXPECT_EQ(text, "body of 2");
  }
  // Reading was allowed in browse state, but a stream for writing needs the record to be in edit
  // state first.
  EXPECT_ABS_ERROR(table.CreateBlobStream(table.FieldByName("body"), bmWrite), 10111);
  table.Edit();
  {
    // The inner block ends the life of the stream before Modified() is read and the record is
    // posted.
    auto stream = table.CreateBlobStream(table.FieldByName("body"), bmWrite);
    stream->Write("new body", 8);
  }
  EXPECT_TRUE(table.Modified()) << "a written stream marks the field changed";
  table.Post();
  EXPECT_EQ(table.FieldByName("body").AsString(), "new body");
  // A stream asked of one dataset for a field of another reads the other's record.
  TABSTable other;
  other.SetDatabaseName("dbDic");
  other.SetTableName("words");
  other.SetIndexName("by_id");
  other.Open();
  ASSERT_TRUE(other.FindKey({Int(4)}));
  // The record comes from the dataset that owns the field: table stands on id 2, other on id 4,
  // and the text is that of 4.
  auto stream = table.CreateBlobStream(other.FieldByName("body"), bmRead);
  std::string text(static_cast<size_t>(stream->GetSize()), '\0');
  stream->Read(text.data(), stream->GetSize());
  EXPECT_EQ(text, "body of 4");
  stream.reset();
  TABSTable readOnly;
  readOnly.SetDatabaseName("dbDic");
  readOnly.SetTableName("words");
  readOnly.SetReadOnly(true);
  readOnly.Open();
  // This table is also in browse state, yet the code is 10107 and not 10111: being read-only is
  // checked first.
  EXPECT_ABS_ERROR(readOnly.CreateBlobStream(readOnly.FieldByName("body"), bmWrite), 10107);
  EXPECT_ABS_ERROR(readOnly.Edit(), 10106);
}

TEST_F(TableTest, ScrollAndFieldChangeEvents) {
  std::vector<std::string> events;
  table.BeforeScroll = [&](TABSDataSetBase& d) { events.push_back("before " + d.FieldByName("id").AsString()); };
  table.AfterScroll = [&](TABSDataSetBase& d) { events.push_back("after " + d.FieldByName("id").AsString()); };
  table.OnFieldChange = [&](TABSField& f) { events.push_back("change " + f.FieldName()); };
  table.Open();
  // Opening may already have reported events; only those of the steps below are compared.
  events.clear();
  table.Next();
  table.Edit();
  table.FieldByName("word").SetAsString("x");
  table.Cancel();
  // BeforeScroll still sees the old record and AfterScroll the new one. Edit() and Cancel() stay
  // on their record and add no scroll events.
  EXPECT_EQ(events, (std::vector<std::string>{"before 1", "after 2", "change word"}));
}

TEST_F(TableTest, CalculatedFields) {
  // Added before opening, so that the field takes part in the open dataset with the stored ones.
  table.AddCalculatedField("label", adtString, 40);
  table.OnCalcFields = [](TABSDataSetBase& d) {
    // Inside the handler the calculated field may be written. Outside it the same call is refused,
    // as the end of the test shows.
    d.FieldByName("label").SetAsString(d.FieldByName("id").AsString() + ":" + d.FieldByName("word").AsString());
  };
  table.Open();
  EXPECT_EQ(table.FieldByName("label").AsString(), "1:bit");
  table.Last();
  EXPECT_EQ(table.FieldByName("label").AsString(), "5:urzh");
  EXPECT_ABS_ERROR(table.FieldByName("label").SetAsString("x"), 10007);
}

TEST_F(TableTest, TableOperationsOfTheComponent) {
  EXPECT_TRUE(table.Exists());
  table.SetTableName("copy");
  EXPECT_FALSE(table.Exists());
  // Fills the definitions that CreateTable() below turns into a table; nothing is stored yet.
  WordTableDefs(table.FieldDefs, table.IndexDefs);
  table.ConstraintDefs.AddNotNull().Subject().Name = "word";
  table.CreateTable();
  EXPECT_TRUE(table.Exists());
  table.Open();
  EXPECT_TRUE(table.FieldByName("word").Required) << "a not-null constraint makes the field required";
  EXPECT_FALSE(table.FieldByName("id").Required);
  table.Insert();
  table.FieldByName("id").SetAsInteger(2);
  // Only id was set, so the null word breaks the constraint. The record stays in insert state
  // after the refusal, which is why Cancel() follows.
  EXPECT_ABS_ERROR(table.Post(), 30026);
  table.Cancel();
  table.Insert();
  table.FieldByName("id").SetAsInteger(1);
  table.FieldByName("word").SetAsString("one");
  table.Post();
  // An index can be added while the table is open, but renaming needs it closed.
  table.AddIndex("by_word_id", "word;id", true);
  EXPECT_EQ(DB_ERROR_MESSAGE(table.RenameTable("x")), "Cannot perform this operation on an open dataset");
  table.EmptyTable();
  EXPECT_TRUE(table.IsEmpty());
  table.Close();
  table.DeleteIndex("by_word");
  table.RenameTable("copied");
  // Renaming also changes the component's own name, so the next Open() finds the table.
  EXPECT_EQ(table.TableName(), "copied");
  table.Open();
  // The definitions were read anew by the Open() after the changes, so they show what the file
  // holds.
  EXPECT_GE(table.Cursor().IndexDefs.IndexOfName("by_word_id"), 0) << "the new index was written";
  EXPECT_EQ(table.Cursor().IndexDefs.IndexOfName("by_word"), -1);
  table.Close();
  table.DeleteTable();
  EXPECT_FALSE(table.Exists());
  // Each operation on the closed table had to take the database and give it back.
  EXPECT_EQ(db.ReferenceCount(), 0);
}

}  // namespace
