// Database and session components: naming a file and opening it, passwords,
// shared handles, sessions and their names, and the repair of a file left in
// the middle of a commit.
#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cursor_test_support.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/database_data.h"
#include "engine/storage/disk_database.h"
#include "test_util.h"

using namespace component_test;

namespace {

// The database error `statement` raises ("" when none).
#define DB_ERROR_MESSAGE(statement)          \
  [&]() -> std::string {                     \
    try {                                    \
      statement;                             \
    } catch (const EDatabaseError& error_) { \
      return error_.what();                  \
    }                                        \
    return std::string();                    \
  }()

// Default handlers installed for one test.
class THandlers {
 public:
  // DefaultDatabaseHandlers() hands out a reference that the destructor assigns back through, so a
  // test's handlers are undone even when a failed ASSERT leaves the test early.
  THandlers() : saved_(DefaultDatabaseHandlers()) {}
  ~THandlers() { DefaultDatabaseHandlers() = saved_; }
  TABSDatabaseHandlers& operator*() { return DefaultDatabaseHandlers(); }

 private:
  TABSDatabaseHandlers saved_;
};

// Every test starts from a newly created database file without tables. Components made in a test
// body are locals, so they are destroyed, and with them their hold on the file, before the
// fixture's directory member.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabaseFile(file); }
  // A database component of the default session on the test file.
  std::unique_ptr<TABSDatabase> Component(const std::string& name, const std::string& path = "") {
    // The component comes back closed, so a test can still change its settings before Open().
    auto db = std::make_unique<TABSDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(path.empty() ? file : path);
    db->SetMultiUser(true);
    return db;
  }

  TTempDir dir;
  // Its initializer calls dir.File(), so `dir` has to stay declared above it.
  std::string file = dir.File("db.abs");
};

TEST_F(DatabaseTest, OpeningAMissingFileNamesItAndLeavesTheComponentClosed) {
  std::string missing = dir.File("missing.abs");
  auto db = Component("dbMissing", missing);
  EXPECT_EQ(DB_ERROR_MESSAGE(db->Open()), "Database file '" + missing + "' does not exist");
  EXPECT_FALSE(db->Connected());
}

TEST_F(DatabaseTest, ChangingTheFileNameOfAnOpenComponentClosesIt) {
  auto db = Component("dbDic");
  db->Open();
  ASSERT_TRUE(db->Connected());
  // Setting the name it already has must not close the component; the next call, with a different
  // name, does.
  db->SetDatabaseFileName(file);
  EXPECT_TRUE(db->Connected()) << "the same name changes nothing";
  db->SetDatabaseFileName(dir.File("other.abs"));
  EXPECT_FALSE(db->Connected());
}

TEST_F(DatabaseTest, NamingRules) {
  auto first = Component("dbDic");
  auto second = std::make_unique<TABSDatabase>();
  // Names are compared without regard to case, and a name is taken as soon as it is set: `first`
  // has not been opened yet.
  EXPECT_EQ(DB_ERROR_MESSAGE(second->SetDatabaseName("DBDIC")), "Duplicate database name 'DBDIC'");
  // The refused name was not stored, so Open() still finds the component nameless.
  EXPECT_EQ(DB_ERROR_MESSAGE(second->Open()), "Database name missing");
  // Components sharing handles may share the name.
  first->SetHandleShared(true);
  // Both components are marked as sharing before the second takes the name; the same call failed
  // above without that.
  second->SetHandleShared(true);
  EXPECT_EQ(DB_ERROR_MESSAGE(second->SetDatabaseName("dbDic")), "");
  first->Open();
  EXPECT_EQ(DB_ERROR_MESSAGE(first->SetSessionName("Other")), "Cannot perform this operation on an open database");
  second->SetDatabaseFileName(file);
  second->Open();
  // Addresses are compared, so this asks for the very same engine session and not merely an equal
  // one.
  EXPECT_EQ(&second->EngineSession(), &first->EngineSession()) << "HandleShared borrows the open engine session";
  first->Close();
  EXPECT_FALSE(second->Connected()) << "a borrowed engine session goes with its owner";
  // Setting an unknown session name raises nothing; the name is looked up when the component
  // opens.
  auto unknown = Component("dbElse");
  unknown->SetSessionName("NoSuchSession");
  EXPECT_ABS_ERROR(unknown->Open(), 20002);
}

TEST_F(DatabaseTest, TwoComponentsOnOneFileShareTheDatabaseData) {
  auto first = Component("dbOne");
  auto second = Component("dbTwo");
  first->Open();
  second->Open();
  // Neither component sets HandleShared and their names differ, so what they have in common is the
  // data object of the file beneath their engine sessions.
  EXPECT_EQ(&first->EngineSession().DatabaseData(), &second->EngineSession().DatabaseData());
  // Fetched through `second`, whose engine session is still there after `first` closes.
  TABSDiskDatabaseData* shared = second->EngineSession().DiskDatabase();
  first->Close();
  ASSERT_TRUE(second->Connected());
  EXPECT_TRUE(shared->IsOpen()) << "closing one leaves the file open for the other";
  std::vector<std::string> names;
  second->GetTableNames(names);
  EXPECT_TRUE(names.empty());
}

