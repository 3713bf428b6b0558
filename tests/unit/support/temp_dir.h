#pragma once
// Temporary folders and whole files for tests.
//
//   TempDir dir;                 a fresh folder below $TMPDIR (else /tmp),
//                                removed with its contents at the end of scope
//   dir.path()                   the folder
//   dir.file("a/b.txt")          path() + "/a/b.txt" (nothing is created)
//   readFile(path)               the whole file; "" when it cannot be read
//   writeFile(path, bytes)       the whole file, creating its parent folders
//   writeExecutable(path, text)  the same, with mode 0755 (scripts, stand-in tools)

#include <string>
#include <string_view>

namespace qh::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
void writeExecutable(const std::string& path, std::string_view text);

}  // namespace qh::testing
