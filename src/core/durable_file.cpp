#include "core/durable_file.h"

namespace pellora {

Status append_durably(const std::string& path, std::string_view bytes) {
  DurableFile f;
  Status s = f.open(path, DurableFile::Mode::Append);
  if (!s) return s;
  s = f.write(bytes);
  if (s) return f.finish();
  f.cut_back();
  return s;
}

}  // namespace pellora
