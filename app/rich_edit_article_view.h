// The article view as the data module fills it: the window's rich edit.
#pragma once

#include "app/dbl_click_rich_edit.h"
#include "dictionary/dictionary_store.h"

class TRichEditArticleView final : public TArticleView {
 public:
  explicit TRichEditArticleView(TDblClickRichEdit& view) : view_(view) {}
  void Clear() override { view_.Clear(); }
  void LoadRichText(TABSStream& stream) override { view_.LoadRichText(stream); }

 private:
  TDblClickRichEdit& view_;
};
