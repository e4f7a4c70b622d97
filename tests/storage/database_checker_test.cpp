// The checker's free-space rules against files of other writers: extent
// states are judged by what the search for a free page makes of them, not
// by equality with what this engine would have written.
#include <cstring>
#include <filesystem>

#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/storage/database_checker.h"
#include "engine/core/index_manager.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_record_manager.h"
#include "disk_table_fixture.h"
#include "test_util.h"

namespace {

constexpr int64_t kPageArea = 380;
constexpr int64_t kPageSize = 4096;
constexpr int64_t kPagesPerExtent = 8;
constexpr int64_t kPFSData = kPageArea + 40;                // PFS page 0 is page 0
constexpr int64_t kEAMData = kPageArea + kPageSize + 40;    // EAM page 0 is page 1

// The raw bytes of a small file: its page count, PFS bits and extent states.
struct TRawFile {
  explicit TRawFile(const std::string& name) : name(name), bytes(ReadWholeFile(name)) {}
  int32_t TotalPageCount() const { return LoadLE<int32_t>(&bytes[30]); }
  bool InUse(int64_t page) const { return (bytes[kPFSData + page / 8] >> (page % 8)) & 1; }
  uint8_t State(int64_t extent) const { return (bytes[kEAMData + extent / 4] >> (2 * (extent % 4))) & 3; }
  void SetState(int64_t extent, uint8_t state) {
    uint8_t& byte = bytes[kEAMData + extent / 4];
    int shift = static_cast<int>(2 * (extent % 4));
    byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (state << shift));
  }
  // Whether one of the extent's pages inside the file is free.
  bool HasFreePage(int64_t extent) const {
    for (int64_t n = extent * kPagesPerExtent; n < (extent + 1) * kPagesPerExtent && n < TotalPageCount(); ++n)
      if (!InUse(n)) return true;
    return false;
  }
  bool AllFree(int64_t extent) const {
    for (int64_t n = extent * kPagesPerExtent; n < (extent + 1) * kPagesPerExtent && n < TotalPageCount(); ++n)
      if (InUse(n)) return false;
    return true;
  }
  int64_t InFileExtents() const { return (TotalPageCount() + kPagesPerExtent - 1) / kPagesPerExtent; }
  void Save() const { WriteWholeFile(name, bytes); }

  std::string name;
  std::vector<uint8_t> bytes;
};

class CheckerFreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("db.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "term");
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("token", adtString, 60);
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "by_id";
    byId.SetColumns({"id"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints,
                                                                                 indexes);
    Insert(t, 1, 1500);
    // Records of a stretch of pages go: free pages in the middle of the file.
    TABSDiskTableData& table = *t.data;
    t.cursor.BeforeFirst = true;
    std::vector<TABSRecordID> doomed;
    while (table.GetRecord(t.cursor, grmNext) == grFound)
      if (t.Int(0) > 300 && t.Int(0) <= 1000) doomed.push_back(t.cursor.RecordID);
    for (TABSRecordID id : doomed) {
      t.cursor.RecordID = id;
      ASSERT_EQ(table.GetRecord(t.cursor, grmCurrent), grFound);
      ASSERT_TRUE(table.DeleteRecord(t.cursor));
    }
    table.CommitChanges(t.session->SessionID(), false);
  }

  static void Insert(TOpenTable& t, int32_t from, int32_t to) {
    TABSDiskTableData& table = t.data ? *t.data : t.Open();
    for (int32_t id = from; id <= to; ++id) {
      InitBlankRecord(table.FieldDefs(), t.buffer.data());
      t.Set<int32_t>(0, id);
      t.SetText(1, "token " + std::to_string(id));
      ASSERT_TRUE(table.InsertRecord(t.cursor));
    }
    table.CommitChanges(t.session->SessionID(), false);
  }

  // The check of the file's structures, then (with `tables`) of its tables.
  std::string Check(bool tables = true) {
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    options.ReadOnly = true;
    bool repair = false;
    db.OpenDatabase(options, repair);
    try {
      TABSDatabaseChecker checker(db);
      checker.Check();
      if (tables) checker.CheckTables();
    } catch (const EABSDamage& e) {
      return e.what();
    }
    return "";
  }

  TTempDir dir;
  std::string name;
};