TEST_F(DatabaseTest, TheDurabilitySettingReachesTheFile) {
  auto db = Component("dbDic");
  // Set once before opening and once while open: both ways have to end in the database data of the
  // file.
  db->SetDurability(TABSDurability::Normal);
  db->Open();
  TABSDiskDatabaseData& disk = *db->EngineSession().DiskDatabase();
  EXPECT_EQ(disk.Durability(), TABSDurability::Normal);
  db->SetDurability(TABSDurability::Off);
  EXPECT_EQ(disk.Durability(), TABSDurability::Off);
  // A second component on the open file reads back what is in force.
  auto second = Component("dbSecond");
  second->Open();
  // This component was given no durability of its own, so Off can only come from the open file.
  EXPECT_EQ(second->Durability(), TABSDurability::Off);
}

TEST_F(DatabaseTest, PasswordsOfAnEncryptedFile) {
  std::string encrypted = dir.File("secret.abs");
  CreateDatabaseFile(encrypted, "kuzh", 1);
  THandlers handlers;
  int asked = 0;
  std::string typed;
  (*handlers).Password = [&](TABSDatabase& db) {
    ++asked;
    // An empty answer plays the cancelled dialog: returning false ends the attempt, while true
    // makes Open() go on with the password just set.
    if (typed.empty()) return false;  // the dialog's Cancel
    db.SetPassword(typed);
    return true;
  };
  struct Case {
    bool silent;
    std::string answer;
    int asked;
    bool opens;
  } cases[] = {
      {true, "kuzh", 0, false},   // SilentMode: the 30445 error, no dialog
      {false, "", 1, false},      // Cancel: Password unchanged, 30445
      {false, "kuzh", 1, true},   // the right password typed
  };
  // Each round starts from a new component holding a wrong password, so the stored password fails
  // first. In the last row the handler is then asked once, sets "kuzh" and returns true, and the
  // file opens.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    asked = 0;
    typed = c.answer;
    auto db = Component("dbSecret", encrypted);
    db->SetPassword("wrong");
    db->SetSilentMode(c.silent);
    if (c.opens) {
      db->Open();
      EXPECT_TRUE(db->Connected());
      // The component was not told a cipher; 1 is the code the file was created with.
      EXPECT_EQ(db->CipherCode, 1);
    } else {
      EXPECT_ABS_ERROR(db->Open(), 30445);
      EXPECT_EQ(db->Password(), "wrong");
    }
    EXPECT_EQ(asked, c.asked);
  }
}

TEST_F(DatabaseTest, OnPasswordAnswersInsteadOfTheDialog) {
  std::string encrypted = dir.File("secret.abs");
  CreateDatabaseFile(encrypted, "kuzh", 1);
  THandlers handlers;
  (*handlers).Password = [](TABSDatabase&) -> bool { throw std::logic_error("the dialog must not show"); };
  auto db = Component("dbSecret", encrypted);
  int calls = 0;
  // The component has no password at first, so its own event is called; `retry` tells Open() to
  // try again with the password set here. The default handler would throw, which shows it is
  // passed over.
  db->OnPassword = [&](TABSDatabase& d, bool& retry) {
    ++calls;
    d.SetPassword("kuzh");
    retry = true;
  };
  db->Open();
  EXPECT_EQ(calls, 1);
  // A second component on the open file with another password.
  auto second = Component("dbSecond", encrypted);
  // This component has no OnPassword, and the default handler still throws its own text. Finding
  // the password message therefore means the refusal came without asking.
  second->SetPassword("other");
  std::string message = ABS_ERROR_MESSAGE(second->Open());
  EXPECT_NE(message.find("Database password is invalid."), std::string::npos) << message;
  EXPECT_FALSE(second->Connected());
}

TEST_F(DatabaseTest, SessionsAndTheirNames) {
  TABSSessionList& list = TABSSessionList::Instance();
  // An empty name stands for the default session.
  EXPECT_EQ(list.FindSession(""), &list.DefaultSession());
  EXPECT_EQ(list.DefaultSession().SessionName(), "Default");
  EXPECT_ABS_ERROR(list.SessionByName("nowhere"), 20002);
  TABSSession session("Private");
  EXPECT_EQ(list.FindSession("PRIVATE"), &session);
  // The constructor itself refuses the name, again ignoring case.
  EXPECT_EQ(DB_ERROR_MESSAGE(TABSSession duplicate("private")), "Duplicate session name 'private'");
  // A session may exist without a name; activating it is what needs one.
  TABSSession unnamed;
  EXPECT_EQ(DB_ERROR_MESSAGE(unnamed.SetActive(true)), "Session name missing");
  // A database component of the session.
  TABSDatabase db(&session);
  EXPECT_EQ(db.SessionName(), "Private");
  db.SetDatabaseName("dbPrivate");
  db.SetDatabaseFileName(file);
  db.Open();
  // Opening the database activated its session, which is why renaming the session is refused next.
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(DB_ERROR_MESSAGE(session.SetSessionName("Renamed")), "Cannot perform this operation on an active session");
  session.SetActive(false);
  EXPECT_FALSE(db.Connected()) << "deactivating a session closes its databases";
}

