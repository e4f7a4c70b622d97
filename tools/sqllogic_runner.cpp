#include "tools/sqllogic_runner.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "engine/components/database.h"
#include "engine/components/local_session.h"
#include "engine/components/query.h"
#include "engine/core/code_page.h"
#include "engine/foundation/errors.h"
#include "engine/sql/lexer.h"

namespace {

constexpr const char* kEngineName = "termaveg";
constexpr const char* kOneRowTable = "slt_one_row";

// --- tokens with their places in the text --------------------------------------------------

struct TPlacedToken {
  TToken Token;
  size_t Offset;
};

// The tokens of the first command of `sql` with their character offsets,
// or nothing when the lexer refuses the text.
std::vector<TPlacedToken> PlacedTokens(const std::string& sql) {
  std::vector<size_t> lineStarts{0};
  for (size_t i = 0; i < sql.size(); ++i)
    if (sql[i] == '\n') lineStarts.push_back(i + 1);
  std::vector<TPlacedToken> placed;
  try {
    TABSLexer lexer(sql, nullptr);
    if (!lexer.NextCommand()) return placed;
    TToken token;
    for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token)) {
      size_t line = static_cast<size_t>(std::max(1, token.Line)) - 1;
      size_t offset = (line < lineStarts.size() ? lineStarts[line] : sql.size()) + static_cast<size_t>(token.Column - 1);
      placed.push_back({token, std::min(offset, sql.size())});
    }
  } catch (const EABSException&) {
    placed.clear();
  }
  return placed;
}

bool IsKeyword(const TToken& token, uint16_t id) { return TABSLexer::IsKeyword(token, id); }

bool IsWord(const TToken& token, const char* word) {
  return (token.TokenType == ttWord || token.TokenType == ttKeyword) && AnsiSameText(token.Text, word);
}

// The end of the token (its offset plus its text as written, for names and numbers).
size_t TokenEnd(const TPlacedToken& t) { return t.Offset + t.Token.Text.size(); }

struct TEdit {
  size_t Offset;
  size_t Length;
  std::string Text;
};

std::string ApplyEdits(std::string sql, std::vector<TEdit> edits) {
  std::sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.Offset > b.Offset; });
  for (const TEdit& edit : edits) sql.replace(edit.Offset, edit.Length, edit.Text);
  return sql;
}

}  // namespace

// --- the rewrites -----------------------------------------------------------------------------

std::string RewriteSQL(const std::string& sql) {
  std::vector<TPlacedToken> tokens = PlacedTokens(sql);
  if (tokens.empty()) return sql;
  std::vector<TEdit> edits;
  const bool createTable = tokens.size() > 1 && IsKeyword(tokens[0].Token, kwCREATE) && IsKeyword(tokens[1].Token, kwTABLE);
  // Type names: TEXT in a column definition, REAL wherever a type is named.
  for (size_t k = 0; k < tokens.size(); ++k) {
    const TToken& t = tokens[k].Token;
    if (createTable && t.TokenType == ttWord && AnsiSameText(t.Text, "TEXT")) edits.push_back({tokens[k].Offset, 4, "VARCHAR(255)"});
    if (IsKeyword(t, kwREAL) && k > 0 && (createTable || IsKeyword(tokens[k - 1].Token, kwAS)))
      edits.push_back({tokens[k].Offset, 4, "FLOAT"});
  }
  if (createTable) return ApplyEdits(sql, edits);
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (!IsKeyword(tokens[k].Token, kwSELECT)) continue;
    // The clauses of this SELECT, at its own depth.
    int depth = 0;
    bool hasFrom = false;
    size_t clause = std::string::npos;
    size_t end = sql.size();
    size_t limitAt = std::string::npos;
    for (size_t j = k + 1; j < tokens.size(); ++j) {
      const TToken& t = tokens[j].Token;
      if (t.TokenType == ttOpenParen) {
        ++depth;
        continue;
      }
      if (t.TokenType == ttCloseParen) {
        if (depth == 0) {
          end = tokens[j].Offset;
          break;
        }
        --depth;
        continue;
      }
      if (depth != 0) continue;
      if (IsKeyword(t, kwFROM)) hasFrom = true;
      if (IsKeyword(t, kwUNION) || IsKeyword(t, kwEXCEPT) || IsKeyword(t, kwMINUS) || IsKeyword(t, kwINTERSECT)) {
        end = tokens[j].Offset;
        break;
      }
      if (!hasFrom && clause == std::string::npos &&
          (IsKeyword(t, kwWHERE) || IsKeyword(t, kwGROUP) || IsKeyword(t, kwHAVING) || IsKeyword(t, kwORDER)))
        clause = tokens[j].Offset;
      if (IsWord(t, "LIMIT") && j + 1 < tokens.size() && tokens[j + 1].Token.TokenType == ttInteger) limitAt = j;
    }
    if (limitAt != std::string::npos) {
      // LIMIT n: TOP n after SELECT [ALL | DISTINCT].
      size_t after = k;
      if (k + 1 < tokens.size() && (IsKeyword(tokens[k + 1].Token, kwALL) || IsKeyword(tokens[k + 1].Token, kwDISTINCT)))
        after = k + 1;
      const TPlacedToken& number = tokens[limitAt + 1];
      edits.push_back({tokens[limitAt].Offset, TokenEnd(number) - tokens[limitAt].Offset, ""});
      edits.push_back({TokenEnd(tokens[after]), 0, " TOP " + number.Token.Text});
      if (end > tokens[limitAt].Offset) end = tokens[limitAt].Offset;
    }
    if (!hasFrom) {
      size_t at = clause != std::string::npos ? clause : end;
      edits.push_back({at, 0, std::string(" FROM ") + kOneRowTable + " "});
    }
  }
  return ApplyEdits(sql, edits);
}