TEST_F(CheckerFreeSpaceTest, ExtentStatesAreJudgedByWhatTheSearchMakesOfThem) {
  const TRawFile good(name);
  ASSERT_EQ(Check(), "");
  int64_t full = -1, withFree = -1;
  for (int64_t e = 1; e < good.InFileExtents(); ++e) {
    if (full < 0 && !good.HasFreePage(e)) full = e;
    if (withFree < 0 && good.HasFreePage(e) && !good.AllFree(e)) withFree = e;
  }
  ASSERT_GE(full, 0);
  ASSERT_GE(withFree, 0);
  const int64_t beyond = good.InFileExtents() + 3;
  struct Case {
    const char* what;
    int64_t extent;
    uint8_t state;
    std::string damage;  // empty: sound
  };
  auto gives = [](int64_t e, int state) {
    return "EAM page 0 gives extent " + std::to_string(e) + " state " + std::to_string(state);
  };
  const Case cases[] = {
      // The search looks into the PFS page and finds what it finds anyway.
      {"a full extent left at 0", full, 0, ""},
      {"a full extent at 1", full, 1, ""},
      {"a full extent at 3", full, 3, ""},
      {"a full extent at 2", full, 2, gives(full, 2) + ", which means nothing"},
      {"an extent with a free page left at 0", withFree, 0, ""},
      {"an extent with a free page at 1", withFree, 1, ""},
      {"an extent with a free page at 3", withFree, 3, gives(withFree, 3) + ", full, but its page "},
      {"an extent with a free page at 2", withFree, 2, gives(withFree, 2) + ", which means nothing"},
      {"an extent beyond the file at 1", beyond, 1, ""},
      {"an extent beyond the file at 3", beyond, 3, ""},
      {"an extent beyond the file at 2", beyond, 2, gives(beyond, 2) + ", which means nothing"},
  };
  for (const Case& c : cases) {
    TRawFile file = good;
    file.SetState(c.extent, c.state);
    file.Save();
    std::string found = Check(false);
    if (c.damage.empty()) {
      EXPECT_EQ(found, "") << c.what;
    } else {
      EXPECT_EQ(found.substr(0, c.damage.size()), c.damage) << c.what << ": " << found;
    }
  }
}

// A writer that recomputes extent states only under a new PFS page leaves
// every extent that came into the file under PFS page 0 at state 0 until
// one of its pages is marked.  Such a file checks clean, opens for repair,
// and takes new rows in its free pages before the file grows.
TEST_F(CheckerFreeSpaceTest, AFileGrownAsWrittenChecksCleanRepairsAndTakesNewRows) {
  TRawFile file(name);
  int zeroed = 0;
  for (int64_t e = 1; e < 4 * (kPageSize - 40); ++e) {
    bool inFile = e < file.InFileExtents();
    if ((!inFile || file.AllFree(e)) && file.State(e) != 0) {
      file.SetState(e, 0);
      zeroed += inFile;
    }
  }
  ASSERT_GT(zeroed, 0) << "no extent with only free pages: the file shows nothing";
  file.Save();
  const int32_t pages = file.TotalPageCount();
  EXPECT_EQ(Check(), "");
  {
    TOpenTable t(name, "term");
    t.db.RepairMode = true;
    EXPECT_EQ(t.Open().GetRecordCount(t.session->SessionID()), 800);
  }
  {
    TOpenTable t(name, "term");
    Insert(t, 301, 1000);  // the rows deleted before: as many pages
  }
  EXPECT_EQ(TRawFile(name).TotalPageCount(), pages) << "the file grew while free pages were left";
  EXPECT_EQ(Check(), "");
  TOpenTable t(name, "term");
  TABSDiskTableData& table = t.Open();
  std::vector<bool> seen(1501, false);
  t.cursor.BeforeFirst = true;
  while (table.GetRecord(t.cursor, grmNext) == grFound) {
    ASSERT_TRUE(t.Int(0) >= 1 && t.Int(0) <= 1500);
    EXPECT_FALSE(seen[t.Int(0)]) << t.Int(0);
    seen[t.Int(0)] = true;
    EXPECT_EQ(t.Text(1), "token " + std::to_string(t.Int(0)));
  }
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), 1500);
}

}  // namespace

namespace {

// --- texts without their terminating zero ------------------------------------------

// A table with a text column of every storage kind, each indexed (so that
// the index checks compare the damaged values), and rows read back through
// every index.
class CheckerTextTest : public ::testing::Test {
 protected:
  enum { kId, kChar, kString, kWideChar, kWideString, kFields };
  static constexpr int32_t kRows = 30;

