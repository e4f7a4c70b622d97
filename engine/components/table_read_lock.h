// TABSTableReadLock: one read lock of an open dataset's table, held for a
// run of operations on it.
//
// In a file shared with other processes every key search, record read and
// BLOB read takes the table's read lock and gives it back: file locks, a
// look for a dead writer and a read of the table's counters, each time.  A
// caller that runs many operations in a row (the terms of a search's
// articles: one key search each) holds this lock around the run; the
// operations inside find it held and count it again in memory only, and
// the counters they read stay valid because nobody can commit to the table
// meanwhile.  That is also the price: writers of other processes wait, so
// hold it for a run, never for a session.
//
// When the lock cannot be had within its tries, the operations take their
// own as they would without it (the run is slower, not wrong).
#pragma once

#include "engine/components/dataset.h"
#include "engine/components/local_cursor.h"
#include "engine/storage/table_lock_manager.h"

class TABSTableReadLock {
 public:
  // The dataset must be open; it must stay open until the lock goes.
  explicit TABSTableReadLock(TABSDataSet& dataset, int tries = 900, int delayMs = 100)
      : cursor_(dataset.Cursor()), held_(cursor_.LockTable(lkRead, tries, delayMs)) {}
  ~TABSTableReadLock() {
    if (!held_) return;
    try {
      cursor_.UnlockTable(lkRead);
    } catch (...) {
      // The table is closing under us: its locks go with it.
    }
  }
  TABSTableReadLock(const TABSTableReadLock&) = delete;
  TABSTableReadLock& operator=(const TABSTableReadLock&) = delete;

  bool Held() const { return held_; }

 private:
  TABSLocalCursor& cursor_;
  bool held_;
};
