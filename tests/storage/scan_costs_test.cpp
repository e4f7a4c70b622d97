// What the table operations that matter cost, counted rather than timed:
// the pages a range walk reads, the pages a count reads, the page-index
// entries a run of inserts looks at.  Each test also checks that the
// operation gives what it should, so a cheap wrong answer cannot pass.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/index_manager.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_blob_manager.h"
#include "engine/storage/disk_record_manager.h"
#include "disk_table_fixture.h"
#include "test_util.h"

namespace {

enum { kCode = 0, kName = 1, kData = 2 };

// Pages fetched through a page manager while the counter lives, by page
// type and page number.
class TFetchCounter {
 public:
  explicit TFetchCounter(TABSPageManager& pages) : pages_(pages) {
    pages_.SetFetchObserver([this](const TABSPage& page) { ++fetches_[page.PageType()][page.PageNo]; });
  }
  ~TFetchCounter() { pages_.SetFetchObserver(nullptr); }
  TFetchCounter(const TFetchCounter&) = delete;
  TFetchCounter& operator=(const TFetchCounter&) = delete;

  // Fetches of each page of a type.
  const std::map<int32_t, int>& Of(uint16_t type) { return fetches_[type]; }
  int MostFetchesOfOnePage(uint16_t type) {
    int most = 0;
    for (const auto& [page, n] : Of(type)) most = std::max(most, n);
    return most;
  }

 private:
  TABSPageManager& pages_;
  std::map<uint16_t, std::map<int32_t, int>> fetches_;
};

// A table of kRows records whose codes take four values, so that each code
// is a run of ties over several leaves of the index on it.
class ScanCostTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr int32_t kRows = 6000;
  static constexpr int32_t kCodes = 4;

