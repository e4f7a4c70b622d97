// A randomized test of the table component against a model: random inserts,
// edits, deletes, key searches, ranges, filters and transactions on a table
// with two indexes and a BLOB field, the table compared with the model after
// every step and the file checked by the inspector at the end.
//
// TERMAVEG_MODEL_STEPS sets the number of steps (default 300) and
// TERMAVEG_MODEL_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "cursor_test_support.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "test_util.h"

using namespace component_test;

namespace {

struct TRow {
  std::string word;
  int32_t num = 0;
  std::string body;
  bool operator==(const TRow&) const = default;
};
using TModel = std::map<int32_t, TRow>;

TABSVariant Int(int32_t v) {
  TABSVariant value;
  value.SetAsInteger(v);
  return value;
}

int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

class ComponentModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabaseFile(file);
    db.SetDatabaseName("db");
    db.SetDatabaseFileName(file);
    db.SetMultiUser(true);
    // Commits need not wait for the disk here.
    db.SetDurability(TABSDurability::Off);
    db.Open();
    table.SetDatabaseName("db");
    table.SetTableName("rows");
    table.FieldDefs.AddField("id", adtInteger);
    table.FieldDefs.AddField("word", adtString, 12);
    table.FieldDefs.AddField("num", adtInteger);
    TABSFieldDef& body = table.FieldDefs.AddField("body", adtBlob);
    body.BlobCompressionAlgorithm = 1;
    body.BlobCompressionMode = 3;
    body.BlobBlockSize = 4096;
    TABSIndexDef& byId = table.IndexDefs.AddCreated();
    byId.Name = "by_id";
    byId.Unique = true;
    byId.SetColumns({"id"}, {"ASC"}, {"CASE"});
    TABSIndexDef& byWord = table.IndexDefs.AddCreated();
    byWord.Name = "by_word";
    byWord.SetColumns({"word", "num"}, {"ASC", "DESC"}, {"CASE", "CASE"});
    table.CreateTable();
    table.SetIndexName("by_id");
    table.Open();
  }

  std::string RandomWord() {
    std::string word(1 + random() % 6, 'a');
    for (char& c : word) c = static_cast<char>('a' + random() % 5);
    return word;
  }
  std::string RandomBody() {
    // Empty, small (shares pages) or large (pages of its own).
    size_t sizes[] = {0, 1 + random() % 300, 3000 + random() % 9000};
    std::string body(sizes[random() % 3], ' ');
    for (char& c : body) c = static_cast<char>('a' + random() % 26);
    return body;
  }
  int32_t ExistingId() {
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    return it->first;
  }
  void Write(const TRow& row) {
    table.FieldByName("word").SetAsString(row.word);
    table.FieldByName("num").SetAsInteger(row.num);
    table.FieldByName("body").SetAsString(row.body);
  }
  TRow RowOfTable(bool withBody) {
    TRow row{table.FieldByName("word").AsString(), table.FieldByName("num").AsInteger(), ""};
    if (withBody) row.body = table.FieldByName("body").AsString();
    return row;
  }
  // The ids of a walk in the table's current order, the current filter and range.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("id").AsInteger());
    return ids;
  }
  std::vector<int32_t> ModelIds(const std::function<bool(int32_t, const TRow&)>& keep) {
    std::vector<int32_t> ids;
    for (const auto& [id, row] : model)
      if (keep(id, row)) ids.push_back(id);
    return ids;
  }
  // Every row as the model says, bodies only when asked.
  void CheckTable(bool bodies) {
    ASSERT_EQ(table.RecordCount(), static_cast<int64_t>(model.size()));
    auto it = model.begin();
    for (table.First(); !table.Eof(); table.Next(), ++it) {
      ASSERT_NE(it, model.end());
      ASSERT_EQ(table.FieldByName("id").AsInteger(), it->first);
      TRow expected = it->second;
      if (!bodies) expected.body.clear();
      ASSERT_EQ(RowOfTable(bodies), expected) << "row " << it->first;
    }
    ASSERT_EQ(it, model.end());
  }

  void Insert() {
    int32_t id;
    do id = static_cast<int32_t>(random() % 400); while (model.count(id));
    TRow row{RandomWord(), static_cast<int32_t>(random() % 100), RandomBody()};
    table.Insert();
    table.FieldByName("id").SetAsInteger(id);
    Write(row);
    table.Post();
    model[id] = row;
    ASSERT_EQ(table.FieldByName("id").AsInteger(), id) << "the posted row is current";
    ASSERT_EQ(RowOfTable(true), row);
  }
  void Edit() {
    int32_t id = ExistingId();
    ASSERT_TRUE(table.FindKey({Int(id)}));
    TRow row = model[id];
    switch (random() % 3) {
      case 0: row.word = RandomWord(); break;
      case 1: row.num = static_cast<int32_t>(random() % 100); break;
      default: row.body = RandomBody(); break;
    }
    table.Edit();
    Write(row);
    table.Post();
    model[id] = row;
    ASSERT_TRUE(table.FindKey({Int(id)}));
    ASSERT_EQ(RowOfTable(true), row);
  }
  void Delete() {
    int32_t id = ExistingId();
    ASSERT_TRUE(table.FindKey({Int(id)}));
    table.Delete();
    model.erase(id);
    ASSERT_FALSE(table.FindKey({Int(id)}));
  }
  void Search() {
    int32_t id = static_cast<int32_t>(random() % 400);
    bool expected = model.count(id) > 0;
    ASSERT_EQ(table.FindKey({Int(id)}), expected) << id;
    if (expected) {
      ASSERT_EQ(RowOfTable(true), model[id]);
    }
  }
  void Range() {
    int32_t low = static_cast<int32_t>(random() % 400), high = low + static_cast<int32_t>(random() % 120);
    table.SetRange({Int(low)}, {Int(high)});
    ASSERT_EQ(Walk(), ModelIds([&](int32_t id, const TRow&) { return id >= low && id <= high; }));
    table.CancelRange();
  }
  void Filter() {
    int32_t limit = static_cast<int32_t>(random() % 100);
    std::string prefix = RandomWord().substr(0, 2);
    bool byWord = random() % 2;
    if (byWord) {
      table.SetFilter("word = '" + prefix + "*'");
    } else {
      table.SetFilter("num < " + std::to_string(limit));
    }
    table.SetFiltered(true);
    std::vector<int32_t> expected = ModelIds([&](int32_t, const TRow& row) {
      return byWord ? row.word.rfind(prefix, 0) == 0 : row.num < limit;
    });
    ASSERT_EQ(Walk(), expected) << table.Filter();
    ASSERT_EQ(table.RecordCount(), static_cast<int64_t>(expected.size()));
    table.SetFiltered(false);
  }
  void WordOrder() {
    table.SetIndexName("by_word");
    std::vector<std::pair<std::string, int32_t>> walked;
    for (table.First(); !table.Eof(); table.Next())
      walked.emplace_back(table.FieldByName("word").AsString(), table.FieldByName("num").AsInteger());
    table.SetIndexName("by_id");
    std::vector<std::pair<std::string, int32_t>> expected;
    for (const auto& [id, row] : model) expected.emplace_back(row.word, row.num);
    // Words ascending, numbers descending within a word.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    ASSERT_EQ(walked, expected);
  }

  std::mt19937 random{static_cast<uint32_t>(EnvOr("TERMAVEG_MODEL_SEED", 20))};
  TTempDir dir;
  std::string file = dir.File("db.abs");
  TABSDatabase db;
  TABSTable table;
  TModel model;
};

