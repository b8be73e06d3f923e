// Files that must survive a power loss once written: each write is flushed to the disk before it
// counts, new files are readable by their owner only, and a replacement takes one step. One
// DurableFile belongs to one thread; callers that share a file serialise around it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace pellora {

class DurableFile {
 public:
  enum class Mode { Append, Truncate };

  DurableFile() = default;
  // Closes without flushing: what was not finished may be lost.
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Opens `path` for writing at its end (Append) or from empty (Truncate), creating it with
  // access for the owner only (0600) when it does not exist. A file created here is also made
  // durable in its folder by finish(). Fails with the system's reason.
  Status open(const std::string& path, Mode mode);
  // Writes all of `bytes` (partial writes are continued). Fails with the system's reason.
  Status write(std::string_view bytes);
  // Cuts the file back to the length it had when opened, so that a failed append leaves no part
  // of itself behind. Best effort; the file stays open.
  void cut_back();
  // Flushes everything written to the disk and closes the file. Fails (and still closes) when
  // the system could not confirm that the bytes are on the disk.
  Status finish();
  // Closes without flushing (after a failure, before the file is removed).
  void close();

 private:
  int fd_ = -1;
  long long start_length_ = 0;
  bool created_ = false;
  std::string path_;
};

// Appends `bytes` to `path` as one durable write; on failure nothing of them stays behind where
// the system allows cutting the file back.
Status append_durably(const std::string& path, std::string_view bytes);

// Puts the file `from` in place of `to` in one step: a reader finds the old file or the new one,
// never a mix of both, also after a power loss. `from` must be finished already.
Status replace_file(const std::string& from, const std::string& to);

}  // namespace pellora
