// The items of a term list: a term and its TermRef per row, in the order
// they were added (the list never sorts them).
//
// It is the data module's target for the index and the search results
// (TTermItems): terms arrive as Windows-1252 bytes and are kept as Qt
// strings.  A bulk update (BeginUpdate .. EndUpdate) tells the views once,
// at its end, so that filling fifty thousand terms costs one layout.
#pragma once

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "dictionary/dictionary_store.h"

class TTermListModel final : public QAbstractListModel, public TTermItems {
 public:
  explicit TTermListModel(QObject* parent = nullptr);

  // TTermItems
  void Clear() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void Add(const std::string& term, TermRef ref) override;

  // The same for texts the window already holds.
  void AddText(const QString& term, TermRef ref);

  int Count() const { return static_cast<int>(items_.size()); }
  const QString& Text(int index) const { return items_.at(static_cast<size_t>(index)).text; }
  TermRef Ref(int index) const { return items_.at(static_cast<size_t>(index)).ref; }

  // The first item, from the top, whose text begins with `text` without
  // regard to case; -1 when none does.
  int FindItem(const QString& text) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  struct TItem {
    QString text;
    TermRef ref;
  };
  std::vector<TItem> items_;
  int updateDepth_ = 0;
};