  void SetUp() override {
    name = dir.File("costs.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "words");
    TABSFieldDefs fields;
    fields.AddField("code", adtInteger);
    fields.AddField("name", adtString, 30);
    TABSIndexDefs indexes;
    TABSIndexDef& byCode = indexes.AddCreated();
    byCode.Name = "idx_words_code";
    byCode.SetColumns({"code"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    t.db.CreateTableData(t.cursor).CreateTable(t.cursor, fields, constraints, indexes);
    TABSDiskTableData& table = t.Open();
    for (int32_t i = 0; i < kRows; ++i) {
      InitBlankRecord(table.FieldDefs(), t.buffer.data());
      t.Set<int32_t>(kCode, i % kCodes);
      t.SetText(kName, "row" + std::to_string(i));
      ASSERT_TRUE(table.InsertRecord(t.cursor));
    }
    table.CommitChanges(t.Slot(), false);
  }

  // A cursor ordered by code, on the file opened in the mode of the test.
  std::unique_ptr<TOpenTable> OpenByCode() {
    auto t = std::make_unique<TOpenTable>(name, "words", GetParam());
    TABSDiskTableData& table = t->Open();
    t->cursor.IndexID = table.IndexManager().IndexDefs().GetItem(0).ObjectID;
    return t;
  }
  static TABSBuffer CodeKey(TOpenTable& t, int32_t code) {
    TABSBuffer key(static_cast<size_t>(t.cursor.RecordBufferSize()), true);
    InitBlankRecord(t.data->FieldDefs(), key.data());
    StoreLE<int32_t>(key.data() + t.data->FieldDefs().Item(kCode).BufferOffset, code);
    ClearNullBit(key.data(), kCode);
    return key;
  }
  static void SetRange(TOpenTable& t, int32_t low, int32_t high) {
    t.cursor.RangeStart.Key = CodeKey(t, low);
    t.cursor.RangeStart.ColumnCount = 1;
    t.cursor.RangeEnd.Key = CodeKey(t, high);
    t.cursor.RangeEnd.ColumnCount = 1;
  }
  // Every record of the cursor's range, walked from one end to the other.
  static std::vector<TABSRecordID> Walk(TOpenTable& t, bool forward) {
    std::vector<TABSRecordID> ids;
    t.cursor.BeforeFirst = forward;
    t.cursor.AfterLast = !forward;
    while (t.data->GetRecord(t.cursor, forward ? grmNext : grmPrior) == grFound) {
      EXPECT_EQ(t.cursor.BufferPosition(t.buffer.data()), t.cursor.RecordID);
      ids.push_back(t.cursor.RecordID);
    }
    return ids;
  }

  TTempDir dir;
  std::string name;
};

TEST_P(ScanCostTest, ARangeWalkReadsEachIndexPageOnce) {
  struct TCase {
    int32_t Low, High;
  } cases[] = {{2, 2}, {1, 2}};
  for (const auto& c : cases) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE("codes " + std::to_string(c.Low) + " to " + std::to_string(c.High) +
                   (forward ? " forward" : " backward"));
      std::unique_ptr<TOpenTable> t = OpenByCode();
      SetRange(*t, c.Low, c.High);
      TFetchCounter fetches(t->db.DiskPageManager());
      std::vector<TABSRecordID> ids = Walk(*t, forward);

      ASSERT_EQ(ids.size(), static_cast<size_t>(kRows / kCodes * (c.High - c.Low + 1)));
      // Codes in the walk's order, ties in RecordID order, every record once.
      int32_t lastCode = forward ? c.Low : c.High;
      for (size_t i = 0; i < ids.size(); ++i) {
        t->cursor.RecordID = ids[i];
        ASSERT_EQ(t->data->GetRecord(t->cursor, grmCurrent), grFound);
        const int32_t code = t->Int(kCode);
        ASSERT_TRUE(forward ? code >= lastCode : code <= lastCode) << i;
        if (i > 0 && code == lastCode) {
          ASSERT_TRUE(forward ? ids[i - 1] < ids[i] : ids[i - 1] > ids[i]) << i;
        }
        lastCode = code;
      }
      // The walk went through several leaves and read none twice.
      EXPECT_GE(fetches.Of(ptTableIndex).size(), 4u);
      EXPECT_EQ(fetches.MostFetchesOfOnePage(ptTableIndex), 1);
    }
  }
}

TEST_P(ScanCostTest, CountingARangeReadsNoRecordPage) {
  std::unique_ptr<TOpenTable> t = OpenByCode();
  struct TCase {
    int32_t Low, High;
    int64_t Count;
  } cases[] = {{2, 2, kRows / kCodes}, {0, 2, 3 * kRows / kCodes}, {5, 9, 0}, {-3, 0, kRows / kCodes}};
  for (const auto& c : cases) {
    SCOPED_TRACE("codes " + std::to_string(c.Low) + " to " + std::to_string(c.High));
    SetRange(*t, c.Low, c.High);
    TFetchCounter fetches(t->db.DiskPageManager());
    EXPECT_EQ(t->data->GetFilteredRecordCount(t->cursor), c.Count);
    EXPECT_TRUE(fetches.Of(ptTableRecord).empty());
  }
  // An exclusive end is counted from the entries too.
  SetRange(*t, 1, 3);
  t->cursor.RangeEnd.Exclusive = true;
  TFetchCounter fetches(t->db.DiskPageManager());
  EXPECT_EQ(t->data->GetFilteredRecordCount(t->cursor), 2 * kRows / kCodes);
  EXPECT_TRUE(fetches.Of(ptTableRecord).empty());
}

// A filter the index cannot answer: the count reads the records in range.
TEST_P(ScanCostTest, ACountWithACallbackReadsTheRecords) {
  std::unique_ptr<TOpenTable> t = OpenByCode();
  SetRange(*t, 1, 1);
  const uint32_t nameOffset = t->data->FieldDefs().Item(kName).BufferOffset;
  t->cursor.FilterCallback = [&](const uint8_t* record) {
    return std::strcmp(reinterpret_cast<const char*>(record + nameOffset), "row4") >= 0;  // row5, row9, row41...
  };
  int64_t expected = 0;
  for (int32_t i = 1; i < kRows; i += kCodes)
    if (("row" + std::to_string(i)).compare("row4") >= 0) ++expected;
  EXPECT_EQ(t->data->GetFilteredRecordCount(t->cursor), expected);
}

// A filter no index answers, in physical order: the count reads every
// record, each record page once (the first one twice: the walk's first step
// finds its way as a single move does), and misses none.
TEST_P(ScanCostTest, ACountInPhysicalOrderReadsEachRecordPageOnce) {
  auto t = std::make_unique<TOpenTable>(name, "words", GetParam());
  t->Open();
  const uint32_t codeOffset = t->data->FieldDefs().Item(kCode).BufferOffset;
  int32_t seen = 0;
  t->cursor.FilterCallback = [&](const uint8_t* record) {
    ++seen;
    return LoadLE<int32_t>(record + codeOffset) == 1;
  };
  TFetchCounter fetches(t->db.DiskPageManager());
  EXPECT_EQ(t->data->GetFilteredRecordCount(t->cursor), kRows / kCodes);
  EXPECT_EQ(seen, kRows);
  const std::map<int32_t, int>& pages = fetches.Of(ptTableRecord);
  int total = 0;
  for (const auto& [page, n] : pages) total += n;
  EXPECT_GE(pages.size(), 10u);
  EXPECT_LE(total, static_cast<int>(pages.size()) + 1);
}

// A walk goes on from where it stands even when its record went meanwhile.
TEST_P(ScanCostTest, AWalkGoesOnPastARecordDeletedUnderIt) {
  std::unique_ptr<TOpenTable> t = OpenByCode();
  SetRange(*t, 3, 3);
  std::vector<TABSRecordID> all = Walk(*t, true);
  ASSERT_EQ(all.size(), static_cast<size_t>(kRows / kCodes));
  t->cursor.BeforeFirst = true;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(t->data->GetRecord(t->cursor, grmNext), grFound);
  ASSERT_EQ(t->cursor.RecordID, all[9]);
  // A second cursor of the same session deletes the first one's record.
  TABSCursor other;
  other.TableName = "words";
  other.Session = t->session.get();
  t->data->OpenForCursor(other);
  TABSBuffer otherBuffer(static_cast<size_t>(other.RecordBufferSize()), true);
  other.CurrentRecordBuffer = otherBuffer.data();
  other.RecordID = all[9];
  other.BeforeFirst = false;
  ASSERT_EQ(t->data->GetRecord(other, grmCurrent), grFound);
  ASSERT_TRUE(t->data->DeleteRecord(other));
  t->data->CloseForCursor(other);

  ASSERT_EQ(t->data->GetRecord(t->cursor, grmNext), grFound);
  EXPECT_EQ(t->cursor.RecordID, all[10]);
  ASSERT_EQ(t->data->GetRecord(t->cursor, grmPrior), grFound);
  EXPECT_EQ(t->cursor.RecordID, all[8]);
  t->data->RollbackChanges(t->Slot(), false);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScanCostTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiUser" : "SingleUser";
                         });

