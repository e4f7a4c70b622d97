// What sits under a folder, as a program that must not harm it sees it: the
// kind, mode, owner and content of every path (a link's own text, never what
// it points at; a device's numbers; a folder's entries by their own paths).
// Two snapshots compare equal only when nothing under the folder changed.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>

#include "test_util.h"

struct TPathState {
  mode_t mode = 0;  // kind and permission bits
  uid_t owner = 0;
  dev_t device = 0;  // of a device node
  ino_t inode = 0;   // a replaced file is a new inode even with the same bytes
  std::string content;
  bool operator==(const TPathState&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TPathState& s) {
  return out << "mode " << std::oct << s.mode << std::dec << ", inode " << s.inode << ", " << s.content.size()
             << " bytes";
}

using TPathSnapshot = std::map<std::string, TPathState>;

inline void AddToSnapshot(const std::string& path, TPathSnapshot& snapshot) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  TPathState& state = snapshot[path];
  state.mode = st.st_mode;
  state.owner = st.st_uid;
  state.inode = st.st_ino;
  if (S_ISREG(st.st_mode)) {
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    state.content.assign(bytes.begin(), bytes.end());
  } else if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0) state.content.assign(target, static_cast<size_t>(n));
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    state.device = st.st_rdev;
  } else if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        state.content += name + "\n";
        AddToSnapshot(path + "/" + name, snapshot);
      }
      ::closedir(dir);
    }
  }
}

inline TPathSnapshot SnapshotOf(const std::string& folder) {
  TPathSnapshot snapshot;
  AddToSnapshot(folder, snapshot);
  return snapshot;
}

// The snapshot without `path` and without the entry lists of folders
// (so that a file that may appear or change there is left out).
inline TPathSnapshot SnapshotWithout(TPathSnapshot snapshot, const std::string& path) {
  snapshot.erase(path);
  for (auto& [name, state] : snapshot)
    if (S_ISDIR(state.mode)) state.content.clear();
  return snapshot;
}

// The process's umask, read without changing it for longer than a call.
inline mode_t CurrentUmask() {
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

inline mode_t PermissionsOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}
