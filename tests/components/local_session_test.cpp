// Engine sessions: connecting through the process's list of databases,
// passwords, transactions and named objects.
#include "engine/components/local_session.h"

#include <gtest/gtest.h>

#include "cursor_test_support.h"
#include "engine/core/database_data.h"
#include "engine/storage/disk_database.h"
#include "test_util.h"

using namespace component_test;

namespace {

// Checks how engine sessions reach a database through data that the process shares between them.
// MakeSession builds sessions over a new file, and SetConnected(true) either joins data that is
// already open or opens the file again. The tests then work through a cursor on the session and
// compare records, error codes or the addresses of the shared data. Transactions are tested up to
// closing and reopening the file, so that what was stored counts and not what was cached. The last
// tests build a session directly, without a file, for named objects and the in-memory database.
class LocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabaseFile(file); }
  // Declared before file, because the initialiser of file calls dir.File() and members are
  // initialised in order of declaration.
  TTempDir dir;
  std::string file = dir.File("db.abs");
};

TEST_F(LocalSessionTest, SessionsOfOneFileAndSessionNameShareTheDatabaseData) {
  auto first = MakeSession(file);
  auto second = MakeSession(file);
  first->SetConnected(true);
  second->SetConnected(true);
  EXPECT_EQ(&first->DatabaseData(), &second->DatabaseData());
  EXPECT_NE(first->SessionID(), second->SessionID()) << "each multi-user session has its own slot";
  // One of the two users of the shared data leaves. The insert at the end shows that the other can
  // still write, not just that the file is still open.
  first->SetConnected(false);
  ASSERT_TRUE(second->IsConnected());
  EXPECT_TRUE(second->DiskDatabase()->IsOpen()) << "the file stays open for the other session";
  TCursor t(*second, "words");
  t.Create();
  t.Open();
  EXPECT_EQ(t.Insert(1, "bit"), 0);
}

TEST_F(LocalSessionTest, AnotherSessionNameOpensTheFileAgain) {
  auto first = MakeSession(file, true, "Default");
  // Same file and mode, only the session name differs, so the name is part of what decides whether
  // data is shared.
  auto second = MakeSession(file, true, "Other");
  first->SetConnected(true);
  second->SetConnected(true);
  EXPECT_NE(&first->DatabaseData(), &second->DatabaseData());
}

TEST_F(LocalSessionTest, CreatingAFileThisProcessHasOpenIsRefused) {
  auto session = MakeSession(file);
  session->SetConnected(true);
  auto creator = MakeSession(file);
  // The creator itself is not connected; the refusal comes from the other session's open file.
  EXPECT_ABS_ERROR(creator->CreateDatabase(), 20092);
}

TEST_F(LocalSessionTest, TableNamesAndExistence) {
  auto session = MakeSession(file);
  session->SetConnected(true);
  TCursor t(*session, "words");
  t.Create();
  std::vector<std::string> names;
  session->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"words"});
  EXPECT_TRUE(session->TableExists("WORDS"));
  EXPECT_FALSE(session->TableExists("other"));
}

TEST_F(LocalSessionTest, TheFileOptionIsThePageCheckSwitchOfTheOpenFile) {
  TABSLocalSession unconnected;
  EXPECT_FALSE(unconnected.GetFileOption());
  // Without a connection the getter answers false and the setter returns without raising an error.
  unconnected.SetFileOption(true);  // nothing to set
  auto session = MakeSession(file);
  session->SetConnected(true);
  EXPECT_FALSE(session->GetFileOption());
  session->SetFileOption(true);
  EXPECT_TRUE(session->GetFileOption());
  EXPECT_TRUE(session->DiskDatabase()->DiskPageManager().FreeSpace().PageCheck);
  session->SetFileOption(false);
  EXPECT_FALSE(session->GetFileOption());
  session->FlushDatabaseFile();
}

TEST_F(LocalSessionTest, CommitAndRollbackNeedATransaction) {
  auto session = MakeSession(file);
  session->SetConnected(true);
  EXPECT_ABS_ERROR(session->Commit(), 20229);
  EXPECT_ABS_ERROR(session->Rollback(), 20229);
}