// Inserting rows whose BLOB values each fill a page: the pages with room
// are found without walking the page indexes again for each row.
TEST(InsertCost, InsertingRowsReadsPageIndexEntriesInProportionToTheRows) {
  TTempDir dir;
  const std::string name = dir.File("inserts.abs");
  TABSDiskDatabaseData(name).CreateDatabase({});
  {
  TOpenTable t(name, "values", false);
  TABSFieldDefs fields;
  fields.AddField("code", adtInteger);
  fields.AddField("name", adtString, 30);
  fields.AddField("data", adtBlob);  // stored plain
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  t.db.CreateTableData(t.cursor).CreateTable(t.cursor, fields, constraints, indexes);
  TABSDiskTableData& table = t.Open();
  constexpr int32_t kInserts = 1500;
  const std::string value(2048, 'v');
  for (int32_t i = 0; i < kInserts; ++i) {
    InitBlankRecord(table.FieldDefs(), t.buffer.data());
    t.Set<int32_t>(kCode, i);
    t.SetText(kName, "row" + std::to_string(i));
    t.SetBlob(kData, value);
    ASSERT_TRUE(table.InsertRecord(t.cursor));
    // Now and then a row goes again, leaving room behind in old pages.
    if (i % 100 == 99) {
      t.cursor.RecordID = TABSRecordID{t.cursor.RecordID.PageNo, 0};
      ASSERT_EQ(table.GetRecord(t.cursor, grmCurrent), grFound);
      ASSERT_TRUE(table.DeleteRecord(t.cursor));
    }
  }
  table.CommitChanges(t.Slot(), false);
  const int64_t rows = kInserts - kInserts / 100;
  EXPECT_EQ(table.GetRecordCount(t.Slot()), rows);

  const uint64_t recordEntries = table.DiskRecords().PageIndex().RoomSearchEntriesRead();
  const uint64_t blobEntries = table.BlobManager()->PageIndex().RoomSearchEntriesRead();
  // A walk per insert would read about kInserts^2 / 2 entries of the BLOB
  // page index alone.
  EXPECT_LE(recordEntries, 2u * kInserts);
  EXPECT_LE(blobEntries, 2u * kInserts);
  // Deleted rows left room that later rows took: no more record pages than
  // the rows need.
  const int64_t perPage = table.DiskRecords().RecordsPerPage();
  int64_t recordPages = 0;
  TABSKeyPath path;
  for (bool more = table.DiskRecords().PageIndex().First(t.Slot(), path); more;
       more = table.DiskRecords().PageIndex().Next(t.Slot(), path))
    ++recordPages;
  EXPECT_EQ(recordPages, (rows + perPage - 1) / perPage);
  }
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  bool repair = false;
  db.OpenDatabase(options, repair);
  EXPECT_NO_THROW(TABSDatabaseChecker(db).Check());
}

}  // namespace
