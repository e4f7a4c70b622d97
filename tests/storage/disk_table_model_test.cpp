// A disk table under random use, checked against a model kept in memory.
//
// The table has an INTEGER id (indexed), a STRING word (indexed, with many
// duplicates) and a BLOB body whose values run from nothing to a few hundred
// kilobytes.  Batches of random inserts, updates and deletes, committed or
// thrown away at random points, run each on a fresh opening of the file;
// after every batch the table must hold exactly what the model holds, in
// physical order and in the order of both indexes, with every BLOB intact,
// and the file must pass the structure checker.  Once per compression code
// of the BLOB field.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

#include "engine/core/cursor.h"
#include "engine/core/index_manager.h"
#include "engine/core/record_layout.h"
#include "engine/foundation/byte_order.h"
#include "engine/pages/compressed_blob_stream.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/disk_table_data.h"
#include "disk_table_fixture.h"
#include "test_util.h"

namespace {



enum : int { kId = 0, kWord = 1, kBody = 2, kNote = 3 };

struct TRow {
  int32_t id = 0;
  std::string word;
  std::string body;
  std::string note;
};
// The rows of the table by record identity: physical order.
using TModel = std::map<TABSRecordID, TRow>;

const char* const kWords[] = {"alc",   "bit",     "bitig",  "dafar", "dafar", "kod",    "kodan",
                              "lavar", "meziant", "roaden", "stlenn", "urzh", "urzhiat"};

// The table as one handle sees it, read through every path the test checks.
class TTableReader {
 public:
  explicit TTableReader(TOpenTable& t) : t_(t), table_(*t.data) {}

  int32_t Id() const { return LoadLE<int32_t>(t_.buffer.data() + Field(kId).BufferOffset); }
  std::string Word() const { return Text(kWord); }
  std::string Note() const { return Text(kNote); }
  std::string Body() {
    auto stream = table_.OpenBlobStream(t_.cursor, kBody, false);
    std::string value(static_cast<size_t>(stream->GetSize()), '\0');
    if (!value.empty()) {
      EXPECT_EQ(stream->Read(value.data(), static_cast<int64_t>(value.size())), stream->GetSize());
    }
    return value;
  }
  bool BodyIsNull() const { return IsNullBit(t_.buffer.data(), kBody); }

  // The record identities met walking the table forward (backward) in the
  // order of `indexID` (-1: physical), each with the row read there.
  std::vector<std::pair<TABSRecordID, TRow>> Walk(int32_t indexID, bool forward, bool withBodies) {
    std::vector<std::pair<TABSRecordID, TRow>> rows;
    t_.cursor.IndexID = indexID;
    t_.cursor.PositionCache.Clear();
    t_.cursor.BeforeFirst = forward;
    t_.cursor.AfterLast = !forward;
    while (table_.GetRecord(t_.cursor, forward ? grmNext : grmPrior) == grFound) {
      TRow row{Id(), Word(), withBodies ? Body() : std::string(), Note()};
      rows.emplace_back(t_.cursor.RecordID, std::move(row));
    }
    t_.cursor.IndexID = -1;
    return rows;
  }

  bool FindId(int32_t id) {
    t_.cursor.IndexID = IndexID(0);
    TABSBuffer key(static_cast<size_t>(t_.cursor.RecordBufferSize()), true);
    InitBlankRecord(table_.FieldDefs(), key.data());
    StoreLE<int32_t>(key.data() + Field(kId).BufferOffset, id);
    ClearNullBit(key.data(), kId);
    t_.cursor.SearchKeyBuffer = key.data();
    t_.cursor.SearchKeyColumnCount = 1;
    bool found = table_.FindKey(t_.cursor, ctEqual);
    t_.cursor.SearchKeyBuffer = nullptr;
    t_.cursor.IndexID = -1;
    return found;
  }

  int32_t IndexID(int i) const { return table_.IndexManager().IndexDefs().GetItem(i).ObjectID; }

 private:
  const TABSFieldDef& Field(int i) const { return table_.FieldDefs().Item(i); }
  std::string Text(int i) const { return reinterpret_cast<const char*>(t_.buffer.data() + Field(i).BufferOffset); }

