/*
 * Keeps term rows in a vector and tells the attached views of changes. Outside a bulk update,
 * Clear and AddText send their own signals; between BeginUpdate and EndUpdate one model reset
 * stays open and they change only the vector. Each BeginUpdate therefore needs its EndUpdate, or
 * the views stay in the reset.
 */
#include "app/term_list_model.h"

#include "app/platform/ansi_text.h"

TTermListModel::TTermListModel(QObject* parent) : QAbstractListModel(parent) {}

void TTermListModel::Clear() {
  if (updateDepth_ > 0) {
    items_.clear();
    return;
  }
  beginResetModel();
  items_.clear();
  endResetModel();
}

void TTermListModel::BeginUpdate() {
  // Calls may nest: only the outermost pair opens and closes the reset.
  if (updateDepth_++ == 0) beginResetModel();
}

void TTermListModel::EndUpdate() {
  // A surplus EndUpdate is ignored, so the depth cannot go below zero.
  if (updateDepth_ == 0) return;
  if (--updateDepth_ == 0) endResetModel();
}

void TTermListModel::Add(const std::string& term, TermRef ref) { AddText(AnsiToQString(term), ref); }

void TTermListModel::AddText(const QString& term, TermRef ref) {
  if (updateDepth_ > 0) {
    items_.push_back({term, ref});
    return;
  }
  const int row = Count();
  beginInsertRows(QModelIndex(), row, row);
  items_.push_back({term, ref});
  endInsertRows();
}

int TTermListModel::FindItem(const QString& text) const {
  // A linear scan in row order; an empty text matches row 0 if there is one.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].text.startsWith(text, Qt::CaseInsensitive)) return static_cast<int>(i);
  return -1;
}

// Rows have no children, so a valid parent must report 0, as Qt expects of a flat list.
int TTermListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

QVariant TTermListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const TItem& item = items_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return item.text;
  if (role == Qt::UserRole) return QVariant::fromValue(item.ref);
  return {};
}
