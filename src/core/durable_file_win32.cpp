// Durable files on Windows: the C runtime's wide open, _commit (FlushFileBuffers) for the bytes
// and MoveFileExW with write-through for a replacement. NTFS journals its folder entries itself,
// so no folder needs flushing. Compiled only in Windows builds.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/durable_file.h"
#include "core/utf16_win32.h"
#include "core/windows_headers.h"

namespace pellora {

namespace {

std::string reason(const std::string& what, int err) {
  return what + ": " + std::generic_category().message(err);
}

}  // namespace

DurableFile::~DurableFile() { close(); }

void DurableFile::close() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

Status DurableFile::open(const std::string& path, Mode mode) {
  if (fd_ >= 0) return Status::Error("the file is open already: " + path_);
  path_ = path;
  const std::wstring wide = widen(path);
  created_ = ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
  int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT |
              (mode == Mode::Append ? _O_APPEND : _O_TRUNC);
  int fd = -1;
  errno_t rc = ::_wsopen_s(&fd, wide.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (rc != 0 || fd < 0) return Status::Error(reason(path, rc != 0 ? rc : errno));
  fd_ = fd;
  long long length = ::_lseeki64(fd_, 0, SEEK_END);
  start_length_ = mode == Mode::Append && length > 0 ? length : 0;
  return Status::Ok();
}

Status DurableFile::write(std::string_view bytes) {
  if (fd_ < 0) return Status::Error("the file is not open: " + path_);
  while (!bytes.empty()) {
    const unsigned chunk =
        bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
    int n = ::_write(fd_, bytes.data(), chunk);
    if (n < 0) return Status::Error(reason(path_, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

void DurableFile::cut_back() {
  if (fd_ < 0) return;
  if (::_chsize_s(fd_, start_length_) == 0) ::_commit(fd_);
}

Status DurableFile::finish() {
  if (fd_ < 0) return Status::Error("the file is not open: " + path_);
  int rc = ::_commit(fd_);
  int err = errno;
  int closed = ::_close(fd_);
  int close_err = errno;
  fd_ = -1;
  if (rc != 0) return Status::Error(reason(path_, err));
  if (closed != 0) return Status::Error(reason(path_, close_err));
  return Status::Ok();
}

Status replace_file(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Status::Error(to + ": " +
                         std::system_category().message(static_cast<int>(::GetLastError())));
  return Status::Ok();
}

}  // namespace pellora
