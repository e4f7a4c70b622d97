// TReplacementFile: a file that takes the place of another only once whole.
//
// A tool that writes a database never writes it at its target path: it
// writes a temporary file in the target's folder (so that the final rename
// stays on one file system and is atomic) and, once that file is written and
// checked, renames it over the target.  Until then the target stays exactly
// as it was, whatever happens to the run:
//   - an error: the temporary file is removed when the object goes;
//   - SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ: a handler removes it and the
//     signal then ends the process as it would have;
//   - SIGKILL or a crash leave the temporary file behind; the next
//     replacement of the same target removes such leftovers (those that no
//     handle uses, so a run writing beside this one keeps its own).
//
// The target is refused (error 30361) where creating a file there would be:
// a path that is not a regular file, or a file another handle uses.
//
//   TReplacementFile out(target);
//   WriteDatabase(out.TemporaryName());     // the engine creates it there
//   CheckWrittenDatabase(out.TemporaryName());
//   out.Commit();                           // now, and only now, at target
#pragma once

#include <string>

class TReplacementFile {
 public:
  explicit TReplacementFile(std::string target);
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  const std::string& TargetName() const { return target_; }
  // Where to write: a fresh empty file, readable by its owner only.
  const std::string& TemporaryName() const { return temporary_; }

  // Renames the written file over the target.  It gets the mode of a new
  // file, 0644 less the umask, or 0600 when `privateFile` (an encrypted
  // database).  With `sync`, its bytes and then the folder's entry are on
  // the device before Commit answers, so a power cut leaves the old file or
  // the new one, never an empty one.  Error 30361 when the target became
  // something that may not be replaced, or the rename fails.
  void Commit(bool privateFile = false, bool sync = true);

 private:
  void RemoveLeftovers() const;

  std::string target_;
  std::string temporary_;
  bool committed_ = false;
};

// Opens a database just written, read-only, and runs the whole check over
// it (every structure, then every table); raises EABSDamage for the first
// damage, and lets the engine error of a file that does not open pass.
void CheckWrittenDatabase(const std::string& fileName, const std::string& password = {});
