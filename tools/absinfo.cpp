// absinfo: inspects, checks and creates database files.
//
//   absinfo FILE            prints the header, regions, pages, free space,
//                           system directory and tables of a database file,
//                           and per table its definitions, records, record
//                           pages, BLOB pages and index trees
//   absinfo --check FILE    verifies every structure, every table's record
//                           pages, indexes and BLOB values; exit 1 on damage
//   absinfo --json FILE     writes every table with its rows as JSON, once
//                           the file passes the check
//   absinfo --create FILE   creates a new empty database (replacing an
//                           existing file only with --force)
//
// The file is opened read-only for inspection and checking, so absinfo never
// changes a file it looks at.  Tables are opened and read the engine's own
// way, through a cursor of a session of absinfo's own.  A password for
// encrypted files comes from --password or, so that it need not appear on a
// command line, from the environment variable ABS_PASSWORD; it is never
// printed.  Messages leave out the engine's native error codes unless
// --verbose asks for them.
#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/storage/database_checker.h"
#include "engine/storage/disk_database.h"
#include "engine/storage/table_examiner.h"
#include "tools/command_line.h"
#include "tools/command_line_parse.h"
#include "tools/tool_text.h"
#include "tools/replacement_file.h"
#include "tools/table_json.h"
#include "tools/table_report.h"
#include "tools/text_encoding.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;

constexpr long kMaxConnections = 1000000;
constexpr int kCipherCodes = 8;
const char kCipherList[] =
    "0 AES-128, 1 AES-256, 2 DES, 3 triple DES, 4 Blowfish, 5 Twofish-128, 6 Twofish-256, 7 Square";

const char kUsage[] =
    "Usage:\n"
    "  absinfo FILE                 print a database file's header, regions, pages by type,\n"
    "                               free space, system directory and tables\n"
    "  absinfo --check FILE         verify every structure and table; exit 1 with a message on the\n"
    "                               first damage\n"
    "  absinfo --json FILE          write every table with its rows as JSON to standard output\n"
    "                               (a file that fails the check is refused as --check says)\n"
    "  absinfo --create FILE [--force] [--page-size N] [--pages-per-extent N]\n"
    "                        [--max-connections N] [--cipher N]\n"
    "                               create a new empty database; an existing file is replaced\n"
    "                               only with --force\n"
    "Options of --create:\n"
    "  --page-size N                bytes per page, 512 to 65535 (default 4096)\n"
    "  --pages-per-extent N         1 to 8 * (page size - 40), and at most 2^31 / (4 * (page size\n"
    "                               - 40)) and 65535 (default 8; up to 32448 for 4096-byte pages)\n"
    "  --max-connections N          connection slots, 1 to 1000000 (default 500)\n"
    "  --cipher N                   encrypt with cipher N (needs a password):\n"
    "                               0 AES-128, 1 AES-256, 2 DES, 3 triple DES, 4 Blowfish,\n"
    "                               5 Twofish-128, 6 Twofish-256, 7 Square (default 0)\n"
    "  --force                      replace an existing file\n"
    "Options:\n"
    "  --password TEXT              password of an encrypted file (or set ABS_PASSWORD); with\n"
    "                               --create, the new file is encrypted\n"
    "  --verbose                    end messages with the engine's native error code\n"
    "  --help                       this text\n"
    "Exit status: 0 success, 1 damaged or unreadable file, 2 usage error.\n";

struct Arguments {
  enum class Mode { Info, Check, Json, Create } mode = Mode::Info;
  std::string file;
  TABSDatabaseCreateOptions create;
  std::string password;
  bool force = false;
  bool verbose = false;
};

int UsageError(const std::string& message) { return ReportUsageError("absinfo", kUsage, message); }

std::string NeedsValue(const std::string& option) {
  return option + (option == "--password" ? " needs a text" : " needs a number");
}