TEST_F(LocalSessionTest, ARolledBackTransactionLeavesTheTableAsItWas) {
  for (bool multiUser : {true, false}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    // Each mode gets its own directory and file, so the second round starts with an empty
    // database.
    TTempDir own;
    std::string path = own.File("t.abs");
    CreateDatabaseFile(path);
    auto session = MakeSession(path, multiUser);
    session->SetConnected(true);
    TCursor t(*session, "words");
    t.Create();
    t.Open();
    ASSERT_EQ(t.Insert(1, "bit"), 0);
    session->StartTransaction();
    ASSERT_EQ(t.Insert(2, "kod"), 0);
    ASSERT_EQ(t.Insert(3, "urzh"), 0);
    // The session sees its own uncommitted inserts: one record from before plus two from the
    // transaction.
    EXPECT_EQ(t.cursor.GetRecordCount(), 3);
    session->Rollback();
    EXPECT_EQ(t.Walk(), std::vector<int32_t>{1});
    session->StartTransaction();
    ASSERT_EQ(t.Insert(4, "lavar"), 0);
    session->Commit();
    t.Close();
    session->SetConnected(false);
    // What the file holds after reopening.
    session->SetConnected(true);
    TCursor again(*session, "words");
    again.Open();
    // Records 2 and 3 were rolled back and 4 was committed, so a new cursor must find exactly 1
    // and 4.
    EXPECT_EQ(again.Walk(), (std::vector<int32_t>{1, 4}));
  }
}

TEST_F(LocalSessionTest, WrongPasswordsOfEncryptedFiles) {
  std::string encrypted = dir.File("secret.abs");
  // The last argument is the cipher code that the final check expects to find in right->Password.
  CreateDatabaseFile(encrypted, "kuzh", 1);
  auto wrong = MakeSession(encrypted);
  wrong->Password.Password = "wrong";
  EXPECT_ABS_ERROR(wrong->SetConnected(true), 30445);
  EXPECT_FALSE(wrong->IsConnected());
  auto right = MakeSession(encrypted);
  right->Password.Password = "kuzh";
  right->SetConnected(true);
  // The file is open in this process: a second session must bring the same password.
  auto second = MakeSession(encrypted);
  second->Password.Password = "other";
  std::string message = ABS_ERROR_MESSAGE(second->SetConnected(true));
  // Searched for as a part of the message, so other text around it does not matter. This refusal
  // comes while the data is already open, unlike the 30445 above.
  EXPECT_NE(message.find("Database password is invalid."), std::string::npos) << message;
  EXPECT_FALSE(second->IsConnected());
  EXPECT_EQ(right->Password.CipherCode, 1);
}

TEST_F(LocalSessionTest, NamedObjectsAreReplacedByIdOrName) {
  TABSLocalSession session;
  session.AddNamedObject(std::make_unique<TABSSessionNamedObjectSequenceValue>(7, "seq", 1));
  // The same id with another name replaces the object, so the count stays 1 and the new name leads
  // to it.
  session.AddNamedObject(std::make_unique<TABSSessionNamedObjectSequenceValue>(7, "renamed", 2));
  EXPECT_EQ(session.NamedObjectCount(), 1);
  EXPECT_EQ(session.FindNamedObjectByName("RENAMED"), session.FindNamedObjectById(7));
  session.AddNamedObject(std::make_unique<TABSSessionNamedObjectSequenceValue>(-1, "byname", 3));
  // With id -1 the name decides, ignoring case: value 4 replaces value 3, and the count is 2
  // together with id 7.
  session.AddNamedObject(std::make_unique<TABSSessionNamedObjectSequenceValue>(-1, "ByName", 4));
  EXPECT_EQ(session.NamedObjectCount(), 2);
  EXPECT_EQ(session.FindSequenceValue(-1, "BYNAME"), 4);
  session.RemoveNamedObject(7);
  EXPECT_EQ(session.FindNamedObjectById(7), nullptr);
  EXPECT_EQ(session.FindSequenceValue(7, ""), std::nullopt);
}

TEST_F(LocalSessionTest, TheEnginesOwnDatabasesNeedNoFile) {
  TABSLocalSession session;
  // This name selects the process-wide in-memory data. There is no disk database behind it, so
  // DiskDatabase() is null and GetFileOption() has to answer false without one.
  session.DatabaseName = "memory";
  session.SetConnected(true);
  EXPECT_EQ(&session.DatabaseData(), &TABSDatabaseDataList::Instance().Memory());
  EXPECT_EQ(session.DiskDatabase(), nullptr);
  EXPECT_FALSE(session.GetFileOption());
}

}  // namespace
