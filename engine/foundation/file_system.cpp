#include "engine/foundation/file_system.h"

#include <unistd.h>

#include <cerrno>

std::unique_ptr<TABSDatabaseFile> TABSFileSystem::NewFile() { return std::make_unique<TABSDatabaseFile>(); }

bool TABSFileSystem::RemoveFile(const std::string& name) { return ::unlink(name.c_str()) == 0 || errno == ENOENT; }

TABSFileSystem& TABSFileSystem::Native() {
  static TABSFileSystem native;
  return native;
}
