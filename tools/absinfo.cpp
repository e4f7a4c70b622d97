// absinfo: inspects, checks and creates database files.
//
//   absinfo FILE            prints the header, regions, pages, free space,
//                           system directory and tables of a database file,
//                           and per table its definitions, records, record
//                           pages, BLOB pages and index trees
//   absinfo --check FILE    verifies every structure, every table's record
//                           pages, indexes and BLOB values; exit 1 on damage
//   absinfo --json FILE     writes every table with its rows as JSON
//   absinfo --create FILE   creates a new empty database (replacing an
//                           existing file only with --force)
//
// The file is opened read-only for inspection and checking, so absinfo never
// changes a file it looks at.  Tables are opened and read the engine's own
// way, through a cursor of a session of absinfo's own.  A password for
// encrypted files comes from --password or, so that it need not appear on a
// command line, from the environment variable ABS_PASSWORD; it is never
// printed.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "engine/foundation/errors.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/table_examiner.h"
#include "tools/json_writer.h"
#include "tools/replacement_file.h"
#include "tools/table_json.h"
#include "tools/table_report.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage:\n"
    "  absinfo FILE                 print a database file's header, regions, pages by type,\n"
    "                               free space, system directory and tables\n"
    "  absinfo --check FILE         verify every structure and table; exit 1 with a message on the\n"
    "                               first damage\n"
    "  absinfo --json FILE          write every table with its rows as JSON to standard output\n"
    "  absinfo --create FILE [--force] [--page-size N] [--pages-per-extent N]\n"
    "                        [--max-connections N] [--cipher N]\n"
    "                               create a new empty database (defaults 4096, 8, 500; cipher 0);\n"
    "                               an existing file is replaced only with --force\n"
    "Options:\n"
    "  --password TEXT              password of an encrypted file (or set ABS_PASSWORD)\n"
    "  --help                       this text\n"
    "Exit status: 0 success, 1 damaged or unreadable file, 2 usage error.\n";

struct Arguments {
  enum class Mode { Info, Check, Json, Create } mode = Mode::Info;
  std::string file;
  TABSDatabaseCreateOptions create;
  std::string password;
  bool force = false;
};

int UsageError(const std::string& message) {
  std::cerr << "absinfo: " << message << "\n" << kUsage;
  return kExitUsage;
}

std::optional<long> Number(const char* text, long low, long high) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

// Parses the command line; answers an exit status when absinfo should stop.
std::optional<int> Parse(int argc, char** argv, Arguments& args) {
  if (const char* password = std::getenv("ABS_PASSWORD")) args.password = password;
  bool haveCipher = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* what) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)what;
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return kExitOk;
    } else if (a == "--check") {
      args.mode = Arguments::Mode::Check;
    } else if (a == "--json") {
      args.mode = Arguments::Mode::Json;
    } else if (a == "--create") {
      args.mode = Arguments::Mode::Create;
    } else if (a == "--force") {
      args.force = true;
    } else if (a == "--page-size" || a == "--pages-per-extent" || a == "--max-connections" || a == "--cipher") {
      const char* text = value(a.c_str());
      if (!text) return UsageError(a + " needs a number");
      std::optional<long> n = a == "--page-size"          ? Number(text, TABSDiskPageManager::kMinimumPageSize, 65535)
                              : a == "--pages-per-extent" ? Number(text, 1, 65535)
                              : a == "--max-connections"  ? Number(text, 1, 1000000)
                                                          : Number(text, 0, 255);
      if (!n) return UsageError("invalid value for " + a + ": " + text);
      if (a == "--page-size") args.create.PageSize = static_cast<uint16_t>(*n);
      if (a == "--pages-per-extent") args.create.PagesPerExtent = static_cast<uint16_t>(*n);
      if (a == "--max-connections") args.create.MaxConnections = static_cast<uint32_t>(*n);
      if (a == "--cipher") {
        args.create.Password.CipherCode = static_cast<uint8_t>(*n);
        haveCipher = true;
      }
    } else if (a == "--password") {
      const char* text = value("--password");
      if (!text) return UsageError("--password needs a text");
      args.password = text;
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("unknown option " + a);
    } else if (args.file.empty()) {
      args.file = a;
    } else {
      return UsageError("more than one file given");
    }
  }
  if (args.file.empty()) return UsageError("no database file given");
  if (haveCipher && args.mode != Arguments::Mode::Create) return UsageError("--cipher goes with --create");
  return std::nullopt;
}