  TOpenTable& t_;
  TABSDiskTableData& table_;
};

// Every way of reading the table gives the model's rows (BLOB contents
// only `withBodies`).
void ExpectTableMatches(TOpenTable& t, const TModel& model, std::mt19937& random, bool withBodies) {
  TABSDiskTableData& table = *t.data;
  TTableReader reader(t);
  ASSERT_EQ(table.GetRecordCount(t.Slot()), static_cast<int64_t>(model.size())) << "record count";

  auto physical = reader.Walk(-1, true, withBodies);
  ASSERT_EQ(physical.size(), model.size()) << "physical walk";
  auto expected = model.begin();
  for (const auto& [id, row] : physical) {
    ASSERT_EQ(id, expected->first) << "physical order";
    ASSERT_EQ(row.id, expected->second.id);
    ASSERT_EQ(row.word, expected->second.word) << "id " << row.id;
    ASSERT_EQ(row.note, expected->second.note) << "id " << row.id;
    ASSERT_TRUE(!withBodies || row.body == expected->second.body)
        << "BLOB of id " << row.id << ": " << row.body.size() << " bytes, expected " << expected->second.body.size();
    ++expected;
  }
  auto backward = reader.Walk(-1, false, false);
  ASSERT_EQ(backward.size(), model.size()) << "backward walk";
  auto reversed = model.rbegin();
  for (const auto& [id, row] : backward) ASSERT_EQ(id, (reversed++)->first) << "backward physical order";

  std::vector<std::pair<int32_t, TABSRecordID>> byId;
  std::vector<std::pair<std::string, TABSRecordID>> byWord;
  for (const auto& [id, row] : model) {
    byId.emplace_back(row.id, id);
    byWord.emplace_back(row.word, id);
  }
  std::sort(byId.begin(), byId.end());
  std::sort(byWord.begin(), byWord.end());  // equal words in record order
  auto idOrder = reader.Walk(reader.IndexID(0), true, false);
  ASSERT_EQ(idOrder.size(), model.size()) << "id index walk";
  for (size_t i = 0; i < idOrder.size(); ++i) {
    ASSERT_EQ(idOrder[i].second.id, byId[i].first) << "id index position " << i;
    ASSERT_EQ(idOrder[i].first, byId[i].second);
  }
  auto wordOrder = reader.Walk(reader.IndexID(1), true, false);
  ASSERT_EQ(wordOrder.size(), model.size()) << "word index walk";
  for (size_t i = 0; i < wordOrder.size(); ++i) {
    ASSERT_EQ(wordOrder[i].second.word, byWord[i].first) << "word index position " << i;
    ASSERT_EQ(wordOrder[i].first, byWord[i].second) << "duplicates of '" << byWord[i].first << "' out of record order";
  }

  // Key searches and physical record numbers of a few rows.
  if (model.empty()) return;
  for (int k = 0; k < 3; ++k) {
    auto at = std::next(model.begin(), static_cast<long>(random() % model.size()));
    ASSERT_TRUE(reader.FindId(at->second.id)) << "id " << at->second.id;
    EXPECT_EQ(t.cursor.RecordID, at->first);
    EXPECT_EQ(reader.Word(), at->second.word);
    EXPECT_EQ(table.GetPhysicalRecNo(t.cursor), std::distance(model.begin(), at) + 1);
  }
  EXPECT_FALSE(reader.FindId(-5)) << "an id never stored was found";
}

// A BLOB value of `size` bytes: text that compresses, or noise that does not.
std::string MakeBody(std::mt19937& random, size_t size) {
  std::string v(size, '\0');
  if (random() % 3 == 0) {
    for (char& c : v) c = static_cast<char>(random());
  } else {
    static const char* const kText[] = {"{\\rtf1 ", "kenrouedad ", "\\par ", "{\\b meziant} ", "urzhiataer "};
    for (size_t i = 0; i < size;) {
      for (const char* w = kText[random() % 5]; *w && i < size; ++w) v[i++] = *w;
    }
  }
  return v;
}

size_t RandomBodySize(std::mt19937& random) {
  uint32_t roll = random() % 100;
  if (roll < 20) return 0;
  if (roll < 45) return 1 + random() % 200;
  if (roll < 75) return 200 + random() % 4000;  // around the small-value limit of a page
  if (roll < 97) return 4000 + random() % 30000;
  return 100000 + random() % 200000;
}

// The compression code of the BLOB field, and whether the file is opened
// by several users (state re-read on every operation) or by one (state kept
// in memory between operations).
using TModelParams = std::tuple<uint8_t, bool>;

class DiskTableModelTest : public ::testing::TestWithParam<TModelParams> {
 protected:
  uint8_t Code() const { return std::get<0>(GetParam()); }
  bool MultiUser() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    name = dir.File("model.abs");
    TABSDiskDatabaseData(name).CreateDatabase({});
    TOpenTable t(name, "term", MultiUser());
    TABSFieldDefs fields;
    fields.AddField("id_term", adtInteger);
    fields.AddField("word", adtString, 20);
    TABSFieldDef& body = fields.AddField("body", adtBlob);
    body.BlobCompressionAlgorithm = Code();
    body.BlobCompressionMode = Code() == 0 ? 0 : 1;
    body.BlobBlockSize = 65536;  // large values span several blocks
    fields.AddField("note", adtString, 300);  // a dozen records a page
    TABSIndexDefs indexes;
    TABSIndexDef& byId = indexes.AddCreated();
    byId.Name = "idx_id";
    byId.SetColumns({"id_term"}, {"ASC"}, {""});
    TABSIndexDef& byWord = indexes.AddCreated();
    byWord.Name = "idx_word";
    byWord.SetColumns({"word"}, {"ASC"}, {""});
    TABSConstraintDefs constraints;
    static_cast<TABSDiskTableData&>(t.db.CreateTableData(t.cursor)).CreateTable(t.cursor, fields, constraints, indexes);
  }

