// A BLOB value is its bytes and nothing more, wherever it goes: decoded by
// MIMETOBIN, written to a column, read back by a query, written again by an
// UPDATE or an INSERT of a query, measured by LENGTH, made by CAST.  A zero
// byte, at the end or anywhere, is one of the bytes.
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include <string>

#include "sql_test_support.h"

using namespace sql_test;

namespace {

std::string Base64(const std::string& bytes) {
  std::string text;
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

std::string EveryByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

struct TBytesCase {
  const char* what;
  std::string bytes;
};

const TBytesCase kByteStrings[] = {
    {"one zero byte", std::string("\0", 1)},
    {"text", "abc"},
    {"text ending with a zero of its own", std::string("abc\0", 4)},
    {"zeros only", std::string(3, '\0')},
    {"zeros inside", std::string("\0\1\2x\0y", 6)},
    {"every byte", EveryByte()},
    // Larger than a small value's page: the value goes to pages of its own.
    {"many zeros", std::string(70000, '\0') + "end"},
};

class BlobValueTest : public ::testing::Test {
 protected:
  void SetUp() override { db.Exec("CREATE TABLE t (id INTEGER, b BLOB); CREATE TABLE u (id INTEGER, b BLOB)"); }

  // The bytes of b in the row of `id` of `table`, read through a query;
  // nothing for NULL.
  std::string Stored(const std::string& table, int id) {
    TABSQuery query;
    db.Prepare(query, "SELECT b FROM " + table + " WHERE id = " + std::to_string(id));
    query.Open();
    EXPECT_FALSE(query.Eof()) << table << " " << id;
    if (query.Eof() || query.Field(0).IsNull()) return {};
    TABSVariant value = query.Field(0).Value();
    return std::string(reinterpret_cast<const char*>(value.Data()), static_cast<size_t>(value.DataSize()));
  }

  // The one value of a one-row query, as text.
  std::string Single(const std::string& sql) {
    TRows rows = db.Rows(sql);
    return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(not one value)";
  }

  TSQLDatabase db{false};
};

TEST_F(BlobValueTest, MimeToBinStoresExactlyTheDecodedBytes) {
  int id = 0;
  for (const TBytesCase& c : kByteStrings) {
    ++id;
    db.Exec("INSERT INTO t (id, b) VALUES (" + std::to_string(id) + ", MIMETOBIN('" + Base64(c.bytes) + "'))");
    EXPECT_EQ(Stored("t", id), c.bytes) << c.what;
    EXPECT_EQ(Single("SELECT LENGTH(b) FROM t WHERE id = " + std::to_string(id)), std::to_string(c.bytes.size()))
        << c.what;
  }
  // No bytes at all is no value, as an empty BLOB field is.
  db.Exec("INSERT INTO t (id, b) VALUES (100, MIMETOBIN(''))");
  EXPECT_EQ(Single("SELECT COUNT(*) FROM t WHERE id = 100 AND b IS NULL"), "1");
}

TEST_F(BlobValueTest, ValuesWrittenAgainKeepTheirBytes) {
  int id = 0;
  for (const TBytesCase& c : kByteStrings)
    db.Exec("INSERT INTO t (id, b) VALUES (" + std::to_string(++id) + ", MIMETOBIN('" + Base64(c.bytes) + "'))");
  // Each of these reads the values as an expression and writes them again.
  db.Exec("UPDATE t SET b = b");
  db.Exec("INSERT INTO u SELECT id, b FROM t WHERE id > 0");
  db.Exec("UPDATE u SET b = (SELECT b FROM t WHERE t.id = u.id)");
  id = 0;
  for (const TBytesCase& c : kByteStrings) {
    ++id;
    EXPECT_EQ(Stored("t", id), c.bytes) << c.what << " after UPDATE t SET b = b";
    EXPECT_EQ(Stored("u", id), c.bytes) << c.what << " after INSERT ... SELECT and UPDATE from a subquery";
  }
}

TEST_F(BlobValueTest, TextBecomesABlobOfItsCharactersAlone) {
  db.Exec("INSERT INTO t (id, b) VALUES (1, CAST('xyz' AS BLOB)), (2, 'xyz'), (3, 'p' || 'q')");
  EXPECT_EQ(Stored("t", 1), "xyz");
  EXPECT_EQ(Stored("t", 2), "xyz");
  EXPECT_EQ(Stored("t", 3), "pq");
  EXPECT_EQ(Single("SELECT LENGTH(b) FROM t WHERE id = 3"), "2");
  EXPECT_EQ(Single("SELECT SUBSTRING(b FROM 2 FOR 2) FROM t WHERE id = 1"), "yz");
}

}  // namespace
