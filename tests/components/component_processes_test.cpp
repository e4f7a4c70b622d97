// Database and table components shared by real processes: each child opens
// the file through components of its own session, so everything the
// processes agree on goes through the file's byte-range locks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "child_process.h"
#include "cursor_test_support.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/components/table_read_lock.h"
#include "engine/storage/table_lock_manager.h"
#include "test_util.h"

using namespace component_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

TABSVariant Int(int32_t v) {
  TABSVariant value;
  value.SetAsInteger(v);
  return value;
}

// The body a row has at a version: its id and version repeated, so that a
// reader can tell which version of the row it read.
std::string BodyOf(int32_t id, int32_t version) {
  std::string unit = std::to_string(id) + "/" + std::to_string(version) + ";";
  std::string body;
  while (body.size() < 2000 + static_cast<size_t>(id * 37 % 3000)) body += unit;
  return body;
}

std::string ReadBody(TABSTable& table) {
  auto stream = table.CreateBlobStream(table.FieldByName("body"), bmRead);
  std::string bytes(static_cast<size_t>(stream->GetSize()), '\0');
  stream->SetPosition(0);
  stream->Read(bytes.data(), stream->GetSize());
  return bytes;
}

// One process's components: a session of its own name, a multi-user
// database on the file and the table "words" ordered by id.
struct TComponents {
  TComponents(const std::string& file, const std::string& sessionName, bool multiUser = true)
      : session(sessionName), db(&session) {
    db.SetDatabaseName("db");
    db.SetDatabaseFileName(file);
    db.SetMultiUser(multiUser);
    db.Open();
    table.SetSessionName(sessionName);
    table.SetDatabaseName("db");
    table.SetTableName("words");
    table.SetIndexName("by_id");
    table.Open();
  }
  TABSSession session;
  TABSDatabase db;
  TABSTable table;
};

// The engine error code a dataset operation raised (0 when none).
template <typename F>
int32_t EngineErrorOf(F&& operation) {
  try {
    operation();
  } catch (const EABSEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class ComponentProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDatabaseFile(file);
    auto session = MakeSession(file);
    session->SetConnected(true);
    TCursor t(*session, "words");
    t.Create(true);
    t.Open();
    for (int32_t id = 1; id <= kRows; ++id) ASSERT_EQ(t.Insert(id, "v0", BodyOf(id, 0)), 0);
  }
  // Waits until a child says `expected`; the child's last words otherwise.
  static void Expect(TProcess& child, const std::string& expected) {
    std::string line;
    ASSERT_TRUE(child.Listen(line)) << "the child said nothing";
    ASSERT_EQ(line, expected);
  }
  // A file the parent makes to let a waiting child go on.
  void Signal(const std::string& name) { std::ofstream(dir.File(name)).put('1'); }
  static void WaitFor(const std::string& path) {
    while (!std::filesystem::exists(path)) std::this_thread::sleep_for(milliseconds(5));
  }

  static constexpr int32_t kRows = 20;
  TTempDir dir;
  std::string file = dir.File("db.abs");
};

TEST_F(ComponentProcessesTest, AnEditSeesWhatAnotherProcessChangedOrDeleted) {
  TComponents mine(file, "Parent");
  struct Case {
    bool deleteIt;
    int32_t editError, deleteError;
  } cases[] = {{false, csUpdateModified, csDeleteModified}, {true, csUpdateDeleted, csDeleteDeleted}};
  int32_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleteIt ? "deleted" : "modified");
    ASSERT_TRUE(mine.table.FindKey({Int(id)}));
    TProcess other([&](TProcess& self) {
      TComponents theirs(file, "Child");
      if (!theirs.table.FindKey({Int(id)})) throw std::runtime_error("no row");
      if (c.deleteIt) {
        theirs.table.Delete();
      } else {
        theirs.table.Edit();
        theirs.table.FieldByName("word").SetAsString("theirs");
        theirs.table.Post();
      }
      self.Say("done");
    });
    Expect(other, "done");
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(EngineErrorOf([&] { mine.table.Edit(); }), c.editError);
    EXPECT_EQ(mine.table.State(), dsBrowse);
    EXPECT_EQ(EngineErrorOf([&] { mine.table.Delete(); }), c.deleteError);
    mine.table.Refresh();
    ++id;
  }
  EXPECT_FALSE(mine.table.FindKey({Int(2)}));
  ASSERT_TRUE(mine.table.FindKey({Int(1)}));
  EXPECT_EQ(mine.table.FieldByName("word").AsString(), "theirs");
}

