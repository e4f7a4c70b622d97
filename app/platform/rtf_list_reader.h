// Reading the list numbering of an RTF document: the list table and its
// overrides, the paragraph's list and level (\ls, \ilvl), the older
// paragraph numbering (\pn), and the label each numbered paragraph gets.
#pragma once

#include "app/platform/rtf_keywords.h"
#include "app/platform/rtf_lists.h"
#include "app/platform/rtf_properties.h"

namespace rtf_detail {

class TListReader {
 public:
  explicit TListReader(TParameterCheck& check) : check_(check) {}

  // Applies a control word of the list tables or of paragraph numbering in
  // the group whose destination is `destination` (which a word that starts
  // a destination changes) and whose paragraph is `para`; false for any
  // other word.
  bool Apply(TKeyword keyword, int parameter, TDestination& destination, TParaProps& para);
  // A character or byte of \leveltext, \pntxtb or \pntxta.
  void AddPiece(const TLabelPiece& piece) { pieces_.push_back(piece); }
  // A group that set destination `closed` ended; `para` is the paragraph of
  // the group around it, which a \pn group numbers.
  void EndDestination(TDestination closed, TDestination parent, TParaProps& para);

  // The label of the paragraph `para` describes, when it is numbered, with
  // the counters moved on; false for a paragraph without numbering.
  bool NextLabel(const TParaProps& para, TLabel& label);

 private:
  void SetLevelText(TListLevel& level);

  struct TOverridePending {
    int listId = 0;
    int number = 0;
    int levels = 0;        // \lfolevel groups read
    bool restart = false;  // the current \lfolevel has \listoverridestartat
    std::vector<std::pair<int, int>> startAt;
  };

  TParameterCheck& check_;
  TListTable lists_;
  TList* currentList_ = nullptr;
  TListLevel* currentLevel_ = nullptr;
  TOverridePending override_;
  TParagraphNumbering numbering_;
  bool numberingTextAfter_ = false;
  TLabelText pieces_;  // of the \leveltext, \pntxtb or \pntxta being read
  TParagraphNumberingCounters paragraphNumbers_;
};

}  // namespace rtf_detail