// The message of a bad value of `option`, or nothing when `text` is good
// (and then taken into `args`).  The number of pages per extent is checked
// once the page size is known.
std::optional<std::string> TakeValue(const std::string& option, const std::string& text, Arguments& args) {
  if (option == "--password") {
    args.password = text;
  } else if (option == "--page-size") {
    std::optional<long long> n = NumberArgument(text.c_str(), TABSDiskPageManager::kMinimumPageSize, 65535);
    if (!n) return "invalid value for --page-size: " + text + RangeText(TABSDiskPageManager::kMinimumPageSize, 65535);
    args.create.PageSize = static_cast<uint16_t>(*n);
  } else if (option == "--max-connections") {
    std::optional<long long> n = NumberArgument(text.c_str(), 1, kMaxConnections);
    if (!n) return "invalid value for --max-connections: " + text + RangeText(1, kMaxConnections);
    args.create.MaxConnections = static_cast<uint32_t>(*n);
  } else if (option == "--cipher") {
    std::optional<long long> n = NumberArgument(text.c_str(), 0, kCipherCodes - 1);
    if (!n) return "unknown cipher code " + text + "; the codes are " + kCipherList;
    args.create.Password.CipherCode = static_cast<uint8_t>(*n);
  }
  return std::nullopt;
}

// Parses the command line; answers an exit status when absinfo should stop.
std::optional<int> Parse(int argc, char** argv, Arguments& args) {
  if (const char* password = std::getenv("ABS_PASSWORD")) args.password = password;
  CLI::App app{"inspects, checks and creates database files", "absinfo"};
  UseToolConventions(app);
  bool help = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--verbose", args.verbose);
  const CLI::Option* modeFlags[] = {app.add_flag("--check"), app.add_flag("--json"), app.add_flag("--create")};
  const CLI::Option* createOptions[] = {app.add_flag("--force", args.force), app.add_option("--page-size"),
                                        app.add_option("--pages-per-extent"), app.add_option("--max-connections"),
                                        app.add_option("--cipher")};
  const CLI::Option* extent = createOptions[2];
  const CLI::Option* cipher = createOptions[4];
  app.add_option("--password");
  app.add_option("FILE", args.file);
  if (std::optional<std::string> wrong = ParseToolCommandLine(app, argc, argv, NeedsValue, "more than one file given"))
    return UsageError(*wrong);
  if (help) {
    std::cout << kUsage;
    return kExitOk;
  }
  std::vector<const CLI::Option*> modes, create;
  for (const CLI::Option* option : GivenOptions(app)) {
    if (std::find(std::begin(modeFlags), std::end(modeFlags), option) != std::end(modeFlags)) modes.push_back(option);
    if (std::find(std::begin(createOptions), std::end(createOptions), option) != std::end(createOptions))
      create.push_back(option);
    if (option->get_items_expected_max() == 0 || option->get_positional()) continue;  // flags and FILE
    if (std::optional<std::string> wrong = TakeValue(option->get_name(), GivenText(*option), args)) return UsageError(*wrong);
  }
  if (modes.size() > 1)
    return UsageError(modes[0]->get_name() + " and " + modes[1]->get_name() + " cannot be combined: choose one");
  if (!modes.empty())
    args.mode = modes[0] == modeFlags[0]   ? Arguments::Mode::Check
                : modes[0] == modeFlags[1] ? Arguments::Mode::Json
                                           : Arguments::Mode::Create;
  if (args.mode != Arguments::Mode::Create && !create.empty()) return UsageError(create.front()->get_name() + " goes with --create");
  if (extent->count()) {
    const std::string text = GivenText(*extent);
    const long most = ABSMaxPagesPerExtent(args.create.PageSize);
    std::optional<long long> n = NumberArgument(text.c_str(), 1, most);
    if (!n)
      return UsageError("invalid value for --pages-per-extent: " + text + RangeText(1, most) + " for pages of " +
                        std::to_string(args.create.PageSize) + " bytes");
    args.create.PagesPerExtent = static_cast<uint16_t>(*n);
  }
  if (cipher->count() && args.password.empty())
    return UsageError("--cipher needs a password: give --password or set ABS_PASSWORD");
  if (args.file.empty()) return UsageError("no database file given");
  return std::nullopt;
}