TEST_F(ComponentProcessesTest, TheBlobOfARecordAnotherProcessDeletedGivesNoStream) {
  TComponents mine(file, "Parent");
  ASSERT_TRUE(mine.table.FindKey({Int(7)}));
  TProcess other([&](TProcess& self) {
    TComponents theirs(file, "Child");
    theirs.table.FindKey({Int(7)});
    theirs.table.Delete();
    // New rows may take the deleted value's pages.
    for (int32_t id = 200; id < 210; ++id) {
      theirs.table.Insert();
      theirs.table.FieldByName("id").SetAsInteger(id);
      theirs.table.FieldByName("body").SetAsString(BodyOf(id, 1));
      theirs.table.Post();
    }
    self.Say("done");
  });
  Expect(other, "done");
  EXPECT_EQ(other.Wait(), 0);
  // The engine cursor answers no stream instead of an error.
  TABSLocalCursor& cursor = mine.table.Cursor();
  EXPECT_EQ(cursor.OpenBlob(false, false, true, bomRead, mine.table.FieldByName("body").Index()), nullptr);
  // The component's stream reads nothing, and the table shows what is there now.
  std::unique_ptr<TABSStream> stream = mine.table.CreateBlobStream(mine.table.FieldByName("body"), bmRead);
  EXPECT_EQ(stream->GetSize(), 0);
  char byte;
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  stream.reset();
  EXPECT_NE(mine.table.FieldByName("id").AsInteger(), 7);
  EXPECT_FALSE(mine.table.FindKey({Int(7)}));
}

TEST_F(ComponentProcessesTest, LocksOfAnotherProcessRefuseAfterTheirRetries) {
  // One child edits row 1 and keeps it; another holds a transaction that
  // changed row 2, so its table lock keeps everyone else from editing.
  TProcess editor([&](TProcess& self) {
    TComponents theirs(file, "Editor");
    theirs.table.FindKey({Int(1)});
    theirs.table.Edit();
    self.Say("editing");
    self.Hold();
  });
  Expect(editor, "editing");
  TComponents mine(file, "Parent");
  ASSERT_TRUE(mine.table.FindKey({Int(1)}));
  auto start = steady_clock::now();
  EXPECT_EQ(EngineErrorOf([&] { mine.table.Edit(); }), csRecordLocked);
  auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  EXPECT_GE(waited, 1300) << "15 tries 100 ms apart";
  EXPECT_EQ(EngineErrorOf([&] { mine.table.Delete(); }), csRecordLocked);
  editor.Kill();
  editor.Wait();
  // Once the editor is gone its locks go with it.
  ASSERT_TRUE(mine.table.FindKey({Int(1)}));
  mine.table.Edit();
  mine.table.Cancel();

  TProcess transaction([&](TProcess& self) {
    TComponents theirs(file, "Transaction");
    theirs.db.StartTransaction();
    theirs.table.FindKey({Int(2)});
    theirs.table.Edit();
    theirs.table.FieldByName("word").SetAsString("uncommitted");
    theirs.table.Post();
    self.Say("changed");
    self.Hold();
  });
  Expect(transaction, "changed");
  TABSCursorLockBudget& budget = mine.table.Cursor().LockBudget;
  budget.EditTableTries = 4;
  budget.PostTries = 4;
  ASSERT_TRUE(mine.table.FindKey({Int(3)}));
  start = steady_clock::now();
  EXPECT_EQ(EngineErrorOf([&] { mine.table.Edit(); }), csTableLocked);
  waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  EXPECT_GE(waited, 3 * 50) << "3 waits of 50 to 99 ms between 4 tries";
  mine.table.Insert();
  mine.table.FieldByName("id").SetAsInteger(100);
  EXPECT_EQ(EngineErrorOf([&] { mine.table.Post(); }), csTableLocked);
  mine.table.Cancel();
  // Readers are not kept out, and see the row as committed.
  ASSERT_TRUE(mine.table.FindKey({Int(2)}));
  EXPECT_EQ(mine.table.FieldByName("word").AsString(), "v0");
  transaction.Kill();
  transaction.Wait();
}