TEST_F(ComponentModelTest, RandomStepsAgreeWithTheModel) {
  const int steps = EnvOr("TERMAVEG_MODEL_STEPS", 300);
  TModel committed;
  bool inTransaction = false;
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    int choice = static_cast<int>(random() % 100);
    if (model.size() < 5 || choice < 30) {
      Insert();
    } else if (choice < 50) {
      Edit();
    } else if (choice < 62) {
      Delete();
    } else if (choice < 72) {
      Search();
    } else if (choice < 80) {
      Range();
    } else if (choice < 88) {
      Filter();
    } else if (choice < 92) {
      WordOrder();
    } else if (!inTransaction) {
      db.StartTransaction();
      committed = model;
      inTransaction = true;
    } else if (random() % 2) {
      db.Commit();
      inTransaction = false;
    } else {
      db.Rollback();
      model = committed;
      inTransaction = false;
      table.Refresh();
    }
    if (HasFatalFailure()) return;
    CheckTable(step % 25 == 0);
    if (HasFatalFailure()) return;
  }
  if (inTransaction) db.Commit();
  CheckTable(true);
  table.Close();
  db.Close();
  EXPECT_EQ(CheckFile(file), "");
  // What the file holds after reopening is the model too.
  db.Open();
  table.Open();
  CheckTable(true);
}

}  // namespace
