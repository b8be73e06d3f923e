#include "core/disk_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/clock.h"
#include "core/paths.h"
#include "core/utf8_path.h"

namespace pellora {

std::mutex _log_lock;

std::string local_timestamp() {
  LocalTime t = system_clock().local_now();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

void log_to_file(const std::string& path, const std::string& msg, long long max_bytes) {
  try {
    std::string line = local_timestamp() + "  " + msg;
#ifdef _WIN32
    line += "\r\n";
#else
    line += "\n";
#endif
    std::lock_guard<std::mutex> lock(_log_lock);
    std::error_code ec;
    const std::filesystem::path file = path_from_utf8(path);
    auto size = std::filesystem::file_size(file, ec);
    if (!ec && static_cast<long long>(size) > max_bytes) {
      const std::filesystem::path older = path_from_utf8(path + ".1");
      std::filesystem::remove(older, ec);
      std::filesystem::rename(file, older, ec);
    }
    std::FILE* f = open_file_utf8(path, "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  } catch (...) {
  }
}

void log_to_disk(const std::string& msg) {
  try {
    log_to_file(locations().LOG_PATH, msg, LOG_MAX_BYTES);
  } catch (...) {
  }
}

}  // namespace pellora
