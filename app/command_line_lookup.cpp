/*
 * Answers one look-up, search or term listing by querying the dictionary store and printing text
 * or JSON. RunCommandLineLookup parses the arguments, names the database and hands both to
 * RunLookup, which checks that the database opened, picks the action and flushes the output at the
 * end. The store delivers its answers by calling back into the small collector classes here, which
 * keep them in memory until they are printed. Results and messages go to separate streams, and the
 * returned status tells found, not found and failed apart.
 */
#include "app/command_line_lookup.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "app/article_bytes.h"
#include "app/platform/ansi_text.h"
#include "app/platform/rtf_reader.h"
#include "app/window_texts.h"
#include "dictionary/data_module.h"
#include "dictionary/statements.h"

namespace {

// A term of a list the data module filled, with the occurrences a search
// counted in its article (0 for the term index).
struct TListedTerm {
  QString Term;
  TermRef Ref = 0;
  int32_t Occurrences = 0;
};

// Receives terms through the interface the store fills. Nothing is painted, so the update brackets
// do nothing, and the text becomes a QString on arrival so that later comparisons ignore case on
// characters rather than on bytes.
class TCollectedTerms final : public TTermItems {
 public:
  void Clear() override { terms.clear(); }
  void BeginUpdate() override {}
  void EndUpdate() override {}
  void Add(const std::string& term, TermRef ref) override { terms.push_back({AnsiToQString(term), ref, 0}); }
  void AddFound(const std::string& term, TermRef ref, int32_t occurrences) override {
    terms.push_back({AnsiToQString(term), ref, occurrences});
  }
  std::vector<TListedTerm> terms;
};

// The article view's plain text of an article, without the view.
class TPlainTextArticle final : public TArticleView {
 public:
  void Clear() override { text.clear(); }
  void LoadRichText(TABSStream& stream) override { text = RtfPlainText(ReadArticleBytes(stream)); }
  QString text;
};

// The window's texts end their lines with CR LF; a terminal's with LF.
QString WithLineFeeds(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

void Write(std::FILE* file, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
}

void WriteLine(std::FILE* file, const QString& text) { Write(file, text + QLatin1Char('\n')); }

void WriteJson(std::FILE* out, const QJsonObject& object) {
  const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out);
}

QJsonObject TermJson(const TListedTerm& term) {
  // The reference itself carries the article's id and the main flag, so no further query is needed
  // here.
  const TTermRefParts parts = UnpackTermRef(term.Ref);
  return {{"term", term.Term}, {"id_term", parts.IdTerm}, {"main", parts.Main}};
}

QString KindText(const TListedTerm& term) {
  return UnpackTermRef(term.Ref).Main ? QStringLiteral("entrée principale") : QStringLiteral("entrée secondaire");
}

// The terms the index pane would select for `text`: those equal to it
// ignoring case (the one of the same case when there are several), else
// those that begin with it ignoring case; in the order of the index.
std::vector<TListedTerm> MatchingTerms(const std::vector<TListedTerm>& index, const QString& text) {
  // One pass sorts the index into the three lists. With the terms "Eau", "eau" and "eaux", the
  // text "eau" returns "eau" alone, "EAU" returns the first two because neither has its case, and
  // "ea" equals none and returns all three.
  std::vector<TListedTerm> equal, sameCase, beginning;
  for (const TListedTerm& term : index) {
    if (term.Term.compare(text, Qt::CaseInsensitive) == 0) {
      equal.push_back(term);
      if (term.Term == text) sameCase.push_back(term);
    } else if (term.Term.startsWith(text, Qt::CaseInsensitive)) {
      beginning.push_back(term);
    }
  }
  // Exactly one term of the same case is needed to settle the choice; if two are spelled
  // identically, all the equal ones are returned and the caller lists them.
  if (equal.size() > 1 && sameCase.size() == 1) return sameCase;
  return equal.empty() ? beginning : equal;
}

int ReportStoreFailure(const std::string& errorText, std::FILE* err) {
  WriteLine(err, WithLineFeeds(AnsiToQString(errorText)));
  return kLookupFailed;
}

// The whole term index; empty with the store's failure told on `err`.
std::optional<std::vector<TListedTerm>> TermIndex(TDictionaryStore& store, std::FILE* err) {
  TCollectedTerms index;
  std::string errorText;
  if (store.LoadTermIndex(index, errorText) != kStoreOK) {
    ReportStoreFailure(errorText, err);
    return std::nullopt;
  }
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // index would be copied.
  return std::move(index.terms);
}

int Lookup(const TCommandLineOptions& options, TDictionaryStore& store, std::FILE* out, std::FILE* err) {
  const QString text = QString::fromLocal8Bit(options.Text);
  const std::optional<std::vector<TListedTerm>> index = TermIndex(store, err);
  if (!index) return kLookupFailed;
  const std::vector<TListedTerm> matches = MatchingTerms(*index, text);

  TPlainTextArticle article;
  std::string errorText;
  // The article is read only for a single match, and before anything is printed, so a failed read
  // leaves no partial result on `out`.
  if (matches.size() == 1 &&
      store.LoadArticle(UnpackTermRef(matches.front().Ref).IdTerm, article, errorText) != kStoreOK)
    return ReportStoreFailure(errorText, err);

  if (options.Json) {
    QJsonArray found;
    for (const TListedTerm& term : matches) found.append(TermJson(term));
    QJsonObject result{{"lookup", text}, {"matches", found}};
    // The "article" key exists only for a single match, whereas "matches" is present even when it
    // is an empty array.
    if (matches.size() == 1) {
      QJsonObject shown = TermJson(matches.front());
      shown.insert("text", WithLineFeeds(article.text));
      result.insert("article", shown);
    }
    WriteJson(out, result);
  } else if (matches.size() == 1) {
    WriteLine(out, matches.front().Term + QStringLiteral(" (") + KindText(matches.front()) + QLatin1Char(')'));
    if (!article.text.isEmpty()) WriteLine(out, WithLineFeeds(article.text));
  } else {
    for (size_t i = 0; i < matches.size(); ++i) WriteLine(out, QString::number(i + 1) + QStringLiteral(". ") + matches[i].Term);
  }
  // With --json the object has already been written at this point, so a script gets a valid empty
  // result together with the message and the status.
  if (matches.empty()) {
    WriteLine(err, NotInIndexText(text));
    return kLookupNothingFound;
  }
  return kLookupFound;
}

int ListTerms(const TCommandLineOptions& options, TDictionaryStore& store, std::FILE* out, std::FILE* err) {
  const QString prefix = QString::fromLocal8Bit(options.Text);
  const std::optional<std::vector<TListedTerm>> index = TermIndex(store, err);
  if (!index) return kLookupFailed;
  bool any = false;
  for (const TListedTerm& term : *index) {
    // An empty prefix begins every term, so it lists the whole index.
    if (!term.Term.startsWith(prefix, Qt::CaseInsensitive)) continue;
    WriteLine(out, term.Term);
    any = true;
  }
  // A prefix without terms is told by the status alone, with no message on `err`.
  return any ? kLookupFound : kLookupNothingFound;
}

int Search(const TCommandLineOptions& options, TDictionaryStore& store, std::FILE* out, std::FILE* err) {
  const QString text = TrimBlanks(QString::fromLocal8Bit(options.Text));
  // The outer blanks are gone by now, so this refuses an empty text or a blank inside the word,
  // before the store is asked.
  if (text.isEmpty() || HoldsBlank(text)) {
    WriteLine(err, BlankInSearchText());
    return kLookupFailed;
  }
  TFoundTokens tokens;
  TCollectedTerms found;
  std::string errorText;
  int32_t matchCount = 0;
  const int result = store.SearchArticles(QStringToAnsi(text), tokens, errorText, found, matchCount);
  // Only a real failure ends here; kStoreNotFound goes on, so that --json still prints its object
  // before the not-found status is returned.
  if (result == kStoreFailed) return ReportStoreFailure(errorText, err);

  if (options.Json) {
    QJsonArray words;
    for (const std::string& token : tokens) words.append(AnsiToQString(token));
    QJsonArray articles;
    for (const TListedTerm& term : found.terms) {
      QJsonObject article = TermJson(term);
      article.insert("occurrences", term.Occurrences);
      articles.append(article);
    }
    // The two counts differ when the search was cut short: with a limit of 100, 250 matching words
    // give match_count 250 and rows_read 100, which tells the reader that the ranking covers only
    // part of them.
    WriteJson(out, {{"search", text},
                    {"match_count", matchCount},
                    {"rows_read", std::min(matchCount, SearchRowLimit)},
                    {"tokens", words},
                    {"articles", articles}});
  } else {
    for (const TListedTerm& term : found.terms)
      WriteLine(out, term.Term + QLatin1Char('\t') + QString::number(term.Occurrences));
  }
  // A search that succeeds but leaves no article in the list counts as nothing found too.
  if (result == kStoreNotFound || found.terms.empty()) {
    WriteLine(err, NotFoundInDictionaryText(text));
    return kLookupNothingFound;
  }
  WriteLine(err, MatchCountText(matchCount, SearchRowLimit));
  return kLookupFound;
}

}  // namespace

