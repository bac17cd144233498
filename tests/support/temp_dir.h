// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace ostrevo::test {

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Every name in the folder, hidden ones included, in UTF-8.
std::set<std::string> listing(const std::filesystem::path& dir);

// A path in `dir` whose file name, 300 letters and `suffix`, is longer than a file system takes:
// asked whether it exists, a POSIX system gives an error rather than an answer, and the engine's
// work on it stops with a failure.
std::string name_too_long(const TempDir& dir, const std::string& suffix);

// Writes `bytes` as the file `name` in `dir` and returns its path.
std::string write_zip(const TempDir& dir, const std::string& bytes, const std::string& name = "p.xlsx");

}  // namespace ostrevo::test
