/*
 * Builds page headers, names page types and manages the buffer behind a page object. A page either
 * owns its buffer or borrows one, and buffer_ points at whichever is in use, so any step that may
 * move the owned block must set buffer_ again.
 */
#include "engine/pages/page.h"

#include <cstring>

#include "engine/foundation/errors.h"

namespace {
// Indexed by the page type code, so the order must follow TABSPageType.
const char* const kPageTypeNames[] = {
    "Unknown Page",         "Empty Page",           "EAM Page",           "PFS Page",
    "FileSystemDirectory Page", "ActiveSessionList Page", "TableList Page", "TableLocks Page",
    "TableMetaData Page",   "TableMostUpdated Page", "TableRecord Page",  "TableBlob Page",
    "TableIndex Page",
};
}  // namespace

std::string PageTypeName(uint16_t type) {
  if (type > ptTableIndex) RaiseABSError(30382, "Unknown Page Type: (%d)", type);
  return kPageTypeNames[type];
}

void CheckPageType(uint16_t found, uint16_t expected, int32_t errorCode) {
  if (found == expected) return;
  // An unknown code in the file must not hide the error that names it.
  std::string foundName = found <= ptTableIndex ? PageTypeName(found) : std::to_string(found);
  RaiseABSError(errorCode, "Wrong page type. Found '%s', but expecting: '%s'", foundName, PageTypeName(expected));
}

// Clears the 40 header bytes only; the type stays 0 until the caller sets it.
void InitPageHeader(uint8_t* buffer) {
  std::memset(buffer, 0, kPageHeaderSize);
  std::memcpy(buffer, "ABSP", 4);
  StoreLE<int32_t>(buffer + 10, -1);
  StoreLE<int32_t>(buffer + 22, -1);
  StoreLE<int32_t>(buffer + 26, -1);
}

TABSPage::TABSPage(TABSPageManager* manager, int32_t pageNo) : PageNo(pageNo), manager_(manager) {}

// Resets all per-page state but leaves the buffer, so a later AllocateBuffer does nothing.
void TABSPage::Recycle(int32_t pageNo) {
  PageNo = pageNo;
  Dirty = false;
  UseCount = 0;
  SessionID = -1;
  ReadFromDisk = false;
  EncryptOnWrite = true;
  Stale = false;
  home = Home::None;
  Versions.clear();
  Stamp = 0;
  lru_prev = lru_next = nullptr;
}

void TABSPage::AllocateBuffer(uint32_t size, bool cleared) {
  if (buffer_) return;
  owned_ = TABSBuffer(size, cleared);
  buffer_ = owned_.data();
}

void TABSPage::EnlargeBuffer(uint32_t size, uint32_t pageSize) {
  if (!buffer_) RaiseABSError(20038, "Invalid page buffer. Buffer is Nil");
  if (size < pageSize) RaiseABSError(20039, "Invalid page modification");
  if (OwnsBuffer()) {
    owned_.Resize(size);
  } else {
    TABSBuffer copy(size, true);
    // Only pageSize bytes are known to exist in a borrowed buffer; the rest of the copy stays
    // zero.
    std::memcpy(copy.data(), buffer_, pageSize);
    owned_ = std::move(copy);
  }
  buffer_ = owned_.data();
}

// The lender must keep the buffer alive while the page uses it.
void TABSPage::LendBuffer(uint8_t* buffer) {
  owned_.Reset();
  buffer_ = buffer;
}