// Bytes of a file as text a terminal shows as they are: printable ASCII,
// the rest escaped.
std::string Escaped(const std::string& bytes) {
  std::string text;
  char hex[8];
  for (unsigned char c : bytes) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

std::string FirstBytes(const std::string& file, size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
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
  std::printf("Sessions file: %s\n", Counted(db.SlotCount(), "connection slot", "connection slots").c_str());
  const auto& tables = db.TableList().Records();
  std::printf("Tables: %zu\n", tables.size());
  for (const TABSTableListRecord& t : tables)
    std::printf("  %-30s id %d, metadata page %d, state page %d, locks page %d\n", AnsiToUtf8(t.TableName).c_str(), t.TableID,
                t.MetadataFirstPageNo, t.StateFirstPageNo, t.LocksFirstPageNo);
}

const char kAsksForRepair[] = "the file asks for a repair (interrupted commit or old format)";

int Damaged(const Arguments& args, const std::string& damage) {
  std::fprintf(stderr, "absinfo: %s is damaged: %s\n", args.file.c_str(), ForTerminal(damage, args.verbose).c_str());
  return kExitDamaged;
}

int Failed(const Arguments& args, const std::string& why) {
  std::fprintf(stderr, "absinfo: %s%s\n", args.file.c_str(), why.c_str());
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
      throw EABSDamage("table '" + AnsiToUtf8(t.TableName) + "': " + e.what());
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
void WriteJson(TABSDiskDatabaseData& db) {
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  ForEachTable(db, [&](TABSTableInspector& table) { tables.push_back(TableJson(table)); });
  const std::string text = nlohmann::ordered_json{{"tables", std::move(tables)}}.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// The new database is made beside the target and takes its place once
// made and checked; an existing file is replaced only when asked to.
int Create(const Arguments& args) {
  TABSDatabaseFile::CheckReplaceable(args.file);
  struct stat st {};
  if (!args.force && ::lstat(args.file.c_str(), &st) == 0)
    return Failed(args, " already exists; give --force to replace it");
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

std::string KindOf(mode_t mode) {
  return S_ISDIR(mode) ? "a directory" : S_ISFIFO(mode) ? "a FIFO" : S_ISSOCK(mode) ? "a socket" : "a device";
}

// Opens the file read-only, or says plainly why it cannot be read: answers
// an exit status then.
std::optional<int> Open(const Arguments& args, TABSDiskDatabaseData& db, bool& needRepair) {
  struct stat st {};
  if (::stat(args.file.c_str(), &st) != 0) return Failed(args, ": " + std::string(std::strerror(errno)));
  // Reading a FIFO or a device could wait for ever or never end.
  if (!S_ISREG(st.st_mode)) return Failed(args, " is " + KindOf(st.st_mode) + ", not a database file");
  if (st.st_size == 0) return Failed(args, " is empty: it holds no database");
  TABSDatabaseOpenOptions options;
  options.ReadOnly = true;
  options.Password.Password = args.password;
  try {
    db.OpenDatabase(options, needRepair);
  } catch (const EABSException& e) {
    if (e.NativeError() == 10470)
      return Failed(args, " is not a database file: no database signature in it (it starts with \"" +
                              Escaped(FirstBytes(args.file, kSignatureLength)) + "\")");
    if (e.NativeError() == 30445)
      return Failed(args, args.password.empty()
                              ? " is encrypted: give its password with --password or set ABS_PASSWORD"
                              : ": incorrect password");
    throw;
  }
  return std::nullopt;
}

int Run(const Arguments& args) {
  if (args.mode == Arguments::Mode::Create) return Create(args);
  TABSDiskDatabaseData db(args.file);
  bool needRepair = false;
  if (std::optional<int> failed = Open(args, db, needRepair)) return *failed;
  TABSDatabaseSummary summary;
  std::optional<std::string> damage;
  try {
    summary = TABSDatabaseChecker(db).Check();
  } catch (const EABSDamage& e) {
    damage = e.what();
  }
  if (args.mode == Arguments::Mode::Info) PrintInfo(db, damage ? nullptr : &summary);
  if (needRepair && !damage) damage = kAsksForRepair;
  if (damage) return Damaged(args, *damage);
  try {
    switch (args.mode) {
      case Arguments::Mode::Info: PrintTables(db); break;
      case Arguments::Mode::Check: TABSDatabaseChecker(db).CheckTables(); break;
      // Rows of a damaged file are not handed on as if they were whole.
      case Arguments::Mode::Json: TABSDatabaseChecker(db).CheckTables(); WriteJson(db); break;
      case Arguments::Mode::Create: break;
    }
  } catch (const EABSDamage& e) {
    std::fflush(stdout);
    return Damaged(args, e.what());
  }
  if (args.mode == Arguments::Mode::Check)
    std::printf("%s: no damage found (%s, %s)\n", args.file.c_str(),
                Counted(db.DiskPageManager().Header().TotalPageCount, "page", "pages").c_str(),
                Counted(static_cast<int64_t>(db.TableList().Records().size()), "table", "tables").c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (std::optional<int> stop = Parse(argc, argv, args)) return *stop;
  try {
    return Run(args);
  } catch (const std::exception& e) {
    return Failed(args, ": " + ForTerminal(e.what(), args.verbose));
  }
}
