#include "engine/foundation/crash_simulation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

// A file whose changes the simulator records.
class TABSCrashSimulator::TFile final : public TABSDatabaseFile {
 public:
  explicit TFile(TABSCrashSimulator& simulator) : sim_(simulator) {}

 protected:
  void AfterOpen(bool created) override { sim_.Opened(FileName(), created); }
  int SystemRead(int fd, void* buffer, int64_t position, uint32_t count) override {
    return sim_.Read([&] { return TABSDatabaseFile::SystemRead(fd, buffer, position, count); });
  }
  int SystemWrite(int fd, const void* buffer, int64_t position, uint32_t count) override {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    TChange change{TEvent::kWrite, position, 0, std::vector<uint8_t>(bytes, bytes + count)};
    return sim_.Change(FileName(), std::move(change),
                       [&] { return TABSDatabaseFile::SystemWrite(fd, buffer, position, count); });
  }
  int SystemTruncate(int fd, int64_t size) override {
    return sim_.Change(FileName(), TChange{TEvent::kSize, 0, size, {}},
                       [&] { return TABSDatabaseFile::SystemTruncate(fd, size); });
  }
  // The real flush is left out: the simulator decides what is durable.
  int SystemFlush(int) override { return sim_.Flush(FileName()); }

 private:
  TABSCrashSimulator& sim_;
};

TABSCrashSimulator::TABSCrashSimulator(uint64_t seed, uint32_t sectorSize)
    : random_(seed), sector_size_(std::max<uint32_t>(sectorSize, 1)) {}

TABSCrashSimulator::~TABSCrashSimulator() = default;

std::unique_ptr<TABSDatabaseFile> TABSCrashSimulator::NewFile() { return std::make_unique<TFile>(*this); }

std::string TABSCrashSimulator::Key(const std::string& name) {
  return std::filesystem::absolute(name).lexically_normal().string();
}

TABSCrashSimulator::TFileState& TABSCrashSimulator::State(const std::string& key, bool readContent) {
  auto found = files_.find(key);
  if (found != files_.end()) return found->second;
  TFileState& state = files_[key];
  if (readContent && TABSDatabaseFile::Exists(key)) {
    std::ifstream in(key, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> content(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    state.durable = std::move(content);
  }
  return state;
}

bool TABSCrashSimulator::Admit(const TGuard& guard, TEvent event) {
  if (off_) return false;
  if (cut_before_ != 0 && events_.size() + 1 >= cut_before_) {
    CutLocked(guard);
    return false;
  }
  events_.push_back(std::move(event));
  return true;
}

void TABSCrashSimulator::Opened(const std::string& name, bool created) {
  TGuard guard(lock_);
  // A file met for the first time as it is created was not there before.
  TFileState& state = State(Key(name), !created);
  if (created && Admit(guard, TEvent{TEvent::kCreate, name})) state.pending.push_back(TChange{TEvent::kCreate, 0, 0, {}});
}

int TABSCrashSimulator::Change(const std::string& name, TChange change, const std::function<int()>& perform) {
  TGuard guard(lock_);
  TEvent event{change.kind, name, change.offset,
               change.kind == TEvent::kWrite ? static_cast<int64_t>(change.bytes.size()) : change.size};
  if (!Admit(guard, std::move(event))) return EIO;
  int error = perform();
  if (error == 0) State(Key(name), true).pending.push_back(std::move(change));
  return error;
}

int TABSCrashSimulator::Flush(const std::string& name) {
  TGuard guard(lock_);
  if (!Admit(guard, TEvent{TEvent::kFlush, name})) return EIO;
  TFileState& state = State(Key(name), true);
  TSurvival saved = survival_;
  survival_ = TSurvival::All;
  state.durable = Survivor(state);
  survival_ = saved;
  state.pending.clear();
  return 0;
}

int TABSCrashSimulator::Read(const std::function<int()>& perform) {
  {
    TGuard guard(lock_);
    if (off_) return EIO;
  }
  return perform();
}

bool TABSCrashSimulator::RemoveFile(const std::string& name) {
  TGuard guard(lock_);
  const std::string key = Key(name);
  TFileState& state = State(key, true);
  if (!Admit(guard, TEvent{TEvent::kRemove, name})) return false;
  if (::unlink(key.c_str()) != 0 && errno != ENOENT) return false;
  state.pending.push_back(TChange{TEvent::kRemove, 0, 0, {}});
  return true;
}

bool TABSCrashSimulator::Keep() {
  switch (survival_) {
    case TSurvival::All:
      return true;
    case TSurvival::None:
      return false;
    case TSurvival::Random:
      break;
  }
  return (random_() & 1) != 0;
}

std::optional<std::vector<uint8_t>> TABSCrashSimulator::Survivor(const TFileState& state) {
  std::optional<std::vector<uint8_t>> image = state.durable;
  for (const TChange& change : state.pending) {
    switch (change.kind) {
      case TEvent::kCreate:
        if (Keep()) image = std::vector<uint8_t>();
        break;
      case TEvent::kRemove:
        if (Keep()) image.reset();
        break;
      case TEvent::kSize:
        if (image && Keep()) image->resize(static_cast<size_t>(change.size), 0);
        break;
      case TEvent::kWrite: {
        // Each sector the write touches lands or not on its own.
        int64_t end = change.offset + static_cast<int64_t>(change.bytes.size());
        for (int64_t from = change.offset; from < end;) {
          int64_t to = std::min<int64_t>(end, (from / sector_size_ + 1) * sector_size_);
          if (image && Keep()) {
            if (static_cast<int64_t>(image->size()) < to) image->resize(static_cast<size_t>(to), 0);
            std::memcpy(image->data() + from, change.bytes.data() + (from - change.offset),
                        static_cast<size_t>(to - from));
          }
          from = to;
        }
        break;
      }
      case TEvent::kFlush:
        break;
    }
  }
  return image;
}

void TABSCrashSimulator::CutLocked(const TGuard&) {
  if (off_) return;
  off_ = true;
  for (auto& [key, state] : files_) {
    std::optional<std::vector<uint8_t>> image = Survivor(state);
    if (!image) {
      ::unlink(key.c_str());
      continue;
    }
    std::ofstream out(key, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    state.durable = std::move(image);
    state.pending.clear();
  }
}

void TABSCrashSimulator::CutPowerBeforeOperation(uint64_t n) {
  TGuard guard(lock_);
  cut_before_ = n;
}

void TABSCrashSimulator::CutPower() {
  TGuard guard(lock_);
  CutLocked(guard);
}

bool TABSCrashSimulator::PoweredOff() const {
  TGuard guard(lock_);
  return off_;
}

void TABSCrashSimulator::SetSurvival(TSurvival survival) {
  TGuard guard(lock_);
  survival_ = survival;
}

uint64_t TABSCrashSimulator::OperationCount() const {
  TGuard guard(lock_);
  return events_.size();
}

std::vector<TABSCrashSimulator::TEvent> TABSCrashSimulator::Events() const {
  TGuard guard(lock_);
  return events_;
}
