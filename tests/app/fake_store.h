// A dictionary store for the window's tests: terms and articles held in
// memory, searches answered by the test, every call recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dictionary/dictionary_store.h"
#include "engine/pages/stream.h"

class TFakeStore : public TDictionaryStore {
 public:
  struct TTerm {
    std::string term;
    int32_t id;
    bool main;
    std::string rtf;
  };

  const std::string& DatabasePath() const override { return path; }
  bool DatabaseOpened() const override { return opened; }
  const std::string& OpenErrorText() const override { return openError; }

  int LoadTermIndex(TTermItems& items, std::string& errorText) override {
    items.Clear();
    items.BeginUpdate();
    for (const TTerm& t : terms) items.Add(t.term, PackTermRef(t.id, t.main ? 1 : 0));
    items.EndUpdate();
    if (!indexError.empty()) {
      errorText = indexError;
      return kStoreFailed;
    }
    return kStoreOK;
  }

  int LoadArticle(int32_t idTerm, TArticleView& view, std::string& errorText) override {
    loaded.push_back(idTerm);
    for (const TTerm& t : terms) {
      if (t.id != idTerm) continue;
      TABSMemoryStream stream;
      stream.Write(t.rtf.data(), static_cast<int64_t>(t.rtf.size()));
      stream.SetPosition(0);
      view.LoadRichText(stream);
      return kStoreOK;
    }
    view.Clear();
    errorText = "Record id_term = " + std::to_string(idTerm) + " not found in table \"term\"";
    return kStoreFailed;
  }

  int SearchArticles(const std::string& searchText, TFoundTokens& tokens, std::string& errorText, TTermItems& items,
                     int32_t& matchCount) override {
    searches.push_back(searchText);
    tokens.clear();
    items.BeginUpdate();
    items.Clear();
    items.EndUpdate();
    matchCount = 0;
    return search ? search(searchText, tokens, errorText, items, matchCount) : kStoreNotFound;
  }

  // The answer of a search that finds `found` (term ids, ranked) through `words`.
  void Finds(std::vector<int32_t> found, TFoundTokens words, int32_t count = -1) {
    search = [this, found, words, count](const std::string&, TFoundTokens& tokens, std::string&, TTermItems& items,
                                         int32_t& matchCount) {
      tokens = words;
      matchCount = count >= 0 ? count : static_cast<int32_t>(words.size());
      items.BeginUpdate();
      for (int32_t id : found)
        for (const TTerm& t : terms)
          if (t.id == id) items.Add(t.term, PackTermRef(t.id, t.main ? 1 : 0));
      items.EndUpdate();
      return kStoreOK;
    };
  }

  std::string path = "/nowhere/db.abs";
  bool opened = false;
  std::string openError = DatabaseNotFoundText;
  std::string indexError;
  std::vector<TTerm> terms;
  std::function<int(const std::string&, TFoundTokens&, std::string&, TTermItems&, int32_t&)> search;
  std::vector<std::string> searches;
  std::vector<int32_t> loaded;
};

// An article of plain words, as RTF.
inline std::string Article(const std::string& text) { return "{\\rtf1\\ansi " + text + "}"; }
