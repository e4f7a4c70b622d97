// TCommitTrap: a file system for a writer process that is to be killed in
// the middle of its own commit, whatever the speed of the machine.
//
// Watching the file from outside for the moment a commit is being written
// only catches a writer when the watcher happens to run in that window,
// which a loaded machine makes rare.  Instead the writer opens the database
// through this trap and brackets each commit with Arm / Disarm; an armed
// commit stops at one of its system calls on the database or its journal
// (write, size change, flush), chosen at random among as many calls as the
// writer's previous commit made, calls `caught` just before making it, and
// is expected never to come back (the caller tells its parent and holds
// until killed).  Only calls made before the journal is cleared count: that
// write is the commit point, so a writer caught by the trap always died
// before its commit was complete, and its rows must not be in the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/foundation/database_file.h"
#include "engine/foundation/file_system.h"

class TCommitTrap final : public TABSFileSystem {
 public:
  TCommitTrap(uint32_t seed, std::function<void()> caught) : random_(seed), caught_(std::move(caught)) {}

  std::unique_ptr<TABSDatabaseFile> NewFile() override { return std::make_unique<TFile>(*this); }

  // Brackets one commit; `catchIt` says whether this one is to be caught.
  // The first commit is never caught: it tells how many calls a commit makes.
  void Arm(bool catchIt) {
    in_commit_ = true;
    past_commit_point_ = false;
    calls_ = 0;
    target_ = catchIt && calls_last_commit_ > 0 ? random_() % calls_last_commit_ : UINT32_MAX;
  }
  void Disarm() {
    in_commit_ = false;
    calls_last_commit_ = calls_;
  }

 private:
  class TFile final : public TABSDatabaseFile {
   public:
    explicit TFile(TCommitTrap& trap) : trap_(trap) {}

   protected:
    int SystemWrite(int fd, const void* buffer, int64_t position, uint32_t count) override {
      trap_.Moment(IsJournalClearing(buffer, position, count));
      return TABSDatabaseFile::SystemWrite(fd, buffer, position, count);
    }
    int SystemTruncate(int fd, int64_t size) override {
      trap_.Moment(false);
      return TABSDatabaseFile::SystemTruncate(fd, size);
    }
    int SystemFlush(int fd) override {
      trap_.Moment(false);
      return TABSDatabaseFile::SystemFlush(fd);
    }

   private:
    // The journal is cleared by zeroing its header sector, signature first.
    bool IsJournalClearing(const void* buffer, int64_t position, uint32_t count) const {
      static const std::string kSuffix = "-journal";
      const std::string& name = FileName();
      if (position != 0 || count < 8 || name.size() < kSuffix.size() ||
          name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return false;
      static const uint8_t kZeros[8] = {};
      return std::memcmp(buffer, kZeros, sizeof kZeros) == 0;
    }

    TCommitTrap& trap_;
  };

  void Moment(bool clearsTheJournal) {
    if (!in_commit_ || past_commit_point_) return;
    if (clearsTheJournal) {
      past_commit_point_ = true;
      return;
    }
    if (calls_++ == target_) caught_();
  }

  std::mt19937 random_;
  std::function<void()> caught_;
  bool in_commit_ = false;
  bool past_commit_point_ = false;
  uint32_t calls_ = 0;
  uint32_t calls_last_commit_ = 0;
  uint32_t target_ = UINT32_MAX;
};