const char* StateText(uint8_t state) {
  return state == kStateConsistent ? "consistent" : state == kStateCommitting ? "a commit was interrupted" : "unknown";
}

void PrintInfo(TABSDiskDatabaseData& db, const TABSDatabaseSummary* summary) {
  TABSDiskPageManager& pm = db.DiskPageManager();
  const TABSDatabaseHeader& h = pm.Header();
  std::printf("Database file: %s (%lld bytes)\n", db.FileName().c_str(), static_cast<long long>(pm.File().GetSize()));
  std::printf("Header at offset %lld\n", static_cast<long long>(pm.BaseOffset()));
  std::printf("  Signature         %s\n", h.SignatureText().c_str());
  std::printf("  HeaderSize        %d\n", h.HeaderSize);
  std::printf("  FormatVersion     %.2f\n", h.FormatVersion);
  std::printf("  PageSize          %u\n", h.PageSize);
  std::printf("  PagesPerExtent    %u\n", h.PagesPerExtent);
  std::printf("  TotalPageCount    %d\n", h.TotalPageCount);
  std::printf("  LastUsedPageNo    %d\n", h.LastUsedPageNo);
  std::printf("  CommitCounter     %d\n", h.CommitCounter);
  std::printf("  State             %u (%s)\n", h.State, StateText(h.State));
  std::printf("  Encrypted         %s\n", h.EncryptedFlag ? "yes" : "no");
  std::printf("Regions\n");
  std::printf("  CryptoBlock       %lld (%d bytes, cipher code %u)\n", static_cast<long long>(pm.CryptoBlockOffset()),
              pm.CryptoBlock().BlockSize, pm.CryptoBlock().CipherCode);
  std::printf("  LockArea          %lld (%d bytes)\n", static_cast<long long>(pm.LockAreaOffset()), pm.LockAreaSize());
  std::printf("  NextObjectID      %lld\n", static_cast<long long>(pm.NextObjectIDOffset()));
  std::printf("  Page area         %lld (page n at %lld + n * %u)\n", static_cast<long long>(pm.PageAreaOffset()),
              static_cast<long long>(pm.PageAreaOffset()), h.PageSize);
  if (summary) {
    std::printf("Pages in use by type\n");
    for (auto [type, count] : summary->PagesByType)
      std::printf("  %-26s %d\n", (type <= ptTableIndex ? PageTypeName(type) : std::to_string(type)).c_str(), count);
    std::printf("  %-26s %d\n", "PFS and EAM pages", summary->MapPages);
    std::printf("Free space\n");
    std::printf("  pages in use %d, free %d (map pages included in use)\n", summary->PagesInUse, summary->PagesFree);
    std::printf("  extents full %d, with free pages %d\n", summary->ExtentsFull, summary->ExtentsWithFreePages);
    std::printf("  object IDs handed out %d\n", summary->NextObjectID);
  }
  std::printf("System directory (page %d)\n", kSystemDirectoryPageNo);
  for (const TABSSystemDirectoryEntry& e : db.Directory().Entries())
    std::printf("  kind %u %-14s first page %d\n", e.Kind,
                e.Kind == sdkTableList ? "(table list)" : e.Kind == sdkActiveSessions ? "(sessions)" : "(unknown)",
                e.FirstPageNo);
  std::printf("Sessions file: %u connection slots\n", db.SlotCount());
  const auto& tables = db.TableList().Records();
  std::printf("Tables: %zu\n", tables.size());
  for (const TABSTableListRecord& t : tables)
    std::printf("  %-30s id %d, metadata page %d, state page %d, locks page %d\n", t.TableName.c_str(), t.TableID,
                t.MetadataFirstPageNo, t.StateFirstPageNo, t.LocksFirstPageNo);
}

const char kAsksForRepair[] = "the file asks for a repair (interrupted commit or old format)";

int Damaged(const std::string& file, const std::string& damage) {
  std::fprintf(stderr, "absinfo: %s is damaged: %s\n", file.c_str(), damage.c_str());
  return kExitDamaged;
}

