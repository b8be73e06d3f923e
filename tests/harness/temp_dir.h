// A temporary folder for one test, removed with everything in it when the object goes away.
#pragma once

#include <string>

namespace pellora::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` inside the folder, joined the way the program joins paths on this system.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Points the program's locations at a fresh folder (as a copy of the program placed there would
// see them) and creates the database in it. Restores nothing: each test fixture calls it anew.
void use_locations_in(const TempDir& dir);

}  // namespace pellora::test