int RunLookup(const TCommandLineOptions& options, TDictionaryStore& store, std::FILE* out, std::FILE* err) {
  // Failure is the starting value, so a database that did not open, or an action none of the
  // branches handles, returns it unchanged.
  int status = kLookupFailed;
  if (!store.DatabaseOpened()) {
    WriteLine(err, WithLineFeeds(DatabaseOpenFailureText(store)));
  } else if (options.Action == TLookupAction::Lookup) {
    status = Lookup(options, store, out, err);
  } else if (options.Action == TLookupAction::Search) {
    status = Search(options, store, out, err);
  } else if (options.Action == TLookupAction::Terms) {
    status = ListTerms(options, store, out, err);
  }
  // Output is buffered, so a full disk or a closed pipe may show only at this flush, which then
  // turns a seeming success into a failure. A look-up that has already failed keeps its status and
  // gets no second message.
  if (std::fflush(out) != 0 && status != kLookupFailed) {
    std::fputs("termaveg: cannot write the results\n", err);
    status = kLookupFailed;
  }
  return status;
}

int RunCommandLineLookup(int argc, char** argv, const std::string& programDirectory) {
  TCommandLineOptions options;
  if (const std::string problem = ParseCommandLineOptions(argc, argv, options); !problem.empty()) {
    std::fprintf(stderr, "termaveg: %s\n%s", problem.c_str(), kCommandLineUsage);
    return kLookupFailed;
  }
  // Help is answered before the database is touched, so it works without one.
  if (options.Action == TLookupAction::Help) {
    std::fputs(kCommandLineUsage, stdout);
    return kLookupFound;
  }
  std::string directory = programDirectory;
  std::string fileName = TDM::kDatabaseFileName;
  if (!options.DatabaseFile.empty()) {
    // The data module takes directory and name separately: "data/my.abs" becomes "data" and
    // "my.abs". A bare "my.abs" has no parent path, and "." makes it relative to the current
    // directory instead of the program's.
    const std::filesystem::path file(options.DatabaseFile);
    directory = file.has_parent_path() ? file.parent_path().string() : std::string(".");
    fileName = file.filename().string();
  }
  TDM DM(directory, fileName);
  return RunLookup(options, DM, stdout, stderr);
}