TEST_F(ComponentProcessesTest, ATableAnotherProcessHasOpenCannotBeDeletedOrEmptied) {
  TProcess reader([&](TProcess& self) {
    TComponents theirs(file, "Reader");
    self.Say("open");
    self.Hold();
  });
  Expect(reader, "open");
  auto session = MakeSession(file, true, "Parent");
  session->SetConnected(true);
  TABSLocalCursor cursor(*session);
  cursor.TableName = "words";
  cursor.LockBudget.ExclusiveTries = 3;
  EXPECT_ABS_ERROR(cursor.EmptyTable(), 20228);
  EXPECT_ABS_ERROR(cursor.DeleteTable(), 20208);
  EXPECT_TRUE(session->TableExists("words"));
  reader.Kill();
  reader.Wait();
  cursor.EmptyTable();
  cursor.DeleteTable();
  EXPECT_FALSE(session->TableExists("words"));
}

TEST_F(ComponentProcessesTest, ACommitWaitsForTheReadersOfItsTables) {
  TProcess reader([&](TProcess& self) {
    TComponents theirs(file, "Reader");
    if (!theirs.table.Cursor().LockTable(lkRead, 1, 0)) throw std::runtime_error("no read lock");
    self.Say("reading");
    std::this_thread::sleep_for(milliseconds(1200));
    theirs.table.Cursor().UnlockTable(lkRead);
    self.Say("done");
    self.Hold();
  });
  Expect(reader, "reading");
  TComponents mine(file, "Writer");
  mine.db.StartTransaction();
  mine.table.Insert();
  mine.table.FieldByName("id").SetAsInteger(500);
  mine.table.Post();
  auto start = steady_clock::now();
  mine.db.Commit();
  auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  std::string line;
  ASSERT_TRUE(reader.Listen(line));
  EXPECT_EQ(line, "done") << "the commit went on while the table was read";
  EXPECT_GE(waited, 500);
  reader.Kill();
  reader.Wait();
  EXPECT_TRUE(mine.table.FindKey({Int(500)}));
}

// A run of key searches under one held read lock: the searches find their
// rows, another process's commit waits for the whole run, and goes on as
// soon as the lock is gone.
TEST_F(ComponentProcessesTest, AReadLockHeldOverARunOfKeySearchesKeepsCommitsOutUntilItGoes) {
  TProcess reader([&](TProcess& self) {
    TComponents theirs(file, "Reader");
    {
      TABSTableReadLock lock(theirs.table, 1, 0);
      if (!lock.Held()) throw std::runtime_error("no read lock");
      self.Say("reading");
      const auto until = steady_clock::now() + milliseconds(1200);
      while (steady_clock::now() < until)
        for (int32_t id = 1; id <= kRows; ++id)
          if (!theirs.table.FindKey({Int(id)}) || theirs.table.FieldByName("id").AsInteger() != id)
            throw std::runtime_error("row " + std::to_string(id) + " not found");
    }
    self.Say("done");
    self.Hold();
  });
  Expect(reader, "reading");
  TComponents mine(file, "Writer");
  mine.db.StartTransaction();
  mine.table.Insert();
  mine.table.FieldByName("id").SetAsInteger(500);
  mine.table.Post();
  const auto start = steady_clock::now();
  mine.db.Commit();
  const auto waited = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
  std::string line;
  ASSERT_TRUE(reader.Listen(line));
  EXPECT_EQ(line, "done") << "the commit went on while the searches ran";
  EXPECT_GE(waited, 500);
  // The lock went with its scope: the next commit does not wait.
  mine.db.StartTransaction();
  mine.table.Insert();
  mine.table.FieldByName("id").SetAsInteger(501);
  mine.table.Post();
  const auto again = steady_clock::now();
  mine.db.Commit();
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(steady_clock::now() - again).count(), 500);
  reader.Kill();
  reader.Wait();
}

