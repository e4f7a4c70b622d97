// TABSFileSystem: where the disk database gets its files.
//
// A database opens its database file and its commit journal through one
// file system.  The native one hands out plain TABSDatabaseFile objects on
// the POSIX calls; tests put in their place one that simulates what a
// machine loses when its power goes (crash_simulation.h).
#pragma once

#include <memory>
#include <string>

#include "engine/foundation/database_file.h"

class TABSFileSystem {
 public:
  TABSFileSystem() = default;
  TABSFileSystem(const TABSFileSystem&) = delete;
  TABSFileSystem& operator=(const TABSFileSystem&) = delete;
  virtual ~TABSFileSystem() = default;

  // A new, closed file object.
  virtual std::unique_ptr<TABSDatabaseFile> NewFile();
  // Deletes the named file; true when it is gone (also when it never was).
  virtual bool RemoveFile(const std::string& name);

  // The operating system's own files.  It holds no state.
  static TABSFileSystem& Native();
};