TEST_F(DatabaseTest, AutomaticSessionNames) {
  // Just the address of this variable matters: it tells which sessions have the same owner.
  int owner = 0;
  TABSSession first("", &owner);
  first.Name = "Session";
  first.SetAutoSessionName(true);
  const std::string name = first.SessionName();
  // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
  // number open.
  ASSERT_EQ(name.rfind("Session_", 0), 0u) << name;
  EXPECT_EQ(DB_ERROR_MESSAGE(first.SetSessionName("Mine")), "Cannot modify SessionName while AutoSessionName is enabled");
  // While one session of an owner names itself automatically, the owner can't get another one.
  EXPECT_NE(DB_ERROR_MESSAGE(TABSSession second("", &owner)).find("has AutoSessionName enabled"), std::string::npos);
  int otherOwner = 0;
  TABSSession other("", &otherOwner);
  other.Name = "Session";
  other.SetAutoSessionName(true);
  EXPECT_NE(other.SessionName(), name) << "the lowest free number differs";
}

TEST_F(DatabaseTest, AFileLeftInTheMiddleOfACommitIsRebuiltWhenTheAnswerIsYes) {
  {
    // The inner scope ends the cursor first and then the component, so the file is closed before
    // its header is changed below.
    auto db = Component("dbFill");
    db->Open();
    TCursor t(db->EngineSession(), "words");
    t.Create();
    t.Open();
    // Row n gets a body of n * 100 bytes; row 30 has the 3000 bytes compared after the repair.
    for (int32_t id = 1; id <= 30; ++id) ASSERT_EQ(t.Insert(id, "w" + std::to_string(id), std::string(id * 100, 'b')), 0);
  }
  // State 1 in the header: a commit was cut short.
  {
    // Opening for both reading and writing keeps the contents; output alone would truncate the
    // file.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(42);
    f.put(1);
  }
  struct Case {
    bool answer;
    bool rebuilt;
  } cases[] = {{false, false}, {true, true}};
  // The order of the rows matters: answering no leaves the mark in the file, so the second round
  // is asked again, and answering yes clears it. Swapped, the second round would have no question
  // to count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto db = Component("dbRepair");
    int asked = 0, progress = 0;
    db->OnNeedRepair = [&](TABSDatabase&, bool& repair) {
      ++asked;
      repair = c.answer;
    };
    db->OnRepairProgress = [&](TABSDatabase&, int, bool&) { ++progress; };
    db->Open();
    EXPECT_EQ(asked, 1);
    // Only whether progress was reported is compared, since the number of calls is not fixed here.
    EXPECT_EQ(progress > 0, c.rebuilt);
    TCursor t(db->EngineSession(), "words");
    t.Open();
    EXPECT_EQ(t.cursor.GetRecordCount(), 30);
    t.cursor.SetCurrentIndex("by_id");
    // Looking up the last row and reading its body covers the index and the BLOB data as well as
    // the record count.
    ASSERT_TRUE(t.FindId(30));
    EXPECT_EQ(t.Blob(kBody), std::string(3000, 'b'));
  }
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  EXPECT_EQ(CheckFile(file), "");
  // The rebuilt file is consistent: no question any more.
  auto db = Component("dbAfter");
  // FAIL() returns from the function it stands in, which works here because the lambda returns
  // void.
  db->OnNeedRepair = [](TABSDatabase&, bool&) { FAIL() << "a sound file asks nothing"; };
  db->Open();
}

TEST_F(DatabaseTest, DatasetsFindTheirDatabaseOrMakeATemporaryOne) {
  auto db = Component("dbDic");
  db->Open();
  {
    TCursor t(db->EngineSession(), "words");
    t.Create();
  }
  TABSTable table;
  table.SetDatabaseName("dbDic");
  table.SetTableName("words");
  table.Open();
  // The table was given a name and no pointer; opening it found the component and counted as one
  // reference.
  EXPECT_EQ(table.Database(), db.get());
  EXPECT_EQ(db->ReferenceCount(), 1);
  db->Close();
  EXPECT_FALSE(table.Active()) << "closing a database closes its datasets";
  // A dataset naming no component gets a temporary one made for the name.
  TABSTable memory;
  memory.SetDatabaseName("MEMORY");
  memory.SetInMemory(true);
  memory.SetTableName("scratch");
  memory.FieldDefs.AddField("n", adtInteger);
  memory.CreateTable();
  memory.Open();
  ASSERT_NE(memory.Database(), nullptr);
  EXPECT_TRUE(memory.Database()->Temporary());
  memory.Insert();
  memory.FieldByName("n").SetAsInteger(7);
  memory.Post();
  EXPECT_EQ(memory.RecordCount(), 1);
  // The table is closed first, because it is deleted next and deleting needs it out of use.
  memory.Close();
  memory.DeleteTable();
}

}  // namespace