// Runs `work` on every table in table-list order, through one session;
// engine errors become damage of the table.
template <typename Work>
void ForEachTable(TABSDiskDatabaseData& db, Work&& work) {
  TABSInspectorSession session(db);
  for (const TABSTableListRecord& t : db.TableList().Records()) {
    try {
      TABSTableInspector table(db, session, t.TableName);
      work(table);
    } catch (const EABSException& e) {
      throw EABSDamage("table '" + t.TableName + "': " + e.what());
    }
  }
}

void PrintTables(TABSDiskDatabaseData& db) {
  ForEachTable(db, [](TABSTableInspector& table) {
    TABSTableSummary summary = table.Summarize();
    PrintTableReport(table, summary, stdout);
  });
}

// The JSON goes out only when every table was read whole.
int WriteJson(TABSDiskDatabaseData& db) {
  TJsonWriter json;
  json.BeginObject();
  json.Key("tables");
  json.BeginArray();
  try {
    ForEachTable(db, [&](TABSTableInspector& table) { WriteTableJson(table, json); });
  } catch (const EABSDamage& e) {
    return Damaged(db.FileName(), e.what());
  }
  json.EndArray();
  json.EndObject();
  std::fwrite(json.Text().data(), 1, json.Text().size(), stdout);
  std::fputc('\n', stdout);
  return kExitOk;
}

// The new database is made beside the target and takes its place once
// made and checked; an existing file is replaced only when asked to.
int Create(const Arguments& args) {
  TABSDatabaseFile::CheckReplaceable(args.file);
  struct stat st {};
  if (!args.force && ::lstat(args.file.c_str(), &st) == 0) {
    std::fprintf(stderr, "absinfo: %s already exists; give --force to replace it\n", args.file.c_str());
    return kExitDamaged;
  }
  TReplacementFile out(args.file);
  TABSDatabaseCreateOptions options = args.create;
  options.Password.Password = args.password;
  options.PrivateFile = true;
  TABSDiskDatabaseData(out.TemporaryName()).CreateDatabase(options);
  CheckWrittenDatabase(out.TemporaryName(), args.password);
  out.Commit(!args.password.empty());
  std::printf("Created %s\n", args.file.c_str());
  return kExitOk;
}

int Run(const Arguments& args) {
  if (args.mode == Arguments::Mode::Create) return Create(args);
  if (!TABSDatabaseFile::Exists(args.file)) {
    std::fprintf(stderr, "absinfo: %s: no such file\n", args.file.c_str());
    return kExitDamaged;
  }
  TABSDiskDatabaseData db(args.file);
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  options.Password.Password = args.password;
  bool needRepair = false;
  db.OpenDatabase(options, needRepair);
  if (args.mode == Arguments::Mode::Json) {
    if (needRepair) return Damaged(args.file, kAsksForRepair);
    return WriteJson(db);
  }
  TABSDatabaseSummary summary;
  std::optional<std::string> damage;
  try {
    summary = TABSDatabaseChecker(db).Check();
  } catch (const EABSDamage& e) {
    damage = e.what();
  }
  if (args.mode == Arguments::Mode::Info) PrintInfo(db, damage ? nullptr : &summary);
  if (needRepair && !damage) damage = kAsksForRepair;
  if (damage) return Damaged(args.file, *damage);
  try {
    if (args.mode == Arguments::Mode::Info) PrintTables(db);
    if (args.mode == Arguments::Mode::Check) TABSDatabaseChecker(db).CheckTables();
  } catch (const EABSDamage& e) {
    std::fflush(stdout);
    return Damaged(args.file, e.what());
  }
  if (args.mode == Arguments::Mode::Check) {
    std::printf("%s: no damage found (%d pages, %zu tables%s)\n", args.file.c_str(),
                db.DiskPageManager().Header().TotalPageCount, db.TableList().Records().size(),
                db.DiskPageManager().IsEncrypted() && !summary.PagesDecrypted
                    ? "; encrypted pages not decrypted: no password"
                    : "");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (std::optional<int> stop = Parse(argc, argv, args)) return *stop;
  try {
    return Run(args);
  } catch (const EABSException& e) {
    std::fprintf(stderr, "absinfo: %s: %s\n", args.file.c_str(), e.what());
    return kExitDamaged;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "absinfo: %s: %s\n", args.file.c_str(), e.what());
    return kExitDamaged;
  }
}