  void SetUp() override {
    name = dir.File("texts.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "texts");
    TABSFieldDefs fields;
    fields.AddField("id", adtInteger);
    fields.AddField("c", adtChar, 8);
    fields.AddField("s", adtString, 20);
    fields.AddField("w", adtWideChar, 6);
    fields.AddField("ws", adtWideString, 12);
    TABSIndexDefs indexes;
    const char* names[] = {"by_c", "by_s", "by_w", "by_ws"};
    const char* columns[] = {"c", "s", "w", "ws"};
    for (int i = 0; i < 4; ++i) {
      TABSIndexDef& index = indexes.AddCreated();
      index.Name = names[i];
      index.SetColumns({columns[i]}, {i % 2 ? "DESC" : "ASC"}, {i < 2 ? "NO_CASE" : ""});
    }
    TABSConstraintDefs constraints;
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints,
                                                                                 indexes);
    TABSDiskTableData& table = t.Open();
    for (int32_t id = 1; id <= kRows; ++id) {
      InitBlankRecord(table.FieldDefs(), t.buffer.data());
      t.Set<int32_t>(kId, id);
      std::string text = "t" + std::to_string(id * 37 % kRows);
      t.SetText(kChar, text);
      t.SetText(kString, text + " mot");
      SetWide(t, kWideChar, text);
      SetWide(t, kWideString, text + " ger");
      ASSERT_TRUE(table.InsertRecord(t.cursor));
    }
    table.CommitChanges(t.session->SessionID(), false);
    // Where each field of record `kDamaged` lies in the file.
    t.cursor.BeforeFirst = true;
    while (table.GetRecord(t.cursor, grmNext) == grFound && t.Int(kId) != kDamaged) {
    }
    ASSERT_EQ(t.Int(kId), kDamaged);
    const TABSDiskRecordManager& records = table.DiskRecords();
    const int64_t slot = 380 + int64_t{t.cursor.RecordID.PageNo} * 4096 + 40 + (records.RecordsPerPage() + 7) / 8 +
                         int64_t{t.cursor.RecordID.Slot} * records.StoredRecordSize();
    for (int i = 0; i < kFields; ++i) {
      const TABSFieldDef& field = table.FieldDefs().Item(i);
      stored[i] = {slot + field.StoredOffset, field.StoredSize, field.Name};
    }
  }

  static void SetWide(TOpenTable& t, int field, const std::string& ascii) {
    uint8_t* p = t.Field(field);
    for (size_t i = 0; i <= ascii.size(); ++i) StoreLE<uint16_t>(p + 2 * i, i < ascii.size() ? ascii[i] : 0);
    ClearNullBit(t.buffer.data(), field);
  }

  // Reads every row in physical order and in the order of every index:
  // each text, however damaged, ends inside its field.
  void ReadEveryRowEveryWay() {
    TOpenTable t(name, "texts");
    TABSDiskTableData& table = t.Open();
    std::vector<int32_t> orders{-1};
    for (int i = 0; i < table.IndexManager().IndexDefs().Count(); ++i)
      orders.push_back(table.IndexManager().IndexDefs().GetItem(i).ObjectID);
    for (int32_t index : orders) {
      t.cursor.IndexID = index;
      t.cursor.BeforeFirst = true;
      int rows = 0;
      while (table.GetRecord(t.cursor, grmNext) == grFound) {
        ++rows;
        for (int i = kChar; i < kFields; ++i) {
          const TABSFieldDef& field = table.FieldDefs().Item(i);
          EXPECT_TRUE(HasStringTerminator(field.StorageType, t.Field(i), field.BufferSize)) << field.Name;
        }
      }
      EXPECT_EQ(rows, kRows) << "index " << index;
    }
  }

  struct TStoredField {
    int64_t offset;
    int32_t size;
    std::string name;
  };
  static constexpr int32_t kDamaged = 7;
  TTempDir dir;
  std::string name;
  TStoredField stored[kFields];
};

TEST_F(CheckerTextTest, ATextWithoutItsZeroIsDamageAndIsNeverReadPastItsField) {
  const std::vector<uint8_t> good = ReadWholeFile(name);
  for (int i = kChar; i < kFields; ++i) {
    SCOPED_TRACE(stored[i].name);
    std::vector<uint8_t> file = good;
    // Every byte of the field set: no zero byte, no zero character.
    std::memset(file.data() + stored[i].offset, 'x', static_cast<size_t>(stored[i].size));
    WriteWholeFile(name, file);
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    options.ReadOnly = true;
    bool repair = false;
    db.OpenDatabase(options, repair);
    std::string damage;
    try {
      TABSDatabaseChecker(db).CheckTables();
    } catch (const EABSDamage& e) {
      damage = e.what();
    }
    EXPECT_EQ(damage, "table 'texts', record " + std::to_string(kDamaged) + " (page " +
                          std::to_string((stored[i].offset - 380) / 4096) + ", slot " +
                          std::to_string(kDamaged - 1) + "), field '" + stored[i].name +
                          "': its text has no terminating zero within the field's " + std::to_string(stored[i].size) +
                          " bytes");
    db.CloseDatabase();
    ReadEveryRowEveryWay();
  }
}

// The file the fuzzer found: a word of the word index without its zero,
// which the index check used to compare past the end of its buffer.
TEST(CheckerSeedFile, AnUnterminatedWordIsNamedAndNoReadOverruns) {
  const std::string seed = TERMAVEG_SHARED_DIR "/fuzz-seeds/check-unterminated-string.abs";
  ASSERT_TRUE(std::filesystem::exists(seed)) << seed;
  TABSDiskDatabaseData db(seed);
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  bool repair = false;
  db.OpenDatabase(options, repair);
  TABSDatabaseChecker checker(db);
  EXPECT_NO_THROW(checker.Check());
  std::string damage;
  try {
    checker.CheckTables();
  } catch (const EABSDamage& e) {
    damage = e.what();
  }
  EXPECT_EQ(damage,
            "table 'fts', record 1 (page 30, slot 0), field 'tokenna': its text has no terminating zero within the "
            "field's 61 bytes");
}

}  // namespace
