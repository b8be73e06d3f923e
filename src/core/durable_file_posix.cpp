// Durable files on POSIX systems: open(2) with mode 0600, fsync(2) of the file and, where a name
// was created or replaced, of its folder, since the name itself lives in the folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/durable_file.h"
#include "core/utf8_path.h"

namespace pellora {

namespace {

std::string reason(const std::string& what, int err) {
  return what + ": " + std::generic_category().message(err);
}

// Makes a created or renamed entry of the folder of `path` durable. Some file systems cannot
// sync a folder; the file's own bytes are on the disk by then, so that is not a failure.
void sync_folder_of(const std::string& path) {
  std::filesystem::path dir = path_from_utf8(path).parent_path();
  if (dir.empty()) dir = ".";
  int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

DurableFile::~DurableFile() { close(); }

void DurableFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status DurableFile::open(const std::string& path, Mode mode) {
  if (fd_ >= 0) return Status::Error("the file is open already: " + path_);
  path_ = path;
  struct stat before {};
  created_ = ::stat(path.c_str(), &before) != 0;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
  fd_ = ::open(path.c_str(), flags, 0600);
  if (fd_ < 0) return Status::Error(reason(path, errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    int err = errno;
    ::close(fd_);
    fd_ = -1;
    return Status::Error(reason(path, err));
  }
  start_length_ = mode == Mode::Append ? static_cast<long long>(st.st_size) : 0;
  return Status::Ok();
}

Status DurableFile::write(std::string_view bytes) {
  if (fd_ < 0) return Status::Error("the file is not open: " + path_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(reason(path_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

void DurableFile::cut_back() {
  if (fd_ < 0) return;
  if (::ftruncate(fd_, static_cast<off_t>(start_length_)) == 0) ::fsync(fd_);
}

Status DurableFile::finish() {
  if (fd_ < 0) return Status::Error("the file is not open: " + path_);
  int rc = ::fsync(fd_);
  int err = errno;
  int closed = ::close(fd_);
  int close_err = errno;
  fd_ = -1;
  if (rc != 0) return Status::Error(reason(path_, err));
  if (closed != 0) return Status::Error(reason(path_, close_err));
  if (created_) sync_folder_of(path_);
  return Status::Ok();
}

Status replace_file(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Status::Error(reason(to, errno));
  sync_folder_of(to);
  return Status::Ok();
}

}  // namespace pellora