  TTempDir dir;
  std::string name;
};

// The writer of one batch: changes the table and the model alike, under
// the table's write lock while it has changes pending.
class TBatchWriter {
 public:
  TBatchWriter(TOpenTable& t, TModel& committed, std::mt19937& random, int32_t& nextId)
      : t_(t), table_(*t.data), committed_(committed), current_(committed), random_(random), next_id_(nextId) {}
  ~TBatchWriter() { EXPECT_FALSE(locked_) << "the batch ended with changes pending"; }

  // One row, or with `smallBody` one of many rows with short bodies.
  void Insert(bool smallBody = false) {
    Lock();
    InitBlankRecord(table_.FieldDefs(), t_.buffer.data());
    TRow row = RandomRow();
    if (smallBody) row.body.resize(row.body.size() % 300);
    Fill(row, true);
    ASSERT_TRUE(table_.InsertRecord(t_.cursor));
    ASSERT_EQ(current_.count(t_.cursor.RecordID), 0u) << "an insert reused a live record's identity";
    current_[t_.cursor.RecordID] = row;
  }

  void Update() {
    if (current_.empty()) return Insert();
    Lock();
    auto at = RandomRow(current_);
    ReadRecord(at->first);
    TRow row = at->second;
    bool newBody = random_() % 2 == 0;
    switch (random_() % 3) {
      case 0:
        row.id = next_id_++;
        break;
      case 1:
        row.word = kWords[random_() % std::size(kWords)];
        row.note = RandomNote();
        break;
      default:
        newBody = true;
    }
    if (newBody) row.body = MakeBody(random_, RandomBodySize(random_));
    Fill(row, newBody);
    ASSERT_TRUE(table_.UpdateRecord(t_.cursor));
    at->second = row;
  }

  void Delete() {
    if (current_.empty()) return;
    Lock();
    auto at = RandomRow(current_);
    ReadRecord(at->first);
    ASSERT_TRUE(table_.DeleteRecord(t_.cursor));
    current_.erase(at);
  }

  void Commit() {
    table_.CommitChanges(t_.Slot(), false);
    committed_ = current_;
    Unlock();
  }

  void Discard() {
    table_.RollbackChanges(t_.Slot(), false);
    current_ = committed_;
    Unlock();
  }

 private:
  void Lock() {
    if (locked_) return;
    ASSERT_TRUE(t_.db.LockManager().LockTable(t_.Slot(), lkWrite, false, 100, 900, table_.LocksFile()));
    locked_ = true;
  }
  void Unlock() {
    if (!locked_) return;
    EXPECT_TRUE(t_.db.LockManager().UnlockTable(t_.Slot(), lkWrite, false, table_.LocksFile()));
    locked_ = false;
  }
  TRow RandomRow() {
    return TRow{next_id_++, kWords[random_() % std::size(kWords)], MakeBody(random_, RandomBodySize(random_)),
                RandomNote()};
  }
  std::string RandomNote() { return std::string(random_() % 300, static_cast<char>('a' + random_() % 26)); }
  TModel::iterator RandomRow(TModel& rows) {
    return std::next(rows.begin(), static_cast<long>(random_() % rows.size()));
  }
  void ReadRecord(TABSRecordID id) {
    t_.cursor.RecordID = id;
    t_.cursor.BeforeFirst = t_.cursor.AfterLast = false;
    ASSERT_EQ(table_.GetRecord(t_.cursor, grmCurrent), grFound);
  }
  // Puts the row into the cursor's buffer; the body only when `withBody`
  // (otherwise the buffer keeps the stored value's reference).
  void Fill(const TRow& row, bool withBody) {
    uint8_t* buffer = t_.buffer.data();
    const TABSFieldDefs& fields = table_.FieldDefs();
    StoreLE<int32_t>(buffer + fields.Item(kId).BufferOffset, row.id);
    ClearNullBit(buffer, kId);
    std::memset(buffer + fields.Item(kWord).BufferOffset, 0, static_cast<size_t>(fields.Item(kWord).BufferSize));
    std::memcpy(buffer + fields.Item(kWord).BufferOffset, row.word.data(), row.word.size());
    ClearNullBit(buffer, kWord);
    std::memset(buffer + fields.Item(kNote).BufferOffset, 0, static_cast<size_t>(fields.Item(kNote).BufferSize));
    std::memcpy(buffer + fields.Item(kNote).BufferOffset, row.note.data(), row.note.size());
    SetNullBit(buffer, kNote, row.note.empty());
    if (!withBody) return;
    auto stream = table_.OpenBlobStream(t_.cursor, kBody, true);
    if (!row.body.empty()) stream->Write(row.body.data(), static_cast<int64_t>(row.body.size()));
    table_.WriteBlobFromStream(t_.cursor, kBody, *stream);
  }

