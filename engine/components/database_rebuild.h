// Rebuilding a database file: every table of a file that asks for repair
// (left in the middle of a commit, or of an old format) is read the way the
// repair mode reads it and written into a new file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/storage/database_header.h"

struct TABSRebuildSettings {
  std::string SourceFileName;
  std::string TargetFileName;  // made anew (replaced when it exists)
  TABSPassword Password;       // of both files
  int32_t PageSize = 4096;
  int32_t PagesPerExtent = 8;
  int32_t MaxConnections = 500;
};

// Copies every table (definitions, records and BLOB values) from the source
// into a new target file.  `progress` gets percentages and answers false to
// stop (the rebuild then raises 20705 "Database rebuild aborted").
void RebuildDatabase(const TABSRebuildSettings& settings, const std::function<bool(int percent)>& progress);