std::string UnsupportedReason(const std::string& sql) {
  std::vector<TPlacedToken> tokens = PlacedTokens(sql);
  if (tokens.empty()) return {};
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TToken& t = tokens[i].Token;
    const TToken* next = i + 1 < tokens.size() ? &tokens[i + 1].Token : nullptr;
    const TToken* after = i + 2 < tokens.size() ? &tokens[i + 2].Token : nullptr;
    if (IsKeyword(t, kwIN) && next && next->TokenType == ttOpenParen && after && after->TokenType == ttCloseParen)
      return "IN with an empty list";
    if (IsKeyword(t, kwIN) && next && (next->TokenType == ttWord || next->TokenType == ttBracketName))
      return "IN followed by a table name";
    if (IsWord(t, "DIV")) return "operator DIV";
    if (IsWord(t, "SIGNED")) return "type SIGNED";
    if (IsWord(t, "INDEXED")) return "INDEXED BY / NOT INDEXED";
    if (IsWord(t, "GROUP_CONCAT") || IsWord(t, "TOTAL")) return "function " + AnsiUpperCase(t.Text);
    if (i == 0 && (IsWord(t, "REINDEX") || IsWord(t, "REPLACE") || IsWord(t, "PRAGMA")))
      return "statement " + AnsiUpperCase(t.Text);
    if (i == 1 && IsKeyword(tokens[0].Token, kwCREATE) && (IsKeyword(t, kwVIEW) || IsWord(t, "TRIGGER") || IsKeyword(t, kwTEMPORARY) || IsWord(t, "TEMP")))
      return "CREATE " + AnsiUpperCase(t.Text);
    if (i == 1 && IsKeyword(tokens[0].Token, kwDROP) && (IsKeyword(t, kwVIEW) || IsWord(t, "TRIGGER")))
      return "DROP " + AnsiUpperCase(t.Text);
    if (i == 1 && IsKeyword(tokens[0].Token, kwINSERT) && IsKeyword(t, kwOR)) return "INSERT OR ...";
  }
  return {};
}

// --- results -----------------------------------------------------------------------------------