TEST_F(ComponentProcessesTest, ReadersNeverSeeAHalfWrittenRecord) {
  // The two processes agree by messages, never by the clock: the writer says
  // when it has started and writes until the reader has walked the table
  // kPasses times beside it, so a slow machine makes the test longer, not
  // weaker. TERMAVEG_SOAK_MS makes the reader go on walking that long.
  constexpr int kPasses = 3;
  const char* soak = std::getenv("TERMAVEG_SOAK_MS");
  const auto soakTime = milliseconds(soak ? std::atoi(soak) : 0);
  const std::string stop = dir.File("stop");
  TProcess writer([&](TProcess& self) {
    TComponents theirs(file, "Writer");
    // Commits that wait for no flush, so that the reader gets its passes in
    // on a loaded machine (what it sees does not depend on durability).
    theirs.db.SetDurability(TABSDurability::Off);
    std::mt19937 random(7);
    std::map<int32_t, int32_t> versions;
    int writes = 0;
    while (writes < kRows || !std::filesystem::exists(stop)) {
      int32_t id = static_cast<int32_t>(random() % kRows) + 1;
      int32_t version = ++versions[id];
      theirs.table.FindKey({Int(id)});
      theirs.table.Edit();
      theirs.table.FieldByName("word").SetAsString("v" + std::to_string(version));
      theirs.table.FieldByName("body").SetAsString(BodyOf(id, version));
      theirs.table.Post();
      if (++writes == 1) self.Say("writing");
    }
    self.Say("wrote " + std::to_string(writes));
  });
  Expect(writer, "writing");
  TComponents mine(file, "Reader");
  const auto start = steady_clock::now();
  int passes = 0;
  for (; passes < kPasses || steady_clock::now() - start < soakTime; ++passes) {
    mine.table.First();
    int rows = 0;
    for (; !mine.table.Eof(); mine.table.Next(), ++rows) {
      // The stream reads the record again under the read lock: the word read
      // after it belongs to the same version as the body.
      std::string body = ReadBody(mine.table);
      int32_t id = mine.table.FieldByName("id").AsInteger();
      int32_t version = std::stoi(mine.table.FieldByName("word").AsString().substr(1));
      ASSERT_EQ(body, BodyOf(id, version)) << "row " << id;
    }
    ASSERT_EQ(rows, kRows);
  }
  Signal("stop");
  std::string line;
  ASSERT_TRUE(writer.Listen(line)) << "the writer said nothing";
  ASSERT_EQ(line.rfind("wrote ", 0), 0u) << line;
  EXPECT_GE(std::stoi(line.substr(6)), kRows);
  EXPECT_EQ(writer.Wait(), 0);
  mine.table.Close();
  mine.db.Close();
  EXPECT_EQ(CheckFile(file), "");
}

TEST_F(ComponentProcessesTest, ARolledBackTransactionLeavesTheFileAsBefore) {
  auto snapshot = [&](TABSTable& table) {
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.push_back(table.FieldByName("id").AsString() + " " + table.FieldByName("word").AsString() + " " +
                     ReadBody(table));
    return rows;
  };
  TComponents mine(file, "Parent");
  const std::vector<std::string> before = snapshot(mine.table);
  TProcess child([&](TProcess& self) {
    TComponents theirs(file, "Child");
    theirs.db.StartTransaction();
    for (int32_t id = 101; id <= 140; ++id) {
      theirs.table.Insert();
      theirs.table.FieldByName("id").SetAsInteger(id);
      theirs.table.FieldByName("body").SetAsString(BodyOf(id, 1));
      theirs.table.Post();
    }
    for (int32_t id : {3, 4, 5}) {
      theirs.table.FindKey({Int(id)});
      theirs.table.Edit();
      theirs.table.FieldByName("word").SetAsString("changed");
      theirs.table.FieldByName("body").SetAsString(BodyOf(id, 9));
      theirs.table.Post();
    }
    theirs.table.FindKey({Int(6)});
    theirs.table.Delete();
    self.Say("changed");
    WaitFor(dir.File("go"));
    theirs.db.Rollback();
    self.Say("rolled back");
  });
  Expect(child, "changed");
  EXPECT_EQ(snapshot(mine.table), before) << "changes of an open transaction are not seen";
  Signal("go");
  Expect(child, "rolled back");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(snapshot(mine.table), before);
  mine.table.Close();
  mine.db.Close();
  EXPECT_EQ(CheckFile(file), "");
}

TEST_F(ComponentProcessesTest, ASingleUserProcessBesideAMultiUserOneWorksReadOnly) {
  TProcess multi([&](TProcess& self) {
    TComponents theirs(file, "Multi");
    self.Say("open");
    self.Hold();
  });
  Expect(multi, "open");
  TComponents mine(file, "Single", false);
  EXPECT_TRUE(mine.db.ReadOnly());
  EXPECT_TRUE(mine.table.ReadOnly());
  EXPECT_ABS_ERROR(mine.table.Edit(), 10106);
  EXPECT_ABS_ERROR(mine.table.Insert(), 10106);
  // The engine cursor refuses every write of such a session too.
  TABSLocalCursor cursor(mine.db.EngineSession());
  cursor.TableName = "words";
  EXPECT_ABS_ERROR(cursor.EmptyTable(), 20701);
  EXPECT_ABS_ERROR(cursor.DeleteTable(), 20701);
  EXPECT_EQ(mine.table.RecordCount(), kRows);
  multi.Kill();
  multi.Wait();
}

}  // namespace
