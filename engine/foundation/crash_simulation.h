// TABSCrashSimulator: a file system for tests that can cut the power.
//
// Files opened through it are real files, read and written as usual, but
// every change made through it (a write, a change of size, a creation, a
// removal) and every flush is also recorded, file by file.  A flush makes
// the changes of its file so far durable.  A power cut keeps, for each file,
// its durable image plus any subset of the changes made after its last
// flush, in their order, each write torn at sector size (each sector of it
// kept or lost on its own), as a disk may when the power goes.  The cut
// writes those images into the real files; from then on every read, write,
// size change and flush through the simulator fails with EIO, as on a
// machine that is off (byte-range locks and closing still work, so the
// engine objects can be thrown away).  The files are then opened again,
// through the native file system or a new simulator, as after a reboot.
//
// A file the simulator first meets when it is opened counts as durable as
// it is then; one it first meets being created counts as absent before.
// Which changes survive a cut is drawn from a seeded generator, so that a
// failing case can be replayed; All and None make it deterministic.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/file_system.h"

class TABSCrashSimulator final : public TABSFileSystem {
 public:
  // What of the changes after each file's last flush a power cut keeps.
  enum class TSurvival { Random, All, None };

  struct TEvent {
    enum TKind { kCreate, kWrite, kSize, kFlush, kRemove } Kind;
    std::string File;
    int64_t Offset = 0;  // of a write
    int64_t Length = 0;  // of a write; the new size of a size change
  };

  explicit TABSCrashSimulator(uint64_t seed = 1, uint32_t sectorSize = 512);
  ~TABSCrashSimulator() override;

  std::unique_ptr<TABSDatabaseFile> NewFile() override;
  bool RemoveFile(const std::string& name) override;

  // The power goes just before the n-th recorded operation (counted from 1)
  // would happen: that operation fails, as does everything after it.  0
  // (the default) never.
  void CutPowerBeforeOperation(uint64_t n);
  // The power goes now.
  void CutPower();
  bool PoweredOff() const;
  void SetSurvival(TSurvival survival);

  // Operations recorded so far (changes and flushes).
  uint64_t OperationCount() const;
  // Every operation recorded, in order.
  std::vector<TEvent> Events() const;

 private:
  class TFile;
  friend class TFile;
  struct TChange {
    TEvent::TKind kind;
    int64_t offset = 0;
    int64_t size = 0;
    std::vector<uint8_t> bytes;
  };
  struct TFileState {
    std::optional<std::vector<uint8_t>> durable;  // absent when nullopt
    std::vector<TChange> pending;
  };
  using TGuard = std::lock_guard<std::mutex>;

  static std::string Key(const std::string& name);
  TFileState& State(const std::string& key, bool readContent);
  // Counts an operation; false when the power is (now) off, so that the
  // operation must not happen.
  bool Admit(const TGuard&, TEvent event);
  void CutLocked(const TGuard&);
  // The image a cut leaves of one file.
  std::optional<std::vector<uint8_t>> Survivor(const TFileState& state);
  bool Keep();

  // Calls of the files: `perform` does the real work once the operation is
  // admitted; answers its errno, or EIO when the power is off.
  void Opened(const std::string& name, bool created);
  int Change(const std::string& name, TChange change, const std::function<int()>& perform);
  int Flush(const std::string& name);
  int Read(const std::function<int()>& perform);

  mutable std::mutex lock_;
  std::map<std::string, TFileState> files_;
  std::vector<TEvent> events_;
  std::mt19937_64 random_;
  uint32_t sector_size_;
  uint64_t cut_before_ = 0;
  bool off_ = false;
  TSurvival survival_ = TSurvival::Random;
};