  TOpenTable& t_;
  TABSDiskTableData& table_;
  TModel& committed_;
  TModel current_;
  std::mt19937& random_;
  int32_t& next_id_;
  bool locked_ = false;
};

TEST_P(DiskTableModelTest, RandomChangesMatchTheModel) {
  std::mt19937 random(4051 + Code());
  TModel model;  // what the file holds
  int32_t nextId = 1;
  constexpr int kBatches = 12;
  for (int batch = 0; batch <= kBatches; ++batch) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    TOpenTable t(name, "term", MultiUser());
    t.Open();
    {
      SCOPED_TRACE("after reopening");
      ExpectTableMatches(t, model, random, true);
    }
    if (HasFatalFailure() || batch == kBatches) return;
    {
      TBatchWriter writer(t, model, random, nextId);
      const int steps = 10 + static_cast<int>(random() % 30);
      for (int step = 0; step < steps && !HasFatalFailure(); ++step) {
        uint32_t roll = random() % 100;
        if (roll < 30) {
          writer.Insert();
        } else if (roll < 40) {
          for (int n = 10 + static_cast<int>(random() % 30); n > 0 && !HasFatalFailure(); --n) writer.Insert(true);
        } else if (roll < 60) {
          writer.Update();
        } else if (roll < 72) {
          writer.Delete();
        } else if (roll < 78) {
          for (int n = 5 + static_cast<int>(random() % 20); n > 0 && !HasFatalFailure(); --n) writer.Delete();
        } else if (roll < 93) {
          writer.Commit();
        } else {
          writer.Discard();
        }
      }
      if (random() % 4 == 0)
        writer.Discard();
      else
        writer.Commit();
    }
    if (HasFatalFailure()) return;
    // What this handle keeps in memory must agree with what it just wrote
    // or threw away (the BLOBs are read after the next reopening).
    ExpectTableMatches(t, model, random, false);
    EXPECT_NO_THROW(TABSDatabaseChecker(t.db).Check());
    if (HasFatalFailure()) return;
  }
}

// A batch that grew the file and is thrown away gives its pages back, and
// the file shrinks under them: the maps must stay sound whatever the size
// the file grew to and shrinks from.
class DiskTableDiscardTest : public DiskTableModelTest {};

TEST_P(DiskTableDiscardTest, DiscardedGrowthLeavesSoundMaps) {
  std::mt19937 random(99);
  TModel none;
  int32_t nextId = 1;
  for (int rows = 1; rows <= 40; ++rows) {
    SCOPED_TRACE(std::to_string(rows) + " rows thrown away");
    TOpenTable t(name, "term", MultiUser());
    t.Open();
    TBatchWriter writer(t, none, random, nextId);
    for (int i = 0; i < rows && !HasFatalFailure(); ++i) writer.Insert();
    writer.Discard();
    ASSERT_NO_THROW(TABSDatabaseChecker(t.db).Check());
  }
}

INSTANTIATE_TEST_SUITE_P(Plain, DiskTableDiscardTest, ::testing::Values(TModelParams{0, true}));

// Every code in the dictionary's multi-user mode; single-user mode, whose
// difference lies in the table's counters rather than in the BLOBs, with one.
INSTANTIATE_TEST_SUITE_P(EveryCompressionCode, DiskTableModelTest,
                         ::testing::Values(TModelParams{0, true}, TModelParams{1, true}, TModelParams{2, true},
                                           TModelParams{1, false}),
                         [](const ::testing::TestParamInfo<TModelParams>& info) {
                           return "Code" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "MultiUser" : "SingleUser");
                         });

}  // namespace