std::string MD5Hex(const std::string& text) {
  CryptoPP::Weak1::MD5 md5;
  std::string digest;
  CryptoPP::StringSource source(text, true,
                                new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
  return digest;
}

std::vector<std::string> SortedValues(std::vector<std::vector<std::string>> rows, const std::string& mode) {
  if (mode == "rowsort") std::sort(rows.begin(), rows.end());
  std::vector<std::string> values;
  for (auto& row : rows)
    for (auto& value : row) values.push_back(std::move(value));
  if (mode == "valuesort") std::sort(values.begin(), values.end());
  return values;
}

namespace {

// A value as the format prints it for a column of type `type`.
std::string Formatted(const TABSField& field, char type) {
  if (field.IsNull()) return "NULL";
  TABSVariant value = field.Value();
  switch (type) {
    case 'I': {
      if (value.IsString()) return std::to_string(std::strtoll(value.GetAsString().c_str(), nullptr, 10));
      if (value.ValueType() == astLogical) return value.GetAsLogical() ? "1" : "0";
      if (IsFloatStorage(value.ValueType()) || value.ValueType() == astCurrency) {
        long double v = value.GetAsExtended();
        return std::to_string(static_cast<int64_t>(v));
      }
      return std::to_string(value.GetAsLargeint());
    }
    case 'R': {
      double v = value.IsString() ? std::strtod(value.GetAsString().c_str(), nullptr)
                 : value.ValueType() == astLogical ? (value.GetAsLogical() ? 1.0 : 0.0)
                                                    : static_cast<double>(value.GetAsExtended());
      char text[64];
      std::snprintf(text, sizeof text, "%.3f", v);
      return text;
    }
    default: {
      std::string text = value.ValueType() == astLogical ? (value.GetAsLogical() ? "1" : "0") : value.GetAsString();
      if (text.empty()) return "(empty)";
      for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~') c = '@';
      return text;
    }
  }
}

struct TRecord {
  enum TKind { rkStatement, rkQuery } Kind = rkStatement;
  int Line = 0;
  bool ExpectError = false;
  std::string Types;
  std::string SortMode = "nosort";
  std::string SQL;
  std::vector<std::string> Expected;
  std::string SkipReason;
};

std::vector<std::string> Words(const std::string& line) {
  std::string text = line;
  size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::string Joined(const std::vector<std::string>& values, size_t limit = 12) {
  std::string text;
  for (size_t i = 0; i < values.size() && i < limit; ++i) text += (i ? " " : "") + values[i];
  if (values.size() > limit) text += " ...";
  return text;
}

class TFileRun {
 public:
  TFileRun(const std::string& path, const TSQLLogicOptions& options) : path_(path), options_(options) {
    std::filesystem::path base = options.WorkFolder.empty() ? std::filesystem::temp_directory_path()
                                                            : std::filesystem::path(options.WorkFolder);
    std::string pattern = (base / "termaveg-sqllogic-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a work folder in " + base.string());
    folder_ = pattern;
    report_.Name = std::filesystem::path(path).filename().string();
  }
  ~TFileRun() {
    query_.reset();
    database_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  TSQLLogicReport Run() {
    auto started = std::chrono::steady_clock::now();
    OpenDatabase();
    std::ifstream in(path_);
    if (!in) throw std::runtime_error("cannot read " + path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(TrimRight(line));
    ReadAndRun(lines);
    report_.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report_;
  }

 private:
  void OpenDatabase() {
    std::string file = (std::filesystem::path(folder_) / "slt.abs").string();
    static int counter = 0;
    std::string name = "slt" + std::to_string(++counter);
    {
      TABSLocalSession creator;
      creator.DatabaseName = name;
      creator.DatabaseFileName = file;
      creator.CreateDatabase();
    }
    database_ = std::make_unique<TABSDatabase>();
    database_->SetDatabaseName(name);
    database_->SetDatabaseFileName(file);
    database_->SetDurability(TABSDurability::Off);
    database_->Open();
    query_ = std::make_unique<TABSQuery>();
    query_->SetDatabaseName(name);
    query_->SetThreeValuedComparisons(true);
    Exec(std::string("CREATE TABLE ") + kOneRowTable + " (x INTEGER)");
    Exec(std::string("INSERT INTO ") + kOneRowTable + " VALUES (1)");
  }

  void Exec(const std::string& sql) {
    query_->Close();
    query_->SetSQLText(sql);
    query_->ExecSQL();
  }

  void ReadAndRun(const std::vector<std::string>& lines) {
    std::string conditionSkip;
    bool halted = false;
    size_t i = 0;
    while (i < lines.size()) {
      const std::string& line = lines[i];
      if (line.empty()) {
        conditionSkip.clear();
        ++i;
        continue;
      }
      if (line[0] == '#') {
        ++i;
        continue;
      }
      std::vector<std::string> words = Words(line);
      if (words.empty()) {
        ++i;
        continue;
      }
      const std::string& head = words[0];
      if (head == "skipif" || head == "onlyif") {
        if (words.size() > 1) {
          bool ours = words[1] == kEngineName;
          if (head == "skipif" && ours && conditionSkip.empty()) conditionSkip = "skipif " + words[1];
          if (head == "onlyif" && !ours && conditionSkip.empty()) conditionSkip = "onlyif " + words[1];
        }
        ++i;
        continue;
      }
      if (head == "halt") {
        if (conditionSkip.empty()) halted = true;
        ++i;
        continue;
      }
      if (head == "hash-threshold") {
        if (conditionSkip.empty() && words.size() > 1) hash_threshold_ = std::atoi(words[1].c_str());
        ++i;
        continue;
      }
      if (head != "statement" && head != "query") {
        ++i;
        continue;
      }
      TRecord record;
      record.Line = static_cast<int>(i) + 1;
      if (head == "statement") {
        record.Kind = TRecord::rkStatement;
        record.ExpectError = words.size() > 1 && words[1] == "error";
      } else {
        record.Kind = TRecord::rkQuery;
        record.Types = words.size() > 1 ? words[1] : "";
        if (words.size() > 2) record.SortMode = words[2];
      }
      ++i;
      std::string sql;
      while (i < lines.size() && !lines[i].empty() && lines[i] != "----") {
        sql += (sql.empty() ? "" : "\n") + lines[i];
        ++i;
      }
      record.SQL = sql;
      if (i < lines.size() && lines[i] == "----") {
        ++i;
        while (i < lines.size() && !lines[i].empty()) record.Expected.push_back(lines[i++]);
      }
      if (halted)
        record.SkipReason = "after halt";
      else
        record.SkipReason = conditionSkip;
      conditionSkip.clear();
      RunRecord(record);
    }
  }

  void Skip(const std::string& reason) {
    ++report_.Skipped;
    ++report_.SkipReasons[reason];
  }

  void Fail(const TRecord& record, const std::string& expected, const std::string& got) {
    ++report_.Failed;
    if (static_cast<int>(report_.Failures.size()) < options_.KeptFailures)
      report_.Failures.push_back({record.Line, record.SQL, expected, got});
  }

  void RunRecord(const TRecord& record) {
    if (!record.SkipReason.empty()) return Skip(record.SkipReason);
    std::string unsupported = UnsupportedReason(record.SQL);
    if (!unsupported.empty()) return Skip(unsupported);
    ++report_.Run;
    std::string sql = RewriteSQL(record.SQL);
    if (record.Kind == TRecord::rkStatement) {
      std::string error;
      try {
        Exec(sql);
      } catch (const std::exception& e) {
        error = e.what();
      }
      bool failed = error.empty() ? record.ExpectError : !record.ExpectError;
      if (!failed) {
        ++report_.Passed;
        return;
      }
      Fail(record, record.ExpectError ? "an error" : "success", error.empty() ? "success" : error);
      return;
    }
    std::vector<std::vector<std::string>> rows;
    try {
      query_->Close();
      query_->SetSQLText(sql);
      query_->Open();
      int columns = query_->FieldCount();
      if (columns != static_cast<int>(record.Types.size())) {
        query_->Close();
        Fail(record, std::to_string(record.Types.size()) + " columns", std::to_string(columns) + " columns");
        return;
      }
      for (; !query_->Eof(); query_->Next()) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) row.push_back(Formatted(query_->Field(c), record.Types[static_cast<size_t>(c)]));
        rows.push_back(std::move(row));
      }
      query_->Close();
    } catch (const std::exception& e) {
      try {
        query_->Close();
      } catch (...) {
      }
      Fail(record, Joined(record.Expected), std::string("error: ") + e.what());
      return;
    }
    std::vector<std::string> values = SortedValues(std::move(rows), record.SortMode);
    static const std::regex hashed(R"(^(\d+) values hashing to ([0-9a-f]+)$)");
    std::smatch match;
    if (record.Expected.size() == 1 && std::regex_match(record.Expected[0], match, hashed)) {
      std::string text;
      for (const std::string& v : values) text += v + "\n";
      std::string ours = std::to_string(values.size()) + " values hashing to " + MD5Hex(text);
      if (ours == record.Expected[0]) {
        ++report_.Passed;
        return;
      }
      Fail(record, record.Expected[0], ours + " (" + Joined(values) + ")");
      return;
    }
    if (values == record.Expected) {
      ++report_.Passed;
      return;
    }
    Fail(record, Joined(record.Expected), Joined(values));
  }

  std::string path_;
  TSQLLogicOptions options_;
  std::string folder_;
  TSQLLogicReport report_;
  std::unique_ptr<TABSDatabase> database_;
  std::unique_ptr<TABSQuery> query_;
  int hash_threshold_ = 0;
};

}  // namespace

TSQLLogicReport RunSQLLogicFile(const std::string& path, const TSQLLogicOptions& options) {
  TFileRun run(path, options);
  return run.Run();
}
